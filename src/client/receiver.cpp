#include "client/receiver.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <new>

#include "base/ascii.h"
#include "client/redirect.h"
#include "platform/platform.h"

namespace quaylock::client {
namespace {

// A Content-Length above this is not trusted for reserving memory up front.
constexpr size_t kMaxReserve = size_t{1} << 30;
// A body without a known length grows in pieces of these sizes.
constexpr size_t kFirstPiece = size_t{256} << 10;
constexpr size_t kMaxPiece = size_t{4} << 20;

std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Makes room for `n` bytes of body. First-touch page faults are most of what receiving a
// large body costs (a 64 MiB answer takes 16384 of them, which on some virtual machines
// outweigh the transfer itself), so a large buffer asks for transparent huge pages, 512
// times fewer faults, and a medium one that will be filled (`filled`: its size came from
// Content-Length) has its pages populated in one call. All of it is advice: a reservation
// the system refuses leaves the buffer to grow as it fills.
void ReserveBody(std::string& body, size_t n, bool filled) {
  try {
    body.reserve(n);
  } catch (const std::bad_alloc&) {
    return;
  }
  if (body.capacity() >= 2 * platform::kHugePageSize) {
    platform::Advise(body.data(), body.capacity(), platform::MemoryAdvice::kHugePages);
  } else if (filled && body.capacity() >= 64 * platform::kPageSize) {
    platform::Advise(body.data(), body.capacity(), platform::MemoryAdvice::kPopulate);
  }
}

// The decimal value of a Content-Length, or nothing when it is not one.
std::optional<size_t> ParseLength(std::string_view value) {
  if (value.empty()) return std::nullopt;
  size_t length = 0;
  for (char c : value) {
    if (c < '0' || c > '9' || length > kMaxReserve) return std::nullopt;
    length = length * 10 + static_cast<size_t>(c - '0');
  }
  return length;
}

}  // namespace

bool Receiver::OnHeaderLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer or a proxy's CONNECT reply came before.
    headers_.clear();
    body_.clear();
    pieces_.clear();
    pieces_size_ = 0;
    gzip_.reset();
    headers_complete_ = false;
    ignore_body_ = false;
    reason_.clear();
    status_ = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      int code = 0;
      size_t i = 0;
      while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9') {
        code = code * 10 + (rest[i] - '0');
        ++i;
      }
      status_ = code;
      if (i < rest.size() && rest[i] == ' ') reason_.assign(TrimOWS(rest.substr(i + 1)));
    }
    return true;
  }
  if (line.empty()) {
    if (status_ < 200) return true;  // the end of an interim answer
    headers_complete_ = true;
    if (discard_if_ && discard_if_(status_)) {
      discarded_ = true;
      return false;
    }
    StartBody();
    return true;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded line continues the previous value.
    auto it = headers_.find(last_name_);
    if (it != headers_.end() && !it->second.empty()) {
      it->second.back() += ' ';
      it->second.back() += TrimOWS(line);
    }
    return true;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return true;
  std::string name = CanonicalHeaderKey(line.substr(0, colon));
  headers_[name].emplace_back(TrimOWS(line.substr(colon + 1)));
  last_name_ = std::move(name);
  return true;
}

void Receiver::StartBody() {
  if (IsRedirect(status_) && headers_.count("Location") != 0) {
    ignore_body_ = true;
    return;
  }
  // Compressed bodies are handed on decoded, so the length and encoding received no longer
  // describe them.
  auto enc = headers_.find("Content-Encoding");
  if (enc != headers_.end() && enc->second.size() == 1 &&
      base::EqualFoldASCII(enc->second.front(), "gzip")) {
    gzip_ = std::make_unique<GzipDecoder>();
    headers_.erase(enc);
    headers_.erase("Content-Length");
    return;
  }
  if (auto it = headers_.find("Content-Length"); it != headers_.end() && !it->second.empty()) {
    if (auto length = ParseLength(it->second.front())) {
      ReserveBody(body_, std::min(*length, kMaxReserve), true);
    }
  }
}

bool Receiver::OnBody(std::string_view bytes) {
  if (ignore_body_) return true;
  if (gzip_) {
    auto r = gzip_->Write(bytes, [this](std::string_view out) { Append(out); });
    if (!r) {
      decode_error_ = std::move(r).error();
      return false;
    }
    return true;
  }
  Append(bytes);
  return true;
}

void Receiver::Append(std::string_view bytes) {
  if (pieces_.empty() && body_.capacity() - body_.size() >= bytes.size()) {
    body_.append(bytes);
    return;
  }
  if (pieces_.empty() && body_.size() + bytes.size() <= kFirstPiece) {
    body_.append(bytes);  // small bodies simply grow
    return;
  }
  while (!bytes.empty()) {
    if (pieces_.empty() || pieces_.back().size() == pieces_.back().capacity()) {
      // Pieces grow with the body, up to a size whose copy is cheap to hold twice.
      size_t size = std::clamp((body_.size() + pieces_size_) / 4, kFirstPiece, kMaxPiece);
      pieces_.emplace_back();
      ReserveBody(pieces_.back(), size, false);
    }
    std::string& piece = pieces_.back();
    size_t n = std::min(bytes.size(), piece.capacity() - piece.size());
    piece.append(bytes.substr(0, n));
    pieces_size_ += n;
    bytes.remove_prefix(n);
  }
}

namespace {

// Copies `src` to `dst` and gives the copied pages of `src` back to the system as it goes,
// so that a large body is never resident twice.
size_t CopyAndRelease(char* dst, std::string& src) {
  constexpr size_t kStep = size_t{8} << 20;
  for (size_t at = 0; at < src.size(); at += kStep) {
    size_t n = std::min(kStep, src.size() - at);
    std::memcpy(dst + at, src.data() + at, n);
    // Only whole pages inside the copied range: the allocator's own words stay untouched.
    platform::Advise(src.data() + at, n, platform::MemoryAdvice::kRelease);
  }
  size_t copied = src.size();
  std::string().swap(src);
  return copied;
}

}  // namespace

std::string Receiver::JoinBody() {
  if (pieces_.empty()) return std::move(body_);
  const size_t total = body_.size() + pieces_size_;
  std::string out;
  ReserveBody(out, total, false);
  out.resize_and_overwrite(total, [this](char* p, size_t) {
    size_t at = CopyAndRelease(p, body_);
    for (std::string& piece : pieces_) at += CopyAndRelease(p + at, piece);
    return at;
  });
  pieces_.clear();
  pieces_size_ = 0;
  return out;
}

base::Result<> Receiver::Finish() {
  if (gzip_) {
    if (auto r = gzip_->Finish(); !r) {
      decode_error_ = r.error();
      return r;
    }
  }
  return {};
}

Response Receiver::TakeResponse() {
  Response resp;
  resp.status_code = status_;
  resp.status = StatusLine(status_, reason_);
  resp.header = std::move(headers_);
  resp.body = JoinBody();
  return resp;
}

}  // namespace quaylock::client
