// Feeds arbitrary answers (status, headers, body) to the client pipeline behind a real
// command, `get-reservation`, through a scripted in-memory transport. The input is split at
// form feeds: first the options ('t' for --trace, 'd' for --dump), then up to four answers,
// one per attempt, each written as
//   "<status> <reason>" (or "x" for a transport failure; a leading "~" cuts the body short)
//   "<Name>: <value>" lines, an empty line, then the body.
// The attempts, the waits between them, the printed answer (the exact re-indentation of a
// good body, or nothing), the failure report and the masking of the key are checked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/output.h"
#include "base/stamps.h"
#include "client/client.h"
#include "commands/root.h"
#include "fuzz/fake_net.h"
#include "json/json.h"

namespace {

using quaylock::client::Response;

const std::string kKey = "sk_fuzz_7c1d2e3f4a9b";
const std::string kMaskedKey = "sk_**************a9b";

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t end = s.find(sep, start);
    parts.push_back(s.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::optional<Response> ParseAnswer(std::string_view text) {
  size_t eol = text.find('\n');
  std::string_view first = text.substr(0, eol);
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
  Response r;
  bool cut = first.starts_with('~');
  if (cut) first.remove_prefix(1);
  if (first.size() < 3) return std::nullopt;
  int code = 0;
  for (char c : first.substr(0, 3)) {
    if (c < '0' || c > '9') return std::nullopt;
    code = code * 10 + (c - '0');
  }
  if (code < 100) return std::nullopt;
  r.proto = "HTTP/1.1";
  r.status_code = code;
  std::string_view reason = first.substr(3);
  if (reason.starts_with(' ')) reason.remove_prefix(1);
  r.status = quaylock::client::StatusLine(code, reason);
  while (!rest.empty()) {
    eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    quaylock::client::AddHeader(r.header, line.substr(0, colon), std::string(value));
  }
  r.body = std::string(rest);
  if (cut) r.body_error = base::Error("unexpected EOF");
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // A key the fuzzer wrote itself may show; the checks are about ours.
  if (input.find(kKey) != std::string_view::npos) return -1;
  std::vector<std::string_view> parts = Split(input, '\f');
  if (parts.size() > 5) return -1;
  std::vector<std::optional<Response>> answers;
  for (size_t i = 1; i < parts.size(); ++i) answers.push_back(ParseAnswer(parts[i]));

  std::vector<std::string> args = {"get-reservation", "--reservation-id", "r/1 x",
                                   "--api-key", kKey, "--api-url", "http://api.quaylock.test"};
  const bool trace = parts[0].find('t') != std::string_view::npos;
  if (trace) args.push_back("--trace");
  if (parts[0].find('d') != std::string_view::npos) args.push_back("--dump");

  // What the pipeline must make of the script: the attempt that ends the call.
  size_t attempts = 0;
  const Response* final = nullptr;
  for (size_t i = 0; i < 4; ++i) {
    attempts = i + 1;
    const std::optional<Response>* a = i < answers.size() ? &answers[i] : nullptr;
    if (a == nullptr || !a->has_value()) continue;
    if (quaylock::client::shouldRetry((*a)->status_code) && i < 3) continue;
    final = &**a;
    break;
  }

  fake_net::Begin(answers);
  // The tree as the program builds it for these arguments (src/main.cpp).
  auto root = quaylock::commands::NewRootCommand(stamps::Version, stamps::Commit, stamps::BuildTime, args.front());
  base::StringOutput out, err;
  auto result = cli::Execute(*root, args, out, err);

  FUZZ_CHECK(fake_net::Sends().size() == attempts);
  FUZZ_CHECK(fake_net::Sleeps().size() == attempts - 1);
  for (size_t i = 0; i + 1 < attempts; ++i) {
    FUZZ_CHECK(fake_net::Sleeps()[i] == quaylock::client::Backoff(static_cast<int64_t>(i + 1)));
  }
  for (const auto& sent : fake_net::Sends()) {
    FUZZ_CHECK(sent.url == "http://api.quaylock.test/api/delivery/external/v1/reservations/r%2F1%20x");
    FUZZ_CHECK(quaylock::client::GetHeader(sent.header, "X-API-Key") == kKey);
  }
  FUZZ_CHECK(out.str().find(kKey) == std::string::npos);
  FUZZ_CHECK(err.str().find(kKey) == std::string::npos);
  const bool good = final != nullptr && !final->body_error && final->status_code >= 200 &&
                    final->status_code <= 299;
  const bool api_error = final != nullptr && !final->body_error && !good;
  // The traces and the failure report show the key, masked.
  if (trace || api_error) FUZZ_CHECK(err.str().find(kMaskedKey) != std::string::npos);

  if (good && json::Validate(final->body)) {
    FUZZ_CHECK(result.has_value());
    FUZZ_CHECK(out.str() == json::Indent(final->body).value() + "\n");
    return 0;
  }
  FUZZ_CHECK(!result.has_value());
  FUZZ_CHECK(out.str().empty());
  const std::string& message = result.error().message();
  FUZZ_CHECK(err.str().find("Error: " + message + "\n") != std::string::npos);
  if (final == nullptr) {
    FUZZ_CHECK(message == "get reservation request failed: request failed after 4 attempts: request failed: " +
                              std::string(fake_net::kRefused));
  } else if (final->body_error) {
    FUZZ_CHECK(message.starts_with("get reservation request failed: failed to read response body: "));
  } else if (api_error) {
    FUZZ_CHECK(message.starts_with("get reservation request failed: API error "));
    const std::string report = "\n=== REQUEST FAILED - DUMPING DEBUG INFO ===\n";
    FUZZ_CHECK(err.str().find(report) != std::string::npos);
    FUZZ_CHECK(err.str().find("\n=== Response Details ===\nStatus: " + final->status + "\n") !=
               std::string::npos);
    FUZZ_CHECK(err.str().find("Body:\n" + final->body) != std::string::npos);
  }
  return 0;
}
