// The Windows implementation: wide (UTF-16) system calls, UTF-8 everywhere above.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "platform/platform.h"

namespace platform {
namespace {

// Converts in two calls, the first only to learn the length. Empty input is answered early because
// MultiByteToWideChar treats a length of 0 as an error. With flags 0, invalid UTF-8 is replaced
// and not refused.
std::wstring Widen(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// With len -1 the text must end in a NUL, which is then converted and counted too: "ab" gives n =
// 3, and the last byte is dropped again. With an explicit length no terminator is added. A failed
// conversion gives an empty string.
std::string Narrow(const wchar_t* w, int len = -1) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, s.data(), n, nullptr, nullptr);
  if (len < 0) s.pop_back();  // the converted terminator
  return s;
}

// Callers above see only errno values, so Windows errors are folded into the nearest one. Both
// pipe errors mean that the other end has gone, and codes without an entry become EIO.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

// A console shows text as UTF-16; the bytes of a UTF-8 sequence split between two writes wait
// for the rest in `pending`.
int WriteConsoleUTF8(HANDLE h, std::string& pending, std::string_view data) {
  pending.append(data);
  size_t end = pending.size();
  size_t back = 0;  // how many bytes of an unfinished sequence end the text
  // Walks back from the end to the last lead byte, four bytes at most, the longest UTF-8 sequence.
  for (size_t i = end; i > 0 && back < 4; --i) {
    const auto c = static_cast<unsigned char>(pending[i - 1]);
    ++back;
    if ((c & 0xC0) != 0x80) {  // the lead byte (or ASCII) of the last sequence
      // The lead byte tells how long its sequence should be. For "a" E2 82 the walk stops at E2
      // with back = 2 while need is 3, so end becomes 1: "a" is shown now and the two bytes wait
      // for the third.
      const size_t need = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (need > back) end = i - 1;
      break;
    }
  }
  std::wstring w = Widen(std::string_view(pending).substr(0, end));
  // Taken out before the console is written to, so text from a failed write is not shown again by
  // the next call.
  pending.erase(0, end);
  const wchar_t* p = w.data();
  size_t left = w.size();
  while (left > 0) {
    DWORD done = 0;
    // WriteConsoleW may accept fewer units than offered, hence the loop over what is left.
    if (!WriteConsoleW(h, p, static_cast<DWORD>(left), &done, nullptr)) return ErrnoOf(GetLastError());
    p += done;
    left -= done;
  }
  return 0;
}

}  // namespace

// MinGW's strtod is the C99 one (hexadecimal, "inf", "nan"); the program never changes the
// locale from "C".
double StrtodC(const char* s) { return std::strtod(s, nullptr); }

bool ParseIPv4(const char* s, unsigned char out[4]) { return ::inet_pton(AF_INET, s, out) == 1; }
bool ParseIPv6(const char* s, unsigned char out[16]) { return ::inet_pton(AF_INET6, s, out) == 1; }

std::string SocketErrorText(long code) {
  struct Text {
    long code;
    const char* text;
  };
  // Winsock codes differ from errno values, so the wording is kept here rather than asked of the C
  // library.
  static constexpr Text kTexts[] = {
      {WSAECONNREFUSED, "Connection refused"},
      {WSAECONNRESET, "Connection reset by peer"},
      {WSAECONNABORTED, "Software caused connection abort"},
      {WSAETIMEDOUT, "Connection timed out"},
      {WSAENETUNREACH, "Network is unreachable"},
      {WSAENETDOWN, "Network is down"},
      {WSAEHOSTUNREACH, "No route to host"},
      {WSAEHOSTDOWN, "Host is down"},
      {WSAEADDRNOTAVAIL, "Cannot assign requested address"},
      {WSAEADDRINUSE, "Address already in use"},
      {WSAEACCES, "Permission denied"},
      {WSAEAFNOSUPPORT, "Address family not supported by protocol"},
      {WSAENOBUFS, "No buffer space available"},
  };
  for (const Text& t : kTexts) {
    if (t.code == code) return t.text;
  }
  return "Unknown error " + std::to_string(code);
}

int WriteAll(int fd, std::string_view data) {
  // One buffer per stream, kept between calls, so that half a character on standard output is
  // never completed by bytes meant for standard error.
  static std::string pending[2];
  HANDLE h = GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return EBADF;
  // GetConsoleMode succeeds only for a console. Files and pipes fail it and get the bytes
  // unchanged from the loop below.
  if (DWORD mode; GetConsoleMode(h, &mode)) return WriteConsoleUTF8(h, pending[fd == 1 ? 0 : 1], data);
  while (!data.empty()) {
    DWORD done = 0;
    // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB. Casting
    // the whole size would turn 4 GiB into 0.
    const auto chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!WriteFile(h, data.data(), chunk, &done, nullptr)) return ErrnoOf(GetLastError());
    data.remove_prefix(done);
  }
  return 0;
}

