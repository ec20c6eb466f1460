#pragma once

// Where the program touches the operating system, one small seam each. posix.cpp and
// windows.cpp implement them all; the build compiles the one for its target, so nothing
// above this module knows which system it runs on.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// strtod(3) in the C locale, independent of any locale the program may have set.
double StrtodC(const char* s);

// inet_pton(3): an IPv4 address in dotted-decimal form into its 4 bytes, an IPv6 address in
// its text form into 16; false when `s` is not one.
bool ParseIPv4(const char* s, unsigned char out[4]);
bool ParseIPv6(const char* s, unsigned char out[16]);

// The text of a socket error code as the transport gets it from libcurl (an errno value on
// POSIX, a WSAE... code on Windows), worded as the C library of Linux words it.
std::string SocketErrorText(long code);

// Standard output and error (fd 1 and 2): writes all of `data` as raw bytes (no line-break
// translation). Returns 0, or the errno value of the failure.
int WriteAll(int fd, std::string_view data);

// Fills `buf` from the system's cryptographic random source. Returns 0, the errno value of
// the failure, or -1 when the source gave no bytes.
int RandomBytes(unsigned char* buf, size_t n);

// The whole of a file, refused when larger than `max_bytes`. On failure `failed_op` names the
// step ("open" or "read") and `err_no` is its errno value, 0 when the file was too large.
struct FileContent {
  std::string data;
  const char* failed_op = nullptr;
  int err_no = 0;
};
FileContent ReadWholeFile(const std::string& path, size_t max_bytes);

// Whether `path` names a regular file (after following links).
bool IsRegularFile(const std::string& path);

// Whether the folder `path` holds an entry whose name satisfies `match`; reading stops at the
// first. False when the folder cannot be read.
bool FolderHasEntry(const std::string& path, const std::function<bool(std::string_view)>& match);

// The value of an environment variable (UTF-8), or nullptr when it is not set. The pointer
// stays valid until the variable is changed.
const char* Getenv(const char* name);

// The command-line arguments after the program name, in UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

// The executable name of the parent process ("explorer.exe") where a console program can be
// started by double-click from the file manager; empty elsewhere and when it cannot be found.
std::string ParentExeName();

// Whether "\\" separates path elements as "/" does.
bool BackslashIsSeparator();

// Whether TLS verifies servers against the system's own certificate store by default, so that
// no certificate files need to be looked for.
bool HasSystemTrustStore();

// Suspends the calling thread for `d` (nothing when it is not positive).
void SleepFor(std::chrono::nanoseconds d);

// Ends the process at once with `status`: no exit-time teardown (buffers of the C library are
// not flushed; we never use them).
[[noreturn]] void QuickExit(int status);

// Advice on large buffers, to save first-touch page faults; a no-op where the system has none.
// Each applies to the whole pages (of the advice's size) inside [p, p + n).
enum class MemoryAdvice {
  kHugePages,  // back with transparent huge pages (kHugePageSize)
  kPopulate,   // populate for writing now
  kRelease,    // give the pages back; their content is lost
};
inline constexpr size_t kPageSize = 4096;
inline constexpr size_t kHugePageSize = size_t{2} << 20;
void Advise(void* p, size_t n, MemoryAdvice advice);

}  // namespace platform
