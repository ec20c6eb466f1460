#pragma once

#include <string>
#include <string_view>

namespace base {

// Quoting in the style our messages use for a value shown to the user: a double-quoted text
// whose escapes make every byte visible (\" \\ \a \b \f \n \r \t \v, \xNN for other control
// bytes, DEL and bytes that are not valid UTF-8, \uNNNN or \UNNNNNNNN for runes that do not
// print, such as U+00A0, U+00AD, U+2028 or U+FEFF). Printable non-ASCII text is kept as is.

// Returns `s` double-quoted with the escapes above.
std::string Quote(std::string_view s);

// Returns `s` in backquotes when it can stand there unchanged (no backquote, no control
// character other than tab, valid UTF-8, no U+FEFF), otherwise Quote(s).
std::string QuoteWithBackquotes(std::string_view s);

// Returns the rune `r` single-quoted with the same escapes (a single quote becomes \').
std::string QuoteRune(char32_t r);

// Reports whether QuoteWithBackquotes would use backquotes for `s`.
bool CanBackquote(std::string_view s);

}  // namespace base
