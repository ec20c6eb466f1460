// Decoding into records: members matched to fields by key, exactly or else without regard
// to letter case, type errors collected without stopping the other fields.

#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "base/ascii.h"
#include "json/json.h"
#include "json/reader.h"
#include "base/utf8.h"
#include "json/validate.h"

namespace json {

// The table keeps the raw pointer, so dst must be non-null and outlive every Decode that uses the
// table. Order of registration matters when two keys differ in case alone, as Match then takes the
// first.
Fields& Fields::String(std::string key, std::string* dst) {
  fields_.push_back({std::move(key), dst});
  return *this;
}
Fields& Fields::Int64(std::string key, int64_t* dst) {
  fields_.push_back({std::move(key), dst});
  return *this;
}
Fields& Fields::Float64(std::string key, double* dst) {
  fields_.push_back({std::move(key), dst});
  return *this;
}
Fields& Fields::Bool(std::string key, bool* dst) {
  fields_.push_back({std::move(key), dst});
  return *this;
}
Fields& Fields::Object(std::string key, Fields nested) {
  // The nested table sits in a one-element vector; Member reads it back as element 0.
  fields_.push_back({std::move(key), std::vector<Fields>{std::move(nested)}});
  return *this;
}

namespace {

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "value";
}

// Simple case folding, as far as it matters for ASCII field keys: the only characters that
// fold together with an ASCII letter are its other case, KELVIN SIGN (with k) and LATIN SMALL
// LETTER LONG S (with s).
char32_t Fold(char32_t c) {
  if (c < 0x80) return static_cast<unsigned char>(base::LowerASCII(static_cast<char>(c)));
  if (c == 0x212A) return 'k';
  if (c == 0x017F) return 's';
  return c;
}

// Compares character by character, not by size, because folded equals can differ in length: k is
// one byte, KELVIN SIGN three. Both sides must run out together, so a mere prefix does not match.
bool EqualFold(std::string_view a, std::string_view b) {
  auto pa = reinterpret_cast<const unsigned char*>(a.data()), ea = pa + a.size();
  auto pb = reinterpret_cast<const unsigned char*>(b.data()), eb = pb + b.size();
  while (pa < ea && pb < eb) {
    char32_t ca, cb;
    int na = base::DecodeUtf8(pa, ea, &ca);
    int nb = base::DecodeUtf8(pb, eb, &cb);
    if (na == 0 || nb == 0) {  // not UTF-8: bytes must agree exactly
      if (*pa != *pb) return false;
      ++pa, ++pb;
      continue;
    }
    if (Fold(ca) != Fold(cb)) return false;
    pa += na;
    pb += nb;
  }
  return pa == ea && pb == eb;
}

// Two passes, so an exact key wins even over a case-insensitive match registered earlier. A null
// result means the member is unknown and its value gets skipped.
const Fields::Field* Match(const Fields& fields, std::string_view key) {
  for (const auto& f : fields.fields()) {
    if (f.key == key) return &f;
  }
  for (const auto& f : fields.fields()) {
    if (EqualFold(f.key, key)) return &f;
  }
  return nullptr;
}

// Fractions and exponents are refused even when the value is whole, such as 1.0 or 1e2. For other
// valid JSON numbers the one failure left is being out of range, and from_chars then leaves *out
// as it was.
bool ParseInt(std::string_view text, int64_t* out) {
  if (text.find_first_of(".eE") != std::string_view::npos) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Whether a valid JSON number that did not fit a double is too large (rather than too
// small): its decimal magnitude decides, since only huge or tiny values miss the range.
bool Overflows(std::string_view text) {
  size_t i = text[0] == '-' ? 1 : 0;
  int64_t magnitude = 0;
  bool found = false;
  int64_t int_digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++int_digits) {
    if (!found && text[i] != '0') {
      found = true;
      magnitude = -int_digits;  // fixed up below once the digit count is known
    }
  }
  // For 123 the first digit sets magnitude to 0 and the count of 3 makes it 2, the power of ten of
  // the leading digit.
  if (found) magnitude += int_digits - 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (int64_t j = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++j) {
      if (!found && text[i] != '0') {
        found = true;
        // In -0.00001e400 the 1 is met at j = 4, giving -5; adding the exponent makes 395, which
        // is not negative, so the number is too large.
        magnitude = -(j + 1);
      }
    }
  }
  if (!found) return false;
  int64_t exp = 0;
  if (i < text.size()) {  // e or E
    ++i;
    bool neg = text[i] == '-';
    if (text[i] == '+' || text[i] == '-') ++i;
    for (; i < text.size(); ++i) {
      // The cap keeps a very long run of exponent digits from overflowing int64.
      if (exp < 1'000'000'000) exp = exp * 10 + (text[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return magnitude + exp >= 0;
}

// *out is written on success alone, so a rejected number leaves the field's earlier value in
// place.
bool ParseFloat(std::string_view text, double* out) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) {
    if (Overflows(text)) return false;
    v = text[0] == '-' ? -0.0 : 0.0;  // too small: rounds to zero
  } else if (ec != std::errc()) {
    return false;
  }
  *out = v;
  return true;
}

// Walks the text with one cursor. Object reads bytes without checking for the end, so the text
// must have passed Validate. Object and Member call each other for nested records; both start on
// the first byte of a value and leave the cursor just past it.
class Decoder {
 public:
  explicit Decoder(std::string_view text) : c_{text.data(), text.data() + text.size()} {}

  // Decodes the object at the cursor into `fields`; `path` names the enclosing members.
  void Object(const Fields& fields, const std::string& path) {
    ++c_.p;  // {
    c_.Skip();
    if (*c_.p == '}') {
      ++c_.p;
      return;
    }
    std::string key;
    for (;;) {
      c_.ReadString(key);
      c_.Skip();
      ++c_.p;  // :
      c_.Skip();
      // A repeated key is decoded again into the same field, so a later good value wins, while a
      // later null or mismatched one leaves the earlier value.
      if (const Fields::Field* f = Match(fields, key)) {
        Member(*f, path);
      } else {
        c_.SkipValue();
      }
      c_.Skip();
      // A value is followed by '}' or ','; either one is consumed here.
      if (*c_.p++ == '}') return;
      c_.Skip();
    }
  }

  std::optional<Error>& first_error() { return first_; }
  detail::Cursor& cursor() { return c_; }

 private:
  void Member(const Fields::Field& f, const std::string& path) {
    Kind kind = detail::KindAt(*c_.p);
    if (kind == Kind::Null) {
      c_.ReadAtom();
      return;
    }
    // Built from the registered key, not the input's spelling: a bad WEIGHT inside packaging is
    // reported as packaging.weight.
    std::string name = path + f.key;
    if (auto* dst = std::get_if<std::string*>(&f.dst)) {
      if (kind != Kind::String) return Mismatch(kind, name, "string");
      c_.ReadString(**dst);
    } else if (auto* dst = std::get_if<bool*>(&f.dst)) {
      if (kind != Kind::Bool) return Mismatch(kind, name, "bool");
      **dst = *c_.p == 't';
      c_.ReadAtom();
    } else if (auto* dst = std::get_if<int64_t*>(&f.dst)) {
      if (kind != Kind::Number) return Mismatch(kind, name, "int64");
      std::string_view num = c_.ReadAtom();
      if (!ParseInt(num, *dst)) Fail(num, name, "int64");
    } else if (auto* dst = std::get_if<double*>(&f.dst)) {
      if (kind != Kind::Number) return Mismatch(kind, name, "float64");
      std::string_view num = c_.ReadAtom();
      if (!ParseFloat(num, *dst)) Fail(num, name, "float64");
    } else {
      const Fields& nested = std::get<std::vector<Fields>>(f.dst)[0];
      if (kind != Kind::Object) return Mismatch(kind, name, nested.type_name());
      Object(nested, name + ".");
    }
  }

  // Called with the cursor still on the value, so it must skip it before the next member can be
  // read. Fail runs after ReadAtom has consumed the number and must not skip.
  void Mismatch(Kind kind, const std::string& name, const std::string& type) {
    c_.SkipValue();
    Record(std::string("json: cannot unmarshal ") + KindName(kind) + " into field \"" + name +
           "\" of type " + type);
  }
  void Fail(std::string_view num, const std::string& name, const char* type) {
    Record("json: cannot unmarshal number " + std::string(num) + " into field \"" + name +
           "\" of type " + type);
  }
  void Record(std::string message) {
    if (!first_) first_ = Error(std::move(message));
  }

  detail::Cursor c_;
  std::optional<Error> first_;
};

}  // namespace

// The whole text is validated first, so a syntax error leaves the fields untouched. A type error
// does not roll back: good members before and after it are still stored. A caller that wants all
// or nothing has to decode into a copy.
Result<> Decode(std::string_view text, const Fields& fields) {
  QL_TRY_VOID(Validate(text));
  Decoder d(text);
  d.cursor().Skip();
  Kind kind = detail::KindAt(*d.cursor().p);
  if (kind == Kind::Null) return {};
  if (kind != Kind::Object) {
    return base::Fail(std::string("json: cannot unmarshal ") + KindName(kind) +
                      " into value of type " + fields.type_name());
  }
  d.Object(fields, "");
  if (d.first_error()) return std::unexpected(std::move(*d.first_error()));
  return {};
}

}  // namespace json
