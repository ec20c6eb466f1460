#include "client/gzip.h"

#include <cstring>

namespace quaylock::client {
namespace {

base::Error ZlibError(const z_stream& z, int rc) {
  if (rc == Z_MEM_ERROR) return base::Error("gzip: out of memory");
  const char* msg = z.msg != nullptr ? z.msg : "corrupt input";
  if (std::strcmp(msg, "incorrect header check") == 0 ||
      std::strcmp(msg, "unknown compression method") == 0 ||
      std::strcmp(msg, "unknown header flags set") == 0) {
    return base::Error("gzip: invalid header");
  }
  if (std::strcmp(msg, "incorrect data check") == 0 ||
      std::strcmp(msg, "incorrect length check") == 0) {
    return base::Error("gzip: invalid checksum");
  }
  return base::Error(std::string("gzip: ") + msg);
}

}  // namespace

GzipDecoder::GzipDecoder() {
  // 16 + window bits: the gzip wrapper only, its header and trailer checked by zlib.
  ready_ = ::inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
}

GzipDecoder::~GzipDecoder() {
  if (ready_) ::inflateEnd(&z_);
}

base::Result<> GzipDecoder::Write(std::string_view in,
                                  const std::function<void(std::string_view)>& out) {
  if (!ready_) return base::Fail("gzip: out of memory");
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z_.avail_in = static_cast<uInt>(in.size());
  if (in.empty()) return {};
  in_member_ = true;
  unsigned char chunk[64 * 1024];
  for (;;) {
    z_.next_out = chunk;
    z_.avail_out = sizeof chunk;
    int rc = ::inflate(&z_, Z_NO_FLUSH);
    if (size_t n = sizeof chunk - z_.avail_out; n != 0) {
      out(std::string_view(reinterpret_cast<const char*>(chunk), n));
    }
    if (rc == Z_STREAM_END) {
      // A member ended with a good trailer; more bytes must be another member.
      in_member_ = false;
      if (::inflateReset(&z_) != Z_OK) return base::Fail(ZlibError(z_, Z_STREAM_ERROR));
      if (z_.avail_in == 0) break;
      in_member_ = true;
      continue;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) return base::Fail(ZlibError(z_, rc));
    // Done when all input is taken and zlib had room to spare (nothing left pending).
    if (z_.avail_out != 0) break;
  }
  return {};
}

base::Result<> GzipDecoder::Finish() const {
  if (in_member_) return base::Fail("unexpected EOF");
  return {};
}

}  // namespace quaylock::client
