#pragma once

// The JSON layer: token-level work on text (validate, capture the raw value, re-indent)
// and value-level work (parse into values, decode into records, write records).
// Byte-exact: re-indentation keeps every token as written; the writer has one fixed form.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace json {

using base::Error;
using base::Result;

// ---- Token level -------------------------------------------------------------------------

// Succeeds when `text` is exactly one JSON value (RFC 8259) with optional surrounding
// whitespace (space, tab, CR, LF only). Empty or blank input: "unexpected end of JSON input".
// Other errors name the fault and its byte offset ("invalid character 'x' looking for
// beginning of value at offset 3"). Nesting deeper than 10000 levels is refused.
Result<> Validate(std::string_view text);

// The exact text of the one value in `text`, without the whitespace around it.
Result<std::string_view> RawValue(std::string_view text);

// Receives re-indented output in large pieces.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Append(std::string_view piece) = 0;
};

// Re-indents `valid` (a text that passed Validate) with an empty prefix and two spaces per
// level: one member or element per line, ": " after keys, {} and [] for empty containers,
// tokens exactly as written. No trailing newline. Output goes to `sink` in pieces of `chunk`
// to `chunk` + 64 bytes (the last one shorter), so a huge answer never needs a second full copy.
// An invalid text gives meaningless output but is never read out of bounds.
void IndentTo(std::string_view valid, Sink& sink, size_t chunk = 1 << 16);

// The same into one string, allocated once. Fails like Validate on invalid input.
Result<std::string> Indent(std::string_view text);

// ---- Value level ---------------------------------------------------------------------------

enum class Kind { Null, Bool, Number, String, Array, Object };

// A parsed JSON value. Strings are decoded (escapes resolved; lone surrogates and invalid
// UTF-8 bytes become U+FFFD); numbers keep their text as written; members keep their order
// and duplicates.
struct Value {
  // The special members are spelled out so that the destructor can be defined out of line:
  // it frees deep trees without recursion, and clang with libstdc++ cannot complete the
  // recursive member types below with an implicit inline destructor.
  Value() = default;
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value();

  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // String: decoded text; Number: the number as written
  std::vector<Value> items;                            // Array
  std::vector<std::pair<std::string, Value>> members;  // Object

  // The member `key` of an object (matched exactly; the later of duplicates, as decoding
  // takes it), or null when there is none or this is not an object.
  const Value* Find(std::string_view key) const;
};

// The one value in `text` as a tree, or the error Validate gives for it.
Result<Value> Parse(std::string_view text);

// Describes the fields of a record for decoding. Keys match exactly, or failing that
// without regard to letter case (simple case folding, so U+212A KELVIN SIGN matches k; field
// keys are ASCII); unknown members are ignored; null leaves a field alone; the later of
// duplicate members wins. Errors name nested fields by their path ("packaging.width").
class Fields {
 public:
  explicit Fields(std::string type_name) : type_name_(std::move(type_name)) {}
  Fields& String(std::string key, std::string* dst);
  Fields& Int64(std::string key, int64_t* dst);    // whole numbers within int64 only
  Fields& Float64(std::string key, double* dst);   // numbers within the double range
  Fields& Bool(std::string key, bool* dst);
  Fields& Object(std::string key, Fields nested);  // a nested record

  struct Field {
    std::string key;
    // Where the member's value goes; a nested record is held in a vector of exactly one,
    // as Fields is not yet complete here.
    std::variant<std::string*, int64_t*, double*, bool*, std::vector<Fields>> dst;
  };
  const std::vector<Field>& fields() const { return fields_; }
  const std::string& type_name() const { return type_name_; }

 private:
  std::string type_name_;
  std::vector<Field> fields_;
};

// Decodes `text` (one JSON value: an object, or null which fills nothing) into `fields`.
// A syntax error fills nothing. A value of the wrong kind does not stop the other fields
// from being filled; the first such error is returned, naming the member and the type.
Result<> Decode(std::string_view text, const Fields& fields);

// Writes compact JSON by the program's fixed rules.
class Writer {
 public:
  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view key);
  Writer& String(std::string_view s);
  Writer& Int(int64_t v);
  Writer& Bool(bool v);
  Writer& Null();
  // A non-finite value makes Finish fail with "json: unsupported value: +Inf" (-Inf, NaN).
  Writer& Float(double v);
  // The text written, or the first error.
  Result<std::string> Finish() &&;

 private:
  void Separate();
  std::string out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool after_key_ = false;
  bool failed_ = false;
  Error error_;
};

// Appends `s` as a JSON string: \" \\ \b \f \n \r \t, other bytes below 0x20 as \u00xx,
// < > & as \u003c \u003e \u0026, U+2028/U+2029 escaped, each invalid UTF-8 byte as \ufffd.
void AppendQuoted(std::string& out, std::string_view s);

// The shortest text that reads back as `v`: plain decimal for 0 and 1e-6 <= |v| < 1e21,
// otherwise exponent form (1e+21, 1e-7). Precondition: v is finite.
std::string FormatFloat(double v);

}  // namespace json
