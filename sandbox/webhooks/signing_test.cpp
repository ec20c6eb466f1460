#include "sandbox/webhooks/signing.h"

#include <gtest/gtest.h>

namespace quaylock::sandbox {
namespace {

TEST(WebhookSigning, MatchesThePublishedExample) {
  // The wire format's own worked example: its secret, id, timestamp and body.
  base::Result<std::string> key = ParseWebhookSecret("whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(WebhookSignature(*key, "msg_p5jXN8AQM9LWM0D4loKWxJek", 1614265330,
                             R"({"test": 2432232314})"),
            "v1,g0hM9SsE+OTPJTGt/tmIKtSyZlE3uFJELVlNIOLJ1OE=");
}

TEST(WebhookSigning, SecretsOutsideTheFormAreRefused) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw", "starts with whsec_"},
      {"whsec_not*base64", "not base64"},
      {"whsec_c2hvcnQ=", "24 to 64 bytes"},  // 5 bytes
      {"whsec_QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB",
       "24 to 64 bytes"},  // 66 bytes
  };
  for (const auto& c : cases) {
    base::Result<std::string> key = ParseWebhookSecret(c.text);
    ASSERT_FALSE(key) << c.text;
    EXPECT_NE(key.error().message().find(c.why), std::string::npos) << key.error().message();
  }
}

TEST(WebhookSigning, AMadeSecretReadsBackAndDiffersEachTime) {
  const std::string a = NewWebhookSecret(), b = NewWebhookSecret();
  EXPECT_NE(a, b);
  base::Result<std::string> key = ParseWebhookSecret(a);
  ASSERT_TRUE(key) << a;
  EXPECT_EQ(WebhookSecretText(*key), a);
}

}  // namespace
}  // namespace quaylock::sandbox
