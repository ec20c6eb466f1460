#include "client/request_id.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "base/hex.h"

namespace quaylock::client {

std::string FormatUUIDv4(unsigned char b[16]) {
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    base::AppendHex(out, b[i], 2);
  }
  return out;
}

std::string NewRequestID() {
  unsigned char b[16];
  if (int err = platform::RandomBytes(b, sizeof b); err != 0) {
    std::string msg = "fatal error: cannot generate request ID: ";
    msg += err > 0 ? std::strerror(err) : "no random bytes";
    msg += '\n';
    (void)platform::WriteAll(2, msg);
    std::_Exit(1);
  }
  return FormatUUIDv4(b);
}

}  // namespace quaylock::client
