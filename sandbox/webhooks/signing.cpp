#include "sandbox/webhooks/signing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/base64.h"
#include "platform/platform.h"

namespace quaylock::sandbox {
namespace {

constexpr std::string_view kSecretPrefix = "whsec_";
constexpr size_t kSecretMin = 24, kSecretMax = 64, kSecretMade = 32;

}  // namespace

base::Result<std::string> ParseWebhookSecret(std::string_view text) {
  if (!text.starts_with(kSecretPrefix)) return base::Fail("a secret starts with whsec_");
  std::string bytes;
  if (!base::DecodeBase64(text.substr(kSecretPrefix.size()), bytes, base::Base64::Standard)) {
    return base::Fail("the secret after whsec_ is not base64");
  }
  if (bytes.size() < kSecretMin || bytes.size() > kSecretMax) {
    return base::Fail("the secret must be 24 to 64 bytes once decoded, not " +
                      std::to_string(bytes.size()));
  }
  return bytes;
}

std::string NewWebhookSecret() {
  std::string bytes(kSecretMade, '\0');
  platform::RandomBytes(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
  return WebhookSecretText(bytes);
}

std::string WebhookSecretText(std::string_view bytes) {
  return std::string(kSecretPrefix) + base::EncodeBase64(bytes, base::Base64::Standard);
}

std::string WebhookSignature(std::string_view key, std::string_view id, int64_t timestamp,
                             std::string_view body) {
  std::string message;
  message.reserve(id.size() + body.size() + 24);
  message.append(id).append(".").append(std::to_string(timestamp)).append(".").append(body);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &n);
  return "v1," + base::EncodeBase64(std::string_view(reinterpret_cast<const char*>(mac), n),
                                    base::Base64::Standard);
}

}  // namespace quaylock::sandbox
