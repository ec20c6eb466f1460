#pragma once

#include <string_view>

namespace base {

// Where the delivery API's operations live, for the client that calls them and the sandbox
// that answers them.
inline constexpr std::string_view kAPIPrefix = "/api/delivery/external/v1";

}  // namespace base