int RandomBytes(unsigned char* buf, size_t n) {
  // The flag selects the system's preferred generator, which is why no algorithm handle is passed.
  // An NTSTATUS of zero or above means success.
  NTSTATUS s = BCryptGenRandom(nullptr, buf, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  return s >= 0 ? 0 : EIO;
}

bool IsRegularFile(const std::string& path) {
  // A path whose attributes cannot be read, such as a missing one, counts as no file.
  const DWORD attrs = GetFileAttributesW(Widen(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderHasEntry(const std::string& path, const std::function<bool(std::string_view)>& match) {
  WIN32_FIND_DATAW entry;
  // The search needs a pattern, hence the "\\*". This call already delivers the first entry, so
  // the loop tests before it advances; "." and ".." are offered to `match` as well.
  HANDLE find = FindFirstFileW(Widen(path + "\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    if (match(Narrow(entry.cFileName))) {
      found = true;
      break;
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return found;
}

FileContent ReadWholeFile(const std::string& path, size_t max_bytes) {
  FileContent f;
  const std::wstring wpath = Widen(path);
  // Clears what was read so far, so a failure never comes with partial content. An err_no of 0
  // tells the caller that the file was too large.
  const auto fail = [&f](const char* op, int err_no) {
    f.data.clear();
    f.failed_op = op;
    f.err_no = err_no;
    return std::move(f);
  };
  // As on POSIX, a folder opens but cannot be read.
  const DWORD attributes = GetFileAttributesW(wpath.c_str());
  // Without this check CreateFileW would refuse the folder with an access error, and the caller
  // would see a failed "open" instead of a failed "read".
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return fail("read", EISDIR);
  }
  // Sharing all three kinds of access lets the file be read while another process has it open for
  // writing or is about to delete it. A narrower mode would fail with a sharing violation in those
  // cases.
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("open", ErrnoOf(GetLastError()));
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{h};
  // When the size cannot be had, the check inside the read loop still enforces the limit.
  if (LARGE_INTEGER size; GetFileSizeEx(h, &size)) {
    if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) return fail("read", 0);
    f.data.reserve(static_cast<size_t>(size.QuadPart));
  }
  char buf[8192];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) return fail("read", ErrnoOf(GetLastError()));
    // A successful read of zero bytes marks the end of the file.
    if (n == 0) break;
    f.data.append(buf, n);
    // Needed even after the size check, because the file may have grown since.
    if (f.data.size() > max_bytes) return fail("read", 0);
  }
  return f;
}

const char* Getenv(const char* name) {
  // Owns the converted text behind the returned pointers. Entries of a std::map do not move when
  // others are added, so a pointer for one name outlives lookups of other names.
  static std::map<std::string, std::string> values;
  const std::wstring wname = Widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
    return values[name].c_str();  // empty
  }
  std::wstring w(n, L'\0');
  // The first call counts the terminator and this one does not: for the value abc they return 4
  // and then 3, and the resize drops the spare character.
  n = GetEnvironmentVariableW(wname.c_str(), w.data(), n);
  w.resize(n);
  std::string& slot = values[name];
  slot = Narrow(w.c_str(), static_cast<int>(w.size()));
  return slot.c_str();
}

std::vector<std::string> Arguments(int argc, char** argv) {
  int n = 0;
  // The argv of main is in the ANSI code page, which cannot hold every character, so the wide
  // command line is split afresh. Should that fail, argv is used as it is.
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wargv == nullptr) return {argv + 1, argv + argc};
  std::vector<std::string> args;
  for (int i = 1; i < n; ++i) args.push_back(Narrow(wargv[i]));
  // The array and its strings are one block, so a single LocalFree releases them after the copies
  // are made.
  LocalFree(wargv);
  return args;
}

// Goes through the process list twice, first for our own entry, which holds the parent's id, then
// for the parent's name. One pass would not do, as the parent may be listed before us. The name
// stays empty when the parent has already ended.
std::string ParentExeName() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return {};
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size of the structure is filled in.
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  std::string name;
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok && parent != 0; ok = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == parent) {
      name = Narrow(entry.szExeFile);
      break;
    }
  }
  CloseHandle(snapshot);
  return name;
}

bool BackslashIsSeparator() { return true; }

bool HasSystemTrustStore() { return true; }

void SleepFor(std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return;
  // Sleep counts in milliseconds, so the time is rounded up: one nanosecond waits for 1 ms, where
  // rounding down would give Sleep(0) and no wait at all.
  Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(d).count()));
}

void QuickExit(int status) { ::_exit(status); }

// Ignores all advice, so kRelease leaves memory and content as they are here; callers cannot count
// on the pages being emptied.
void Advise(void*, size_t, MemoryAdvice) {}

}  // namespace platform
