#include "base/output.h"

#include <cerrno>
#include <cctype>
#include <cstring>
#include <unistd.h>

namespace base {

Result<> FdOutput::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string reason = std::strerror(errno);
      if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
      return Fail("write " + name_ + ": " + reason);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Output& Stdout() {
  static FdOutput out(1, "/dev/stdout");
  return out;
}

Output& Stderr() {
  static FdOutput err(2, "/dev/stderr");
  return err;
}

}  // namespace base
