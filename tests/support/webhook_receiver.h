#pragma once

// A webhook receiver on loopback for the sandbox's deliveries: a ScriptedServer underneath
// (its script answers: statuses, delays past the sender's time limit, redirects, 410,
// Retry-After, a connection closed unanswered), every request recorded and taken apart as a
// delivery, waits for what a test expects, and the signature checked twice: by our own HMAC
// and by the standardwebhooks npm package (tools/ pins it, scripts/npm-tools installs it).
//
//   WebhookReceiver receiver;
//   receiver.server().Enqueue(Reply::JSON(500, "{}"));   // the first attempt fails
//   ... create a reservation with "webhook_url": receiver.url() ...
//   ASSERT_TRUE(receiver.WaitForDeliveries(2, 20s));     // the retry came

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "support/scripted_server.h"

namespace testing_support {

// One request the receiver got, as a delivery.
struct WebhookDelivery {
  RecordedRequest request;
  std::string id;         // webhook-id
  std::string timestamp;  // webhook-timestamp
  std::string signature;  // webhook-signature
  // From the body, "" when it is not an event's JSON.
  std::string type;
  std::string event_time;  // the payload's "timestamp"
  std::string reservation_id;
  std::string status;  // data.status
  json::Value payload;
};

// `request` taken apart as a delivery.
WebhookDelivery AsDelivery(const RecordedRequest& request);

class WebhookReceiver {
 public:
  // Listens on 127.0.0.1 (or `at`) at once; the destructor stops it.
  explicit WebhookReceiver(const ListenAt& at = {});
  // Stops it, and fails the test for every delivery whose body breaks the API description
  // (webhook_schema.h): whatever a test was about, what the sandbox sent must be described.
  ~WebhookReceiver();
  WebhookReceiver(const WebhookReceiver&) = delete;
  WebhookReceiver& operator=(const WebhookReceiver&) = delete;

  // The URL a reservation's webhook_url names: the receiver's origin and `path`.
  std::string url(std::string_view path = "/hooks") const;
  int port() const { return server_.port(); }
  // For scripting answers (Enqueue, SetDefault, SetResponder) and raw counts.
  ScriptedServer& server() { return server_; }

  // Every request so far, in order of arrival.
  std::vector<WebhookDelivery> deliveries() const;
  // Waits until `done(deliveries())` holds or `timeout` passes; whether it held.
  bool WaitUntil(const std::function<bool(const std::vector<WebhookDelivery>&)>& done,
                 std::chrono::milliseconds timeout);
  // Waits until at least `n` requests came.
  bool WaitForDeliveries(size_t n, std::chrono::milliseconds timeout);
  // Stops listening: later attempts are refused connections.
  void Stop() { server_.Stop(); }

 private:
  ScriptedServer server_;
};

// "v1," and the base64 HMAC-SHA256 of "{id}.{timestamp}.{body}" keyed with the bytes of
// `secret` ("whsec_<base64>"); "" when the secret is not of that form.
std::string WebhookSignature(std::string_view id, std::string_view timestamp, std::string_view body,
                             std::string_view secret);

// Our own check: whether `d` carries a "v1," signature that is the base64 HMAC-SHA256 of
// "{id}.{timestamp}.{body}" keyed with the bytes of `secret` ("whsec_<base64>"); "" when it
// does, otherwise why not.
std::string CheckSignature(const WebhookDelivery& d, std::string_view secret);

// The standardwebhooks package's verdict on each delivery, by the same secret: one entry
// per delivery, "" when it verified, otherwise the package's error. A whole failure (no
// Node.js, the package not installed) is one entry that says so, beginning "verifier:".
std::vector<std::string> VerifyWithStandardWebhooks(const std::vector<WebhookDelivery>& deliveries,
                                                    std::string_view secret);

// Whether the package can be run here (Node.js and build/npm's copy); why not otherwise.
std::string StandardWebhooksMissing();

}  // namespace testing_support
