// Fuzzes the reader and the re-indenter against each other. For any input:
// the validator, the value readers and Indent agree on the verdict and the message; a valid
// input re-indents into a valid text with the same tokens, the same meaning and a fixed point;
// streaming gives the same bytes as the one-buffer form. The writer's quoting and number
// form are checked to read back as what was written.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "json/json.h"
#include "json/token_list.h"
#include "base/utf8.h"

namespace {

class StringSink : public json::Sink {
 public:
  // Pieces hold `limit` to `limit + 64` bytes; only the last may be shorter.
  void Append(std::string_view piece) override {
    FUZZ_CHECK(!short_seen);
    FUZZ_CHECK(!piece.empty() && piece.size() <= limit + 64);
    short_seen = piece.size() < limit;
    text += piece;
  }
  size_t limit = 0;
  bool short_seen = false;
  std::string text;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void CheckReader(std::string_view text) {
  auto verdict = json::Validate(text);
  auto parsed = json::Parse(text);
  auto indented = json::Indent(text);

  std::string s;
  int64_t i = 0;
  double d = 0;
  bool b = false;
  std::string inner;
  json::Fields fields("Record");
  fields.String("message", &s).Int64("status_code", &i).Float64("width", &d).Bool("ok", &b)
      .Object("packaging", json::Fields("PackagingInfo").String("name", &inner));
  auto decoded = json::Decode(text, fields);

  // Streaming never needs validity to stay in bounds.
  StringSink stream;
  stream.limit = 1 + text.size() % 13;
  json::IndentTo(text, stream, stream.limit);

  if (!verdict) {
    const std::string& message = verdict.error().message();
    FUZZ_CHECK(!parsed && parsed.error().message() == message);
    FUZZ_CHECK(!indented && indented.error().message() == message);
    FUZZ_CHECK(!decoded && decoded.error().message() == message);
    FUZZ_CHECK(!json::RawValue(text));
    return;
  }
  FUZZ_CHECK(parsed.has_value());
  FUZZ_CHECK(indented.has_value());
  FUZZ_CHECK(stream.text == *indented);

  auto raw = json::RawValue(text);
  FUZZ_CHECK(raw.has_value());
  FUZZ_CHECK(!raw->empty() && !IsSpace(raw->front()) && !IsSpace(raw->back()));
  FUZZ_CHECK(text.find(*raw) != std::string_view::npos);

  FUZZ_CHECK(json::Validate(*indented).has_value());
  FUZZ_CHECK(json::detail::TokenList(*indented) == json::detail::TokenList(text));
  FUZZ_CHECK(json::Indent(*indented).value() == *indented);
  auto reparsed = json::Parse(*indented);
  FUZZ_CHECK(reparsed.has_value() && json::detail::SameValue(*parsed, *reparsed));
}

void CheckWriter(std::string_view data) {
  std::string quoted;
  json::AppendQuoted(quoted, data);
  auto back = json::Parse(quoted);
  FUZZ_CHECK(back.has_value() && back->kind == json::Kind::String);
  // Reads back as the input with each invalid UTF-8 byte replaced.
  std::string want;
  auto p = reinterpret_cast<const unsigned char*>(data.data());
  auto end = p + data.size();
  while (p < end) {
    char32_t cp;
    int n = base::DecodeUtf8(p, end, &cp);
    if (n == 0) {
      want += "\xef\xbf\xbd";
      ++p;
    } else {
      want.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
      p += n;
    }
  }
  FUZZ_CHECK(back->text == want);
  FUZZ_CHECK(quoted.find_first_of("<>&") == std::string::npos);

  if (data.size() >= 8) {
    double v;
    std::memcpy(&v, data.data(), sizeof v);
    json::Writer w;
    w.BeginArray().Float(v).EndArray();
    auto out = std::move(w).Finish();
    FUZZ_CHECK(out.has_value() == std::isfinite(v));
    if (out) {
      std::string text = json::FormatFloat(v);
      FUZZ_CHECK(*out == "[" + text + "]");
      FUZZ_CHECK(json::Validate(text).has_value());
      double r = 0;
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), r);
      FUZZ_CHECK(ec == std::errc() && ptr == text.data() + text.size());
      FUZZ_CHECK(std::memcmp(&r, &v, sizeof v) == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckReader(text);
  CheckWriter(text);
  return 0;
}
