#pragma once

// The delivery log's routes: GET/DELETE /_sandbox/webhooks, the secret, and redelivery.

#include "sandbox/log/delivery_log.h"
#include "sandbox/routes/route.h"

namespace quaylock::sandbox::console {

// The query of GET /_sandbox/webhooks, and how long it may wait for a match (wait=SECONDS,
// at most 60); an unknown parameter or a bad value is a 400.
struct WebhookListQuery {
  DeliveryQuery deliveries;
  int wait_seconds = 0;
};
Result<WebhookListQuery> ParseWebhookQuery(std::string_view query);

// {"deliveries": [...]}, newest first, filtered by the query; with wait=, once one matches.
Result<Reply> ListWebhooks(const Call& c);
// Forgets every delivery, pending ones included, in the data file too.
Result<Reply> ClearWebhooks(const Call& c);
// {"secret": "whsec_..."}: what receivers verify signatures with.
Result<Reply> WebhookSecret(const Call& c);
// params: the delivery's id. Sends its event again under the same id.
Result<Reply> Redeliver(const Call& c);

}  // namespace quaylock::sandbox::console
