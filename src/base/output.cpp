#include "base/output.h"

#include <cerrno>
#include <unistd.h>

#include "base/errno_text.h"

namespace base {

Result<> FdOutput::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("write " + name_ + ": " + ErrnoText(errno));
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
