#include "sandbox/routes/body.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/hex.h"

namespace quaylock::sandbox {

Result<json::Value> ParseObjectBody(std::string_view body, bool allow_empty) {
  if (allow_empty && body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    json::Value empty;
    empty.kind = json::Kind::Object;
    return empty;
  }
  Result<json::Value> v = json::Parse(body);
  if (!v)
    return base::Fail(ApiError(400, "request body is not valid JSON: " + v.error().message()));
  if (v->kind == json::Kind::Null) {
    json::Value empty;
    empty.kind = json::Kind::Object;
    return empty;
  }
  if (v->kind != json::Kind::Object) {
    return base::Fail(ApiError(400, "request body must be a JSON object"));
  }
  return v;
}

const json::Value* Members::Get(std::string_view key) const {
  const json::Value* found = object_.Find(key);
  return found != nullptr && found->kind != json::Kind::Null ? found : nullptr;
}

Error Members::Bad(std::string_view key, std::string_view what) const {
  return ApiError(400, prefix_ + std::string(key) + " " + std::string(what));
}

Result<std::optional<std::string>> Members::String(std::string_view key) const {
  const json::Value* v = Get(key);
  if (v == nullptr) return std::nullopt;
  if (v->kind != json::Kind::String) return base::Fail(Bad(key, "must be a string"));
  return v->text;
}

Result<std::optional<double>> Members::Number(std::string_view key) const {
  const json::Value* v = Get(key);
  if (v == nullptr) return std::nullopt;
  if (v->kind != json::Kind::Number) return base::Fail(Bad(key, "must be a number"));
  double d = 0;
  const char* end = v->text.data() + v->text.size();
  auto [p, ec] = std::from_chars(v->text.data(), end, d);
  if (ec != std::errc() || p != end || !std::isfinite(d)) {
    return base::Fail(Bad(key, "is out of range"));
  }
  return d;
}

Result<std::optional<int64_t>> Members::Integer(std::string_view key) const {
  const json::Value* v = Get(key);
  if (v == nullptr) return std::nullopt;
  if (v->kind != json::Kind::Number) return base::Fail(Bad(key, "must be a whole number"));
  int64_t i = 0;
  const char* end = v->text.data() + v->text.size();
  auto [p, ec] = std::from_chars(v->text.data(), end, i);
  if (ec == std::errc() && p == end) return i;
  // 30.0 and 3e1 are whole numbers too, as long as they fit.
  double d = 0;
  auto [q, ec2] = std::from_chars(v->text.data(), end, d);
  if (ec2 == std::errc() && q == end && std::trunc(d) == d && d >= -0x1p63 && d < 0x1p63) {
    return static_cast<int64_t>(d);
  }
  return base::Fail(Bad(key, "must be a whole number"));
}

Result<std::optional<bool>> Members::Bool(std::string_view key) const {
  const json::Value* v = Get(key);
  if (v == nullptr) return std::nullopt;
  if (v->kind != json::Kind::Bool) return base::Fail(Bad(key, "must be true or false"));
  return v->boolean;
}

Result<std::string> Members::RequiredString(std::string_view key) const {
  std::optional<std::string> s = QL_TRY(String(key));
  if (!s) return base::Fail(Bad(key, "is required"));
  return std::move(*s);
}

Result<double> Members::RequiredNumber(std::string_view key) const {
  std::optional<double> d = QL_TRY(Number(key));
  if (!d) return base::Fail(Bad(key, "is required"));
  return *d;
}

std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = base::HexValue(s[i + 1]);
      int lo = base::HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

Result<std::map<std::string, std::string>> ParseQuery(std::string_view query) {
  std::map<std::string, std::string> params;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::optional<std::string> key = PercentDecode(pair.substr(0, eq), true);
    std::optional<std::string> value =
        PercentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (!key || !value) return base::Fail(ApiError(400, "malformed query string"));
    params.emplace(std::move(*key), std::move(*value));
  }
  return params;
}

Result<int64_t> ParseQueryInteger(std::string_view name, std::string_view text) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) {
    return base::Fail(ApiError(400, std::string(name) + " must be a whole number"));
  }
  return v;
}

}  // namespace quaylock::sandbox
