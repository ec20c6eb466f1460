/*
 * Turns a failed descriptor write into an Error that names the stream, and hands out two
 * process-wide streams, each built on first use.
 */
#include "base/output.h"

#include "base/errno_text.h"
#include "platform/platform.h"

namespace base {

Result<> FdOutput::Write(std::string_view data) {
  if (int err = platform::WriteAll(fd_, data); err != 0) {
    return Fail("write " + name_ + ": " + ErrnoText(err));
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
