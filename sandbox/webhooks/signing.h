#pragma once

// The webhooks' signature: the base64 HMAC-SHA256 of "{id}.{timestamp}.{body}" under the
// secret's bytes, sent as "webhook-signature: v1,<signature>", and the secret's form
// "whsec_<base64>".

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quaylock::sandbox {

// The secret's bytes from "whsec_<base64>", 24 to 64 of them.
base::Result<std::string> ParseWebhookSecret(std::string_view text);
// A fresh random secret, in the "whsec_<base64>" form.
std::string NewWebhookSecret();
// `bytes` in the "whsec_<base64>" form.
std::string WebhookSecretText(std::string_view bytes);
// "v1,<base64 HMAC-SHA256>" of the message `id`.`timestamp`.`body` under `key`.
std::string WebhookSignature(std::string_view key, std::string_view id, int64_t timestamp,
                             std::string_view body);

}  // namespace quaylock::sandbox
