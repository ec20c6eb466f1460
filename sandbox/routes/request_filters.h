#pragma once

// The request log's filters as GET /_sandbox/requests carries them in its query string.

#include <string_view>

#include "base/error.h"
#include "sandbox/log/request_query.h"

namespace quaylock::sandbox {

// The query of `query` (a URL query string); an unknown parameter or a bad value is a 400.
base::Result<RequestQuery> ParseRequestQuery(std::string_view query);

}  // namespace quaylock::sandbox
