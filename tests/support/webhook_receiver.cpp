#include "support/webhook_receiver.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <unistd.h>

#include <sstream>

#include "base/base64.h"
#include "support/net.h"
#include "support/node_verdicts.h"
#include "support/process.h"
#include "support/webhook_schema.h"

namespace testing_support {
namespace {

std::string Member(const json::Value* v, std::string_view key) {
  const json::Value* m = v != nullptr ? v->Find(key) : nullptr;
  return m != nullptr && m->kind == json::Kind::String ? m->text : "";
}

// The secret's key bytes, or "" when it is not "whsec_<base64>".
std::string SecretKey(std::string_view secret) {
  constexpr std::string_view kPrefix = "whsec_";
  if (!secret.starts_with(kPrefix)) return "";
  std::string key;
  if (!base::DecodeBase64(secret.substr(kPrefix.size()), key, base::Base64::Standard)) return "";
  return key;
}

}  // namespace

WebhookDelivery AsDelivery(const RecordedRequest& request) {
  WebhookDelivery d;
  d.request = request;
  d.id = request.Header("webhook-id");
  d.timestamp = request.Header("webhook-timestamp");
  d.signature = request.Header("webhook-signature");
  if (base::Result<json::Value> v = json::Parse(request.body); v && v->kind == json::Kind::Object) {
    d.payload = std::move(*v);
    d.type = Member(&d.payload, "type");
    d.event_time = Member(&d.payload, "timestamp");
    const json::Value* data = d.payload.Find("data");
    d.reservation_id = Member(data, "reservation_id");
    d.status = Member(data, "status");
  }
  return d;
}

WebhookReceiver::WebhookReceiver(const ListenAt& at) : server_(at) {}

WebhookReceiver::~WebhookReceiver() {
  server_.Stop();
  std::vector<std::string> bodies;
  for (const RecordedRequest& r : server_.requests()) {
    if (!r.Header("webhook-id").empty()) bodies.push_back(r.body);
  }
  ExpectWebhookPayloadsDescribed(bodies);
}

std::string WebhookReceiver::url(std::string_view path) const {
  return server_.url() + std::string(path);
}

std::vector<WebhookDelivery> WebhookReceiver::deliveries() const {
  std::vector<WebhookDelivery> out;
  for (const RecordedRequest& r : server_.requests()) out.push_back(AsDelivery(r));
  return out;
}

bool WebhookReceiver::WaitUntil(const std::function<bool(const std::vector<WebhookDelivery>&)>& done,
                                std::chrono::milliseconds timeout) {
  return server_.WaitUntil(
      [&](const std::vector<RecordedRequest>& requests) {
        std::vector<WebhookDelivery> ds;
        ds.reserve(requests.size());
        for (const RecordedRequest& r : requests) ds.push_back(AsDelivery(r));
        return done(ds);
      },
      timeout);
}

bool WebhookReceiver::WaitForDeliveries(size_t n, std::chrono::milliseconds timeout) {
  return server_.WaitUntil([n](const std::vector<RecordedRequest>& r) { return r.size() >= n; },
                           timeout);
}

std::string WebhookSignature(std::string_view id, std::string_view timestamp, std::string_view body,
                             std::string_view secret) {
  const std::string key = SecretKey(secret);
  if (key.empty()) return "";
  std::string signed_text;
  signed_text.append(id).append(".").append(timestamp).append(".").append(body);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(), mac, &mac_len);
  return "v1," + base::EncodeBase64(std::string_view(reinterpret_cast<const char*>(mac), mac_len),
                                    base::Base64::Standard);
}

std::string CheckSignature(const WebhookDelivery& d, std::string_view secret) {
  const std::string want = WebhookSignature(d.id, d.timestamp, d.request.body, secret);
  if (want.empty()) return "the secret is not whsec_<base64>";
  if (d.id.empty() || d.timestamp.empty() || d.signature.empty()) {
    return "a webhook-id, webhook-timestamp or webhook-signature header is missing";
  }
  // The header may carry several space-separated signatures; one must match.
  std::istringstream in(d.signature);
  for (std::string one; in >> one;) {
    if (one == want) return "";
  }
  return "webhook-signature " + d.signature + " is not " + want;
}

std::string StandardWebhooksMissing() {
  if (FindProgram("node").empty()) return "no node program (scripts/deps --npm)";
  if (::access(QL_NPM_MODULES "/standardwebhooks/package.json", R_OK) != 0) {
    return "standardwebhooks is not installed in " QL_NPM_MODULES " (scripts/npm-tools)";
  }
  return "";
}

std::vector<std::string> VerifyWithStandardWebhooks(const std::vector<WebhookDelivery>& deliveries,
                                                    std::string_view secret) {
  if (std::string missing = StandardWebhooksMissing(); !missing.empty()) {
    return {"verifier: " + missing};
  }
  std::string lines;
  for (const WebhookDelivery& d : deliveries) {
    json::Writer w;
    w.BeginObject().Key("secret").String(secret).Key("headers").BeginObject();
    for (const auto& [name, value] : d.request.headers) w.Key(name).String(value);
    w.EndObject().Key("body").String(d.request.body).EndObject();
    lines += std::move(w).Finish().value_or("{}") + "\n";
  }
  return RunNodeVerdicts(QL_WEBHOOK_VERIFIER, {}, lines, deliveries.size(), "verifier");
}

}  // namespace testing_support
