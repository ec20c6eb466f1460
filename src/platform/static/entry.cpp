// The static programs' entry point (cmake/static.cmake links them with -e QlEntry): it runs
// before the C library's _start, that is before the program has relocated itself.
//
// A static-pie program writes a relocated pointer into most pages of its RELRO segment
// (OpenSSL's tables, mostly) and each first write is a copy-on-write fault. One
// madvise(MADV_POPULATE_WRITE) over the segment makes those copies in one system call instead
// of a fault per page. The kernels before 5.14 answer EINVAL, and so do kernels whose pages
// are larger than 4 KiB (the start is aligned to 4 KiB only): then the faults come as before.
//
// Nothing here may need a relocation or touch the stack or the registers _start reads (the
// stack pointer and the exit handler in rdx or x0): the code is plain assembly, finds the
// segment from the program headers through __ehdr_start (PC-relative, fixed at link time),
// and jumps to _start as if the kernel had.

#if defined(__x86_64__)

asm(R"(
    .text
    .globl QlEntry
    .type QlEntry, @function
QlEntry:
    mov %rdx, %r12                  # the exit handler, for _start
    lea __ehdr_start(%rip), %r8     # the load address: the ELF header
    mov 32(%r8), %rcx               # e_phoff
    add %r8, %rcx
    movzwl 56(%r8), %r9d            # e_phnum
1:  test %r9d, %r9d
    jz 3f
    cmpl $0x6474e552, (%rcx)        # PT_GNU_RELRO
    je 2f
    add $56, %rcx                   # sizeof(Elf64_Phdr)
    dec %r9d
    jmp 1b
2:  mov 16(%rcx), %rdi              # p_vaddr
    add %r8, %rdi
    mov 40(%rcx), %rsi              # p_memsz
    mov %rdi, %rax
    and $4095, %rax
    sub %rax, %rdi                  # start down to its page
    add %rax, %rsi
    mov $23, %edx                   # MADV_POPULATE_WRITE
    mov $28, %eax                   # madvise
    syscall
3:  mov %r12, %rdx
    xor %r12d, %r12d
    jmp _start
    .size QlEntry, .-QlEntry
)");

#elif defined(__aarch64__)

asm(R"(
    .text
    .globl QlEntry
    .type QlEntry, %function
QlEntry:
    mov x12, x0                     // the exit handler, for _start
    adrp x9, __ehdr_start           // the load address: the ELF header
    add x9, x9, :lo12:__ehdr_start
    ldr x10, [x9, #32]              // e_phoff
    add x10, x10, x9
    ldrh w11, [x9, #56]             // e_phnum
    mov w13, #0xe552                // PT_GNU_RELRO
    movk w13, #0x6474, lsl #16
1:  cbz w11, 3f
    ldr w14, [x10]
    cmp w14, w13
    b.eq 2f
    add x10, x10, #56               // sizeof(Elf64_Phdr)
    sub w11, w11, #1
    b 1b
2:  ldr x0, [x10, #16]              // p_vaddr
    add x0, x0, x9
    ldr x1, [x10, #40]              // p_memsz
    and x14, x0, #4095
    sub x0, x0, x14                 // start down to its page
    add x1, x1, x14
    mov x2, #23                     // MADV_POPULATE_WRITE
    mov x8, #233                    // madvise
    svc #0
3:  mov x0, x12
    mov x12, xzr
    b _start
    .size QlEntry, .-QlEntry
)");

#else
#error "the static programs' entry point is written for x86_64 and aarch64"
#endif
