#pragma once

#include <string>
#include <string_view>

namespace base {

// Base64 (RFC 4648): the standard alphabet with its '=' padding (certificates), or the URL
// and file name safe one without padding (the sandbox's page tokens).
enum class Base64 { Standard, Url };

// `in` in base64.
std::string EncodeBase64(std::string_view in, Base64 alphabet);

// Appends the bytes of `in` to `out` when `in` is canonical base64 of `alphabet`: padding
// only at the end and only in the standard alphabet (which needs it), the unused bits of the
// last character zero. False otherwise, with `out` then unspecified beyond its old length.
bool DecodeBase64(std::string_view in, std::string& out, Base64 alphabet);

}  // namespace base
