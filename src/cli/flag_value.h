#pragma once

// The text forms of flag values: what a flag accepts on the command line and how a value is
// shown back (help defaults). Errors carry the reason users see after "invalid argument ...".

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace cli {

// Accepts 1 t T TRUE true True and 0 f F FALSE false False; otherwise fails with
// `strconv.ParseBool: parsing "x": invalid syntax`.
base::Result<bool> ParseBool(std::string_view s);

// Accepts a signed 64-bit integer: optional sign, then 0x/0o/0b (either case) or a bare
// leading 0 (octal) or decimal digits, digits optionally separated by single underscores.
// Fails with `strconv.ParseInt: parsing "x": invalid syntax` or `...: value out of range`.
base::Result<int64_t> ParseInt(std::string_view s);

// Accepts decimal floats with optional fraction and exponent, hexadecimal floats with a
// mandatory p exponent, underscores between digits, and inf, infinity (optionally signed)
// and nan in any letter case. Magnitudes beyond the double range fail with
// `strconv.ParseFloat: parsing "x": value out of range`; underflow gives zero.
base::Result<double> ParseFloat(std::string_view s);

// Returns the shortest text that reads back as `v`: plain digits for exponents -4 to 5,
// otherwise d.ddde±XX; "+Inf", "-Inf" and "NaN" for the special values.
std::string FormatFloat(double v);

}  // namespace cli
