#pragma once

// The answers' shared pieces: error bodies, and the records' JSON forms (record_json.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "sandbox/world/record_json.h"

namespace quaylock::sandbox {

// The short error word that goes with an HTTP status ("not_found" for 404).
std::string_view ErrorWord(int status);

// {"status_code":N,"message":"...","error":"..."}.
std::string ErrorBody(int status, std::string_view message);

}  // namespace quaylock::sandbox
