// Re-indentation: one pass over a validated text, tokens copied as written.
// Indent measures the exact output size while validating, so its buffer is allocated once;
// IndentTo streams through a fixed buffer, so a huge answer never needs a second full copy.

#include <algorithm>
#include <cassert>
#include <cstring>
#include <cstdint>
#include <memory>

#include "json/json.h"
#include "json/scan.h"
#include "json/validate.h"
#include "platform/platform.h"

namespace json {
namespace {

// Short pieces are written with fixed-size copies of kBlock bytes, which compile to a couple
// of vector moves instead of a call; writers therefore keep kSlack spare bytes after their
// logical end, and readers only do so when kBlock bytes of input are left.
constexpr size_t kBlock = 64;
constexpr size_t kSlack = 2 * kBlock;
constexpr char kLine[kBlock + 1] =
    "\n                                                               ";
constexpr char kSpaces[kBlock + 1] =
    "                                                                ";

// Writes into a buffer known to be large enough: the exact size plus kSlack.
struct ExactOut {
  char* p;
  const char* in_end;  // end of the text being re-indented

  void Char(char c) { *p++ = c; }
  void Two(char a, char b) {
    p[0] = a;
    p[1] = b;
    p += 2;
  }
  void Token(const char* b, const char* e) {
    size_t n = static_cast<size_t>(e - b);
    if (n <= kBlock && static_cast<size_t>(in_end - b) >= kBlock) {
      std::memcpy(p, b, kBlock);
    } else {
      std::memcpy(p, b, n);
    }
    p += n;
  }
  void Newline(size_t depth) {
    size_t n = 1 + 2 * depth;
    std::memcpy(p, kLine, kBlock);
    for (size_t done = kBlock; done < n; done += kBlock) std::memcpy(p + done, kSpaces, kBlock);
    p += n;
  }
};

// Writes into a buffer of `chunk` bytes (plus kSlack) and hands it to the sink once it holds
// at least `chunk` bytes: pieces are `chunk` to `chunk + kBlock` bytes long, the last shorter.
class ChunkOut {
 public:
  ChunkOut(Sink& sink, size_t chunk, const char* in_end)
      : in_end_(in_end), sink_(sink), buf_(new char[chunk + kSlack]), p_(buf_.get()),
        limit_(p_ + chunk) {}

  // Every write starts below limit_, so a write of up to kBlock bytes stays within the slack.
  void Char(char c) {
    *p_++ = c;
    Check();
  }
  void Two(char a, char b) {
    p_[0] = a;
    p_[1] = b;
    p_ += 2;
    Check();
  }
  void Token(const char* b, const char* e) {
    size_t n = static_cast<size_t>(e - b);
    if (n > kBlock) return Long(b, n);
    if (static_cast<size_t>(in_end_ - b) >= kBlock) {
      std::memcpy(p_, b, kBlock);
    } else {
      std::memcpy(p_, b, n);
    }
    p_ += n;
    Check();
  }
  void Newline(size_t depth) {
    size_t n = 1 + 2 * depth;
    if (n <= kBlock) {
      std::memcpy(p_, kLine, kBlock);
      p_ += n;
      return Check();
    }
    Char('\n');
    for (size_t left = n - 1; left > 0;) {
      size_t take = std::min(left, kBlock);
      std::memcpy(p_, kSpaces, kBlock);
      p_ += take;
      left -= take;
      Check();
    }
  }
  void Finish() {
    if (p_ != buf_.get()) Flush();
  }

 private:
  void Check() {
    if (p_ >= limit_) Flush();
  }
  void Flush() {
    sink_.Append(std::string_view(buf_.get(), static_cast<size_t>(p_ - buf_.get())));
    p_ = buf_.get();
  }
  // A piece longer than kBlock: fill up to the limit, flush, repeat.
  void Long(const char* s, size_t n) {
    while (n > 0) {
      size_t take = std::min(n, static_cast<size_t>(limit_ - p_));
      std::memcpy(p_, s, take);
      p_ += take;
      s += take;
      n -= take;
      Check();
    }
  }

  const char* in_end_;
  Sink& sink_;
  std::unique_ptr<char[]> buf_;
  char* p_;
  char* limit_;
};

// The re-indenter proper, as two states: expecting a value, or after one. A string followed
// by a colon was a key, so no stack of container kinds is needed. Trusts the text to be valid
// but never reads outside it and always advances, so an invalid text gives garbage, never a
// crash or a hang.
template <class Out>
void Reindent(const char* p, const char* end, Out& out) {
  using detail::SkipSpace;
  size_t depth = 0;
  char c;
value:
  p = SkipSpace(p, end);
  if (p >= end) return;
  c = *p;
  if (c == '"') {
    const char* q = detail::StringEnd(p + 1, end);
    out.Token(p, q);
    p = SkipSpace(q, end);
    if (p < end && *p == ':') {
      out.Two(':', ' ');
      ++p;
      goto value;
    }
    goto after_value;
  }
  if (c == '{' || c == '[') {
    const char* q = SkipSpace(p + 1, end);
    if (q < end && *q == c + 2) {  // empty: '}' and ']' follow their openers by two
      out.Two(c, static_cast<char>(c + 2));
      p = SkipSpace(q + 1, end);
      goto after_value;
    }
    out.Char(c);
    out.Newline(++depth);
    p = q;
    goto value;
  }
  if (c == '}' || c == ']' || c == ',' || c == ':') goto after_value;  // only when invalid
  {
    const char* q = detail::AtomEnd(p + 1, end);
    out.Token(p, q);
    p = SkipSpace(q, end);
  }
after_value:  // p is past any whitespace
  if (p >= end) return;
  c = *p;
  if (c == ',') {
    out.Char(',');
    out.Newline(depth);
    ++p;
    goto value;
  }
  if (c == '}' || c == ']') {
    if (depth > 0) --depth;
    out.Newline(depth);
    out.Char(c);
    p = SkipSpace(p + 1, end);
    goto after_value;
  }
  if (c == ':') {  // only when invalid
    out.Two(':', ' ');
    ++p;
  }
  goto value;
}

// A fresh buffer of a hundred megabytes costs more in first-touch page faults than the
// re-indentation itself; transparent huge pages cut their number by a factor of 512.
void AdviseHugePages(char* buf, size_t n) {
  if (n >= 4 * platform::kHugePageSize) platform::Advise(buf, n, platform::MemoryAdvice::kHugePages);
}

}  // namespace

void IndentTo(std::string_view valid, Sink& sink, size_t chunk) {
  ChunkOut out(sink, std::max<size_t>(chunk, 1), valid.data() + valid.size());
  Reindent(valid.data(), valid.data() + valid.size(), out);
  out.Finish();
}

Result<std::string> Indent(std::string_view text) {
  size_t size = 0;
  QL_TRY_VOID(detail::Check(text, &size));
  std::string out;
  out.resize_and_overwrite(size + kSlack, [&](char* buf, size_t) {
    AdviseHugePages(buf, size + kSlack);
    ExactOut o{buf, text.data() + text.size()};
    Reindent(text.data(), text.data() + text.size(), o);
    assert(static_cast<size_t>(o.p - buf) == size);
    return size;
  });
  return out;
}

}  // namespace json
