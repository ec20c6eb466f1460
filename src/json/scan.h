#pragma once

// Byte-level helpers shared by the validator, the re-indenter and the value readers.
// Everything here is inline: these loops are the hot path when printing huge answers.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json::detail {

// Deeper documents are refused rather than risking unbounded memory for the nesting stack;
// real answers never come close.
inline constexpr size_t kMaxDepth = 10000;

// Byte classes. kSpace: insignificant whitespace. kStringStop: ends a run of plain string
// bytes (quote, backslash, control byte). kAtomEnd: ends a number or literal token.
enum : uint8_t { kSpace = 1, kStringStop = 2, kAtomEnd = 4 };

struct ByteTable {
  uint8_t c[256] = {};
  constexpr ByteTable() {
    for (int i = 0; i < 0x20; ++i) c[i] |= kStringStop;
    c['"'] |= kStringStop | kAtomEnd;
    c['\\'] |= kStringStop;
    for (unsigned char s : {' ', '\t', '\r', '\n'}) c[s] |= kSpace;
    // Any byte up to the blank ends an atom: in a valid text only whitespace can follow one,
    // and a single unsigned comparison finds them all.
    for (int i = 0; i <= 0x20; ++i) c[i] |= kAtomEnd;
    for (unsigned char s : {',', ':', '[', ']', '{', '}'}) c[s] |= kAtomEnd;
  }
};
inline constexpr ByteTable kBytes;

inline bool Is(char ch, uint8_t cls) { return (kBytes.c[static_cast<unsigned char>(ch)] & cls) != 0; }

inline const char* SkipSpace(const char* p, const char* end) {
  while (p < end && Is(*p, kSpace)) ++p;
  return p;
}

// The first byte at or after `p` that is a quote, a backslash or (when `controls`) a byte
// below 0x20; `end` if there is none.
template <bool controls>
inline const char* FindStringStop(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i low = _mm_set1_epi8(0x1f);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash));
    if constexpr (controls) {
      // max(v, 0x1f) == 0x1f exactly when v <= 0x1f as an unsigned byte.
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_max_epu8(v, low), low));
    }
    if (int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  if constexpr (controls) {
    while (p < end && !Is(*p, kStringStop)) ++p;
  } else {
    while (p < end && *p != '"' && *p != '\\') ++p;
  }
  return p;
}

// Past the closing quote of a string whose opening quote precedes `p`. Trusts the escapes
// (the text was validated) but never reads beyond `end`.
inline const char* StringEnd(const char* p, const char* end) {
  for (;;) {
    p = FindStringStop<false>(p, end);
    if (p >= end) return end;
    if (*p == '"') return p + 1;
    p += 2;  // backslash and the byte it escapes
    if (p > end) return end;
  }
}

// Past the last byte of the number or literal that starts at `p`.
inline const char* AtomEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  if (end - p >= 16) {
    // Numbers and literals are short: one block almost always holds the end.
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));  // '[' -> '{', ']' -> '}'
    __m128i blank = _mm_set1_epi8(0x20);
    __m128i hit = _mm_cmpeq_epi8(_mm_max_epu8(v, blank), blank);  // v <= 0x20
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(folded, _mm_set1_epi8('{')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(':')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    if (int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && !Is(*p, kAtomEnd)) ++p;
  return p;
}

}  // namespace json::detail
