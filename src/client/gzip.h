#pragma once

#include <zlib.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quaylock::client {

// Decodes a gzip body as it arrives, one member after another. Each member's end and
// trailer (CRC-32 and length) are checked, so a stream that stops early is never taken for
// a whole one.
class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Hands what `in` decodes to to `out`, piece by piece. Fails ("gzip: invalid header",
  // "gzip: invalid checksum", ...) on bytes that are not a well-formed gzip stream.
  base::Result<> Write(std::string_view in, const std::function<void(std::string_view)>& out);
  // Fails with "unexpected EOF" when the bytes stopped inside a member. No bytes at all is
  // an empty body.
  base::Result<> Finish() const;

 private:
  z_stream z_{};
  bool ready_ = false;      // inflateInit2 succeeded
  bool in_member_ = false;  // bytes of a member arrived, its trailer not yet
};

}  // namespace quaylock::client
