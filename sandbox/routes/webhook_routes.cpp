#include "sandbox/routes/webhook_routes.h"

#include <chrono>

#include "sandbox/routes/body.h"
#include "sandbox/webhooks/sender.h"
#include "sandbox/world/events.h"

namespace quaylock::sandbox::console {
namespace {

constexpr int kMostWait = 60;

}  // namespace

Result<WebhookListQuery> ParseWebhookQuery(std::string_view query) {
  WebhookListQuery out;
  DeliveryQuery& q = out.deliveries;
  for (const auto& [name, value] : QL_TRY(ParseQuery(query))) {
    if (name == "reservation_id") {
      q.reservation_id = value;
    } else if (name == "id") {
      q.id = value;
    } else if (name == "type") {
      if (!ParseEventType(value)) {
        return base::Fail(StatusError(400, "unknown type " + value + "; types are reservation.created, "
                                           "reservation.dropped_off and so on"));
      }
      q.type = value;
    } else if (name == "state") {
      q.state = ParseDeliveryState(value);
      if (!q.state) {
        return base::Fail(StatusError(400, "state must be pending, delivered, failed or blocked"));
      }
    } else if (name == "after" || name == "limit" || name == "wait") {
      const int64_t v = QL_TRY(ParseQueryInteger(name, value));
      if (v < 0) return base::Fail(StatusError(400, name + " must not be negative"));
      if (name == "after") q.after = static_cast<uint64_t>(v);
      if (name == "limit") {
        if (v < 1 || v > static_cast<int64_t>(DeliveryLog::kMaxLimit)) {
          return base::Fail(StatusError(400, "limit must be 1 to " + std::to_string(DeliveryLog::kMaxLimit)));
        }
        q.limit = static_cast<size_t>(v);
      }
      if (name == "wait") {
        if (v > kMostWait) return base::Fail(StatusError(400, "wait must be 0 to 60 seconds"));
        out.wait_seconds = static_cast<int>(v);
      }
    } else {
      return base::Fail(StatusError(400, "unknown parameter " + name + "; filter by reservation_id, "
                                         "id, type, state, after, limit or wait"));
    }
  }
  return out;
}

Result<Reply> ListWebhooks(const Call& c) {
  const WebhookListQuery q = QL_TRY(ParseWebhookQuery(c.query));
  const DeliveryLog& log = c.webhooks.log();
  std::vector<Delivery> found =
      q.wait_seconds > 0
          ? log.Wait(q.deliveries, std::chrono::steady_clock::now() + std::chrono::seconds(q.wait_seconds))
          : log.Select(q.deliveries);
  return JsonReply(200, [&](json::Writer& w) {
    w.BeginObject().Key("deliveries").BeginArray();
    for (const Delivery& d : found) WriteDelivery(w, d);
    w.EndArray().EndObject();
  });
}

Result<Reply> ClearWebhooks(const Call& c) {
  c.webhooks.Clear();
  return JsonReply(200, [](json::Writer& w) { w.BeginObject().Key("cleared").Bool(true).EndObject(); });
}

Result<Reply> WebhookSecret(const Call& c) {
  return JsonReply(200, [&](json::Writer& w) {
    w.BeginObject().Key("secret").String(c.webhooks.secret_text()).EndObject();
  });
}

Result<Reply> Redeliver(const Call& c) {
  const std::string& id = c.params.at(0);
  if (!c.webhooks.Redeliver(id)) return base::Fail(StatusError(404, "no delivery " + id));
  std::optional<Delivery> d = c.webhooks.log().Find(id);
  return JsonReply(202, [&](json::Writer& w) {
    if (d) {
      WriteDelivery(w, *d);
    } else {
      w.BeginObject().EndObject();
    }
  });
}

}  // namespace quaylock::sandbox::console
