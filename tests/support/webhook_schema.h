#pragma once

// Webhook bodies checked against sandbox/openapi.json: the request body of the `webhooks`
// entry each one's type names, and createReservation's callback, validated by Ajv (which the
// npm tools that tools/ pins bring along) in check_webhook_payloads.js.

#include <string>
#include <vector>

namespace testing_support {

// One verdict per body, "" when it keeps to the description, otherwise why not. A whole
// failure (no Node.js, Ajv not installed) is one entry that says so, beginning "checker:".
std::vector<std::string> CheckWebhookPayloads(const std::vector<std::string>& bodies);

// Fails the running test once for every body that breaks the description (nothing to run
// when there are none).
void ExpectWebhookPayloadsDescribed(const std::vector<std::string>& bodies);

}  // namespace testing_support
