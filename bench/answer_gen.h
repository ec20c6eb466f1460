#pragma once

#include <cstddef>
#include <string>

namespace bench {

// A compact JSON answer of exactly `size` bytes that looks like what the delivery API sends:
// reservations with nested packaging and events, machines with cells, texts with escapes and
// non-ASCII letters, numbers in unusual spellings (1E+2, -0.0, 1e-7). Small sizes give one
// reservation, larger ones a listing. The same size always gives the same text; empty when
// `size` is too small for any answer.
std::string GenerateAnswer(size_t size);

}  // namespace bench
