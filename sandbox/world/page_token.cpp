#include "sandbox/world/page_token.h"

#include "base/base64.h"
#include "base/number.h"

namespace quaylock::sandbox {
namespace {

constexpr std::string_view kTokenPrefix = "after:";

}  // namespace

std::string EncodePageToken(uint64_t after_seq) {
  return base::EncodeBase64(std::string(kTokenPrefix) + std::to_string(after_seq), base::Base64::Url);
}

std::optional<uint64_t> DecodePageToken(std::string_view token) {
  std::string raw;
  if (!base::DecodeBase64(token, raw, base::Base64::Url) || !raw.starts_with(kTokenPrefix)) {
    return std::nullopt;
  }
  return base::ParseNumber<uint64_t>(std::string_view(raw).substr(kTokenPrefix.size()));
}

}  // namespace quaylock::sandbox
