// The compact writer: one fixed form for every value, so that request bodies and our own
// JSON output are byte-for-byte predictable.

#include <cmath>

#include "json/json.h"
#include "base/utf8.h"
#include "base/hex.h"

namespace json {
namespace {

// 1 for ASCII bytes that are written as they are.
struct PlainTable {
  // Indexed by byte value. Entries from 0x80 up stay false, which sends those bytes to the UTF-8
  // decoder in AppendQuoted.
  bool plain[256] = {};
  constexpr PlainTable() {
    for (int b = 0x20; b < 0x80; ++b) plain[b] = true;
    // The quote and backslash must be escaped in JSON. The other three are legal as they are, but
    // escaping them keeps markup such as a closing tag from appearing in the output.
    for (unsigned char b : {'"', '\\', '<', '>', '&'}) plain[b] = false;
  }
};
constexpr PlainTable kPlain;

void AppendEscape(std::string& out, unsigned char b) {
  switch (b) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      out += "\\u00";
      base::AppendHex(out, b, 2);
    }
  }
}

}  // namespace

// Appends to `out` and keeps what is there. Each round copies the longest run of plain bytes in
// one go, then deals with the single character that stopped it.
void AppendQuoted(std::string& out, std::string_view s) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  auto end = p + s.size();
  out.push_back('"');
  while (p < end) {
    auto run = p;
    while (p < end && kPlain.plain[*p]) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    // The run may have reached the end, where *p must not be read.
    if (p == end) break;
    if (*p < 0x80) {
      AppendEscape(out, *p++);
      continue;
    }
    char32_t cp;
    int n = base::DecodeUtf8(p, end, &cp);
    if (n == 0) {
      out += "\\ufffd";  // one per bad byte
      ++p;
    } else if (cp == 0x2028 || cp == 0x2029) {
      // Valid JSON, but they end lines in JavaScript source.
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      p += n;
    } else {
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
      p += n;
    }
  }
  out.push_back('"');
}

// Runs before each key and value. A value straight after its key takes no comma; otherwise the
// innermost flag in first_ decides, and it is cleared by the first element. At top level first_ is
// empty and nothing is written.
void Writer::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

Writer& Writer::BeginObject() {
  Separate();
  out_.push_back('{');
  // Pushed after Separate, which must work on the flag of the enclosing container.
  first_.push_back(true);
  return *this;
}

Writer& Writer::EndObject() {
  out_.push_back('}');
  // Uncovers the parent's flag, already cleared when this object was opened, so the next sibling
  // gets its comma.
  if (!first_.empty()) first_.pop_back();
  return *this;
}

Writer& Writer::BeginArray() {
  Separate();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}

Writer& Writer::EndArray() {
  out_.push_back(']');
  if (!first_.empty()) first_.pop_back();
  return *this;
}

Writer& Writer::Key(std::string_view key) {
  Separate();
  AppendQuoted(out_, key);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

Writer& Writer::String(std::string_view s) {
  Separate();
  AppendQuoted(out_, s);
  return *this;
}

Writer& Writer::Int(int64_t v) {
  Separate();
  out_ += std::to_string(v);
  return *this;
}

Writer& Writer::Bool(bool v) {
  Separate();
  out_ += v ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  Separate();
  out_ += "null";
  return *this;
}

Writer& Writer::Float(double v) {
  Separate();
  // A non-finite number writes no text; the writer goes on accepting calls and Finish reports the
  // failure.
  if (std::isfinite(v)) {
    out_ += FormatFloat(v);
  } else if (!failed_) {
    failed_ = true;
    error_ = Error(std::string("json: unsupported value: ") +
                   (std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf"));
  }
  return *this;
}

// Callable only on an rvalue, because it moves the text or the error out of the writer.
Result<std::string> Writer::Finish() && {
  if (failed_) return std::unexpected(std::move(error_));
  return std::move(out_);
}

}  // namespace json
