#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "client/gzip.h"
#include "client/http.h"

namespace quaylock::client {

// Collects one answer from the header lines and body bytes of one hop: the status line
// (the last one, after interim answers), the headers, and the body, decoded when it came
// gzip-compressed. Works on lines and bytes only, so it is tested without a network.
class Receiver {
 public:
  // `discard_if`: statuses whose body is not wanted; the answer stops at its headers.
  explicit Receiver(std::function<bool(int)> discard_if = {}) : discard_if_(std::move(discard_if)) {}

  // One header line, line break included or not. False: stop receiving (the answer's
  // body was not wanted).
  bool OnHeaderLine(std::string_view line);
  // Body bytes as they arrive. False: stop receiving (the body cannot be decoded).
  bool OnBody(std::string_view bytes);
  // The body ended where the sender said it did: fails when a compressed body is cut short.
  base::Result<> Finish();

  int status() const { return status_; }
  const std::string& reason() const { return reason_; }
  // The final answer's header block ended.
  bool headers_complete() const { return headers_complete_; }
  // The answer's body was not wanted and was not read.
  bool discarded() const { return discarded_; }
  // Why the body could not be decoded.
  const std::optional<base::Error>& decode_error() const { return decode_error_; }
  const Headers& headers() const { return headers_; }

  // The answer: status text, headers and body (the protocol is the caller's to set).
  Response TakeResponse();

 private:
  // The header block of a final answer ended: decide how its body is taken.
  void StartBody();
  // Keeps decoded body bytes.
  void Append(std::string_view bytes);
  // The body in one piece.
  std::string JoinBody();

  std::function<bool(int)> discard_if_;
  int status_ = 0;
  std::string reason_;
  bool headers_complete_ = false;
  bool discarded_ = false;
  bool ignore_body_ = false;  // a redirect's body: nobody reads it
  Headers headers_;
  std::string last_name_;  // of the header line received last
  // The body: one buffer reserved from Content-Length, else (or past it) pieces joined at
  // the end, so that growing never holds two copies of a large body at once.
  std::string body_;
  std::vector<std::string> pieces_;
  size_t pieces_size_ = 0;
  std::unique_ptr<GzipDecoder> gzip_;
  std::optional<base::Error> decode_error_;
};

}  // namespace quaylock::client
