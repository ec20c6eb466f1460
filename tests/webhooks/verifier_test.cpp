// The two signature checks that the delivery tests rely on, against deliveries signed here:
// both must accept a right signature and refuse each way of getting one wrong, or a delivery
// test that "verified" every signature would prove nothing.

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/base64.h"
#include "support/webhook_receiver.h"

namespace {

using testing_support::CheckSignature;
using testing_support::StandardWebhooksMissing;
using testing_support::VerifyWithStandardWebhooks;
using testing_support::WebhookDelivery;
using testing_support::WebhookSignature;

// 32 bytes each, as a receiver's settings would hold them.
const std::string kSecret = "whsec_" + base::EncodeBase64("0123456789abcdef0123456789abcdef", base::Base64::Standard);
const std::string kOtherSecret = "whsec_" + base::EncodeBase64("fedcba9876543210fedcba9876543210", base::Base64::Standard);

// A delivery as the sandbox would send it, signed with `secret`.
WebhookDelivery Signed(const std::string& id, const std::string& body, const std::string& secret) {
  WebhookDelivery d;
  d.id = id;
  d.timestamp = std::to_string(std::time(nullptr));
  d.signature = WebhookSignature(d.id, d.timestamp, body, secret);
  d.request.body = body;
  d.request.headers = {{"Content-Type", "application/json"}, {"webhook-id", d.id},
                       {"webhook-timestamp", d.timestamp}, {"webhook-signature", d.signature}};
  return d;
}

TEST(WebhookVerifiers, AcceptTheRightSignatureAndRefuseEveryWrongOne) {
  const std::string body = R"({"type":"reservation.created","timestamp":"2030-01-01T00:00:00Z","data":{"n":"é"}})";
  WebhookDelivery good = Signed("msg_0123456789abcdef0123456789abcdef", body, kSecret);
  WebhookDelivery other_key = Signed(good.id, body, kOtherSecret);
  WebhookDelivery tampered = good;
  tampered.request.body = R"({"type":"reservation.created","timestamp":"2030-01-01T00:00:00Z","data":{"n":"e"}})";
  WebhookDelivery other_id = good;
  other_id.id = "msg_ffffffffffffffffffffffffffffffff";
  for (auto& [k, v] : other_id.request.headers) {
    if (k == "webhook-id") v = other_id.id;
  }
  // A second, space-separated signature beside the right one still verifies.
  WebhookDelivery two = good;
  two.signature = "v1,AAAA " + good.signature;
  for (auto& [k, v] : two.request.headers) {
    if (k == "webhook-signature") v = two.signature;
  }

  EXPECT_EQ(CheckSignature(good, kSecret), "");
  EXPECT_EQ(CheckSignature(two, kSecret), "");
  for (const WebhookDelivery* bad : {&other_key, &tampered, &other_id}) {
    EXPECT_NE(CheckSignature(*bad, kSecret), "") << bad->request.body;
  }

  // Without the package every delivery test fails too: scripts/npm-tools installs it.
  ASSERT_EQ(StandardWebhooksMissing(), "");
  const std::vector<std::string> verdicts =
      VerifyWithStandardWebhooks({good, two, other_key, tampered, other_id}, kSecret);
  ASSERT_EQ(verdicts.size(), 5u) << verdicts[0];
  EXPECT_EQ(verdicts[0], "");
  EXPECT_EQ(verdicts[1], "");
  for (size_t i = 2; i < 5; ++i) EXPECT_NE(verdicts[i], "") << i;
}

}  // namespace
