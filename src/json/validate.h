#pragma once

// The validating scanner behind Validate, RawValue, Indent, Parse and Decode.

#include <cstddef>
#include <string_view>

#include "json/json.h"

namespace json::detail {

// Succeeds when `text` is exactly one JSON value with optional surrounding whitespace;
// when `indented_size` is given it also receives the exact size of Indent's output.
Result<> Check(std::string_view text, size_t* indented_size);

}  // namespace json::detail
