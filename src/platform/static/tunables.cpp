// glibc's tunables in a static program (cmake/static.cmake links this in with
// --wrap=__tunables_init): the C library's start reads them from the environment by comparing
// every variable with every tunable's name: about 30,000 instructions for a usual environment,
// 8 % of those of a run that sends nothing (a few microseconds of it). The variables it can act on are GLIBC_TUNABLES and the old
// names some tunables also answer to (MALLOC_ARENA_MAX, MALLOC_CHECK_, ..., LD_HWCAP_MASK), so
// when none of them is set, and the program is not set-user-ID (where the start also removes
// variables), there is nothing to read, and the tunables keep their defaults as the full pass
// would leave them.
//
// This runs before the program has relocated itself, set up thread-local storage or resolved
// its IFUNCs: no stack protector (its canary is thread-local), no call into the C library, and
// the one variable read is declared hidden, so that it is reached relative to the code rather
// than through the global offset table, whose entries are not relocated yet.

extern "C" {

[[gnu::visibility("hidden")]] extern int __libc_enable_secure;
void __real___tunables_init(char** env);

namespace {

// Whether `entry` ("NAME=value") starts with `prefix`.
[[gnu::no_stack_protector]] bool StartsWith(const char* entry, const char* prefix) {
  for (; *prefix != '\0'; ++entry, ++prefix) {
    if (*entry != *prefix) return false;
  }
  return true;
}

}  // namespace

[[gnu::no_stack_protector]] void __wrap___tunables_init(char** env) {
  bool wanted = __libc_enable_secure != 0;
  for (char** e = env; !wanted && *e != nullptr; ++e) {
    wanted = StartsWith(*e, "GLIBC_TUNABLES=") || StartsWith(*e, "MALLOC_") || StartsWith(*e, "LD_");
  }
  if (wanted) __real___tunables_init(env);
}

}  // extern "C"
