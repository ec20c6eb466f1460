/*
 * Carries out the platform functions with POSIX calls, plus Linux's madvise for memory advice.
 * Failures are handed back as errno values rather than thrown, and calls that a signal can
 * interrupt are repeated on EINTR. Reads, writes and random bytes run in loops, since the kernel
 * may handle less than was asked for.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>

#include "platform/platform.h"

namespace platform {

double StrtodC(const char* s) {
  // Created once, on first use, and kept for the life of the process. Passing it to strtod_l
  // leaves the program's current locale out of the conversion.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strtod_l(s, nullptr, c_locale);
}

// inet_pton returns 1 only for a valid address; 0 means malformed text and -1 an unknown family.
bool ParseIPv4(const char* s, unsigned char out[4]) { return ::inet_pton(AF_INET, s, out) == 1; }
bool ParseIPv6(const char* s, unsigned char out[16]) { return ::inet_pton(AF_INET6, s, out) == 1; }

std::string SocketErrorText(long code) { return std::strerror(static_cast<int>(code)); }

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take only part of the data: if 4 of 10 bytes went out, the next round offers the
    // other 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int RandomBytes(unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(buf + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    // Without this, a source that yields nothing would keep the loop running for ever.
    if (r == 0) return -1;
    got += static_cast<size_t>(r);
  }
  return 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderHasEntry(const std::string& path, const std::function<bool(std::string_view)>& match) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  // The names "." and ".." are also passed to `match`.
  while (const dirent* entry = ::readdir(dir)) {
    if (match(entry->d_name)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The limit is checked twice: up front from the file's size, which saves reading a large file, and
// again while reading, because a file can grow and a pipe has no size to ask for. Exactly
// max_bytes is still accepted.
FileContent ReadWholeFile(const std::string& path, size_t max_bytes) {
  FileContent f;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    f.failed_op = "open";
    f.err_no = errno;
    return f;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const auto too_large = [&f] {
    f.data.clear();
    f.failed_op = "read";
    f.err_no = 0;
    return std::move(f);
  };
  // Zeroed so that the S_ISREG test below is false when fstat fails.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) > max_bytes) {
    return too_large();
  }
  if (S_ISREG(st.st_mode)) f.data.reserve(static_cast<size_t>(st.st_size));
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    // A folder ends up here, since it can be opened for reading but read gives EISDIR.
    if (n < 0) {
      if (errno == EINTR) continue;
      f.data.clear();
      f.failed_op = "read";
      f.err_no = errno;
      return f;
    }
    f.data.append(buf, static_cast<size_t>(n));
    if (f.data.size() > max_bytes) return too_large();
  }
  return f;
}

const char* Getenv(const char* name) { return std::getenv(name); }

std::vector<std::string> Arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

std::string ParentExeName() { return {}; }

bool BackslashIsSeparator() { return false; }

bool HasSystemTrustStore() { return false; }

void SleepFor(std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return;
  timespec ts{static_cast<time_t>(d.count() / 1'000'000'000),
              static_cast<long>(d.count() % 1'000'000'000)};
  // When interrupted, nanosleep stores the remaining time in ts, so the next round sleeps only the
  // rest.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void QuickExit(int status) { ::_exit(status); }

void Advise([[maybe_unused]] void* p, [[maybe_unused]] size_t n, [[maybe_unused]] MemoryAdvice advice) {
#if defined(__linux__)
  const uintptr_t align = advice == MemoryAdvice::kHugePages ? kHugePageSize : kPageSize;
  // Rounds the start up and the end down to whole pages. With 4096-byte pages, p = 5000 and n =
  // 10000 give b = 8192 and e = 12288, a single page. Memory that shares a page with neighbouring
  // data is left out, which matters most for kRelease.
  const uintptr_t b = (reinterpret_cast<uintptr_t>(p) + align - 1) & ~(align - 1);
  const uintptr_t e = (reinterpret_cast<uintptr_t>(p) + n) & ~(align - 1);
  if (e <= b) return;
  // Stays -1 when the system headers lack the constant, and then no call is made.
  int how = -1;
  switch (advice) {
    case MemoryAdvice::kHugePages:
#ifdef MADV_HUGEPAGE
      how = MADV_HUGEPAGE;
#endif
      break;
    case MemoryAdvice::kPopulate:
#ifdef MADV_POPULATE_WRITE
      how = MADV_POPULATE_WRITE;
#endif
      break;
    case MemoryAdvice::kRelease:
      how = MADV_DONTNEED;
      break;
  }
  if (how >= 0) ::madvise(reinterpret_cast<void*>(b), e - b, how);  // advice only
#endif
}

}  // namespace platform
