#pragma once

// Page tokens are opaque to callers: base64url of a position in creation order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quaylock::sandbox {

std::string EncodePageToken(uint64_t after_seq);
std::optional<uint64_t> DecodePageToken(std::string_view token);

}  // namespace quaylock::sandbox
