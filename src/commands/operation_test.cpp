/*
 * Checks the settings that NewClientFromConfig hands to the client and the escaping done by
 * PathSegment.
 */
#include "commands/operation.h"

#include <gtest/gtest.h>

namespace quaylock::commands {
namespace {

TEST(NewClientFromConfigTest, TheProgramsSettings) {
  config::Config cfg;
  cfg.APIKey = "k";
  cfg.APIURL = "https://api.example";
  cfg.WebhookURL = "https://hook.example";
  // Trace and dump get different values, so mixing up the two adjacent bool arguments would fail
  // the checks below.
  auto program = NewClientFromConfig(cfg, "v1.0.6", "abc1234", true, false);
  ASSERT_TRUE(program) << program.error().message();
  const client::Settings& got = (*program)->settings();
  EXPECT_EQ(got.BaseURL, "https://api.example");
  EXPECT_EQ(got.APIKey, "k");
  EXPECT_EQ(got.WebhookURL, "https://hook.example");
  EXPECT_EQ(got.UserAgent, "quaylock v1.0.6/abc1234");
  EXPECT_EQ(got.MaxRetries, 3);
  EXPECT_EQ(got.Timeout, std::chrono::seconds(30));
  EXPECT_TRUE(got.Trace);
  EXPECT_FALSE(got.Dump);
  EXPECT_NE(got.HTTPClient, nullptr);  // the libcurl transport
}

TEST(PathSegmentTest, EscapesAllButUnreservedBytes) {
  EXPECT_EQ(PathSegment("res-1_2.3~"), "res-1_2.3~");
  EXPECT_EQ(PathSegment("a/b c?%"), "a%2Fb%20c%3F%25");
  // Escaping works on bytes, not characters: this one character is two bytes in UTF-8 and becomes
  // two escapes.
  EXPECT_EQ(PathSegment("\xc3\xa9"), "%C3%A9");
}

}  // namespace
}  // namespace quaylock::commands
