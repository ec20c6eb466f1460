/*
 * Tests path cleaning, the Config methods and LoadConfig. The first two are checked by plain calls
 * against expected text. The LoadConfigTest cases use real files in a scratch working directory
 * and DELIVERY_* variables, which are process-wide state that the fixture prepares and cleans up.
 * Messages are compared as exact text or as prefixes, so rewording an error in the loader breaks
 * these tests.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/process.h"

namespace quaylock::config {
namespace {

using testing_support::MakeTempDir;
using testing_support::WriteFile;

// Runs each input through both rule sets, whatever the platform. A backslash separates elements
// only under Windows rules, so ".\env.config.json" stays whole under Unix rules, where "C:" is an
// ordinary element too.
TEST(CleanPath, UnixAndWindowsRules) {
  struct Case {
    const char* in;
    const char* unix_out;
    const char* windows_out;
  };
  const Case cases[] = {
      {"./env.config.json", "env.config.json", "env.config.json"},
      {"env.config.json", "env.config.json", "env.config.json"},
      {".\\env.config.json", ".\\env.config.json", "env.config.json"},
      {"", ".", "."},
      {".", ".", "."},
      {"a//b/./c/..", "a/b", "a\\b"},
      {"a/../..", "..", ".."},
      {"../a/../../b", "../../b", "..\\..\\b"},
      {"/../a", "/a", "\\a"},
      {"/", "/", "\\"},
      {"dir/../env.config.json", "env.config.json", "env.config.json"},
      {"C:/x/../y", "C:/y", "C:\\y"},
      {"C:", "C:", "C:."},
      {"\\\\host\\share\\a\\..\\b", "\\\\host\\share\\a\\..\\b", "\\\\host\\share\\b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanPathUnix(c.in), c.unix_out) << c.in;
    EXPECT_EQ(CleanPathWindows(c.in), c.windows_out) << c.in;
  }
  // Holds on either platform, since the cleaned name contains no separator.
  EXPECT_EQ(defaultConfigPath(), "env.config.json");
}

TEST(Config, ValidateAndString) {
  EXPECT_EQ(Config{}.Validate().error().message(), "missing required configuration fields: api_key, api_url");
  EXPECT_EQ((Config{"k", "", ""}).Validate().error().message(), "missing required configuration fields: api_url");
  EXPECT_EQ((Config{"", "u", ""}).Validate().error().message(), "missing required configuration fields: api_key");
  // The webhook URL is optional, so leaving it empty still validates.
  EXPECT_TRUE((Config{"k", "u", ""}).Validate());
  // The ten-character key shows its first three and last three characters around four asterisks.
  EXPECT_EQ((Config{"secret-key", "http://x", ""}).String(), "Config{APIKey: sec****key, APIURL: http://x, WebhookURL: }");
}

// Runs LoadConfig inside a scratch working directory with a controlled environment.
class LoadConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a null buffer getcwd allocates the string itself, so TearDown has to free it.
    old_cwd_ = ::getcwd(nullptr, 0);
    dir_ = MakeTempDir();
    // The tests pass relative paths, the default one included, which resolve against this
    // directory.
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    // Values inherited from the shell would otherwise override what a test puts in its file.
    for (const char* v : {"DELIVERY_API_KEY", "DELIVERY_API_URL", "DELIVERY_WEBHOOK_URL"}) ::unsetenv(v);
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(old_cwd_), 0);
    std::free(old_cwd_);
    // Variables set by one test would otherwise reach the next one in the same process.
    for (const char* v : {"DELIVERY_API_KEY", "DELIVERY_API_URL", "DELIVERY_WEBHOOK_URL"}) ::unsetenv(v);
  }
  char* old_cwd_ = nullptr;
  std::string dir_;
};

TEST_F(LoadConfigTest, MissingDefaultFileIsToleratedOnlyAtTheDefaultPath) {
  // Supplies both required values, so a tolerated missing file ends in success and not in a
  // validation error.
  const Config ov{.APIKey = "key1234", .APIURL = "http://api", .WebhookURL = ""};
  // The three spellings clean to "env.config.json". The directory "sub" does not exist, and the
  // comparison does not need it, being textual.
  for (const char* p : {"./env.config.json", "env.config.json", "sub/../env.config.json"}) {
    auto cfg = LoadConfig(p, &ov);
    ASSERT_TRUE(cfg) << p << ": " << cfg.error().message();
    EXPECT_EQ(cfg->APIKey, "key1234");
  }
  // The overrides are the same as above, so the path alone makes this call fail.
  auto other = LoadConfig("other.json", &ov);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "failed to load config file: open other.json: no such file or directory");
}

TEST_F(LoadConfigTest, DefaultFileThatExistsMustParse) {
  const Config ov{.APIKey = "key1234", .APIURL = "http://api", .WebhookURL = ""};
  struct Case {
    const char* content;
    const char* error_prefix;  // empty: success
  };
  // An empty file is an error, unlike a missing one. A byte order mark, trailing text, a
  // non-object or a wrongly typed member fails as well, while a top-level null or a null member
  // leaves the fields unset for the overrides to fill.
  const Case cases[] = {
      {"", "failed to load config file: failed to parse config file: unexpected end of JSON input"},
      {"not json", "failed to load config file: failed to parse config file: "},
      {"\xEF\xBB\xBF{}", "failed to load config file: failed to parse config file: "},
      {"{} x", "failed to load config file: failed to parse config file: "},
      {"[]", "failed to load config file: failed to parse config file: "},
      {"{\"api_key\": 5}", "failed to load config file: failed to parse config file: "},
      {"null", ""},
      {"{}", ""},
      {"{\"api_key\": null}", ""},
  };
  for (const Case& c : cases) {
    WriteFile(dir_ + "/env.config.json", c.content);
    auto cfg = LoadConfig("./env.config.json", &ov);
    if (*c.error_prefix == '\0') {
      EXPECT_TRUE(cfg) << c.content;
    } else {
      ASSERT_FALSE(cfg) << c.content;
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // check.
      EXPECT_EQ(cfg.error().message().rfind(c.error_prefix, 0), 0u) << cfg.error().message();
    }
  }
}

// "API_URL" matches api_url regardless of case, but "APIKey" lacks the underscore and is ignored
// like the other unknown members. Of the two api_key members the later one wins, giving "filekey".
TEST_F(LoadConfigTest, FileMembersMatchCaseInsensitivelyAndIgnoreOthers) {
  WriteFile(dir_ + "/c.json",
            R"({"API_URL": "http://upper", "APIKey": "ignored", "api_key": "first", "api_key": "filekey",
                "extra": [1, {"x": true}], "webhook_url": "http://hook"})");
  auto cfg = LoadConfig("c.json", nullptr);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->APIURL, "http://upper");
  EXPECT_EQ(cfg->APIKey, "filekey");
  EXPECT_EQ(cfg->WebhookURL, "http://hook");
}

TEST_F(LoadConfigTest, PrecedenceFileThenEnvThenOverridesAndEmptyNeverClears) {
  WriteFile(dir_ + "/c.json", R"({"api_key": "filekey", "api_url": "http://file", "webhook_url": "http://fhook"})");
  ::setenv("DELIVERY_API_KEY", "", 1);
  ::setenv("DELIVERY_API_URL", "http://env", 1);
  // The key variable is set but empty, so "filekey" survives; the URL from the environment
  // replaces the file's, and the webhook URL, whose variable is unset, keeps the file's value.
  auto cfg = LoadConfig("c.json", nullptr);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->APIKey, "filekey");
  EXPECT_EQ(cfg->APIURL, "http://env");
  EXPECT_EQ(cfg->WebhookURL, "http://fhook");

  ::setenv("DELIVERY_API_KEY", "envkey", 1);
  const Config ov{.APIKey = "", .APIURL = "http://flag", .WebhookURL = ""};
  cfg = LoadConfig("c.json", &ov);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->APIKey, "envkey");
  EXPECT_EQ(cfg->APIURL, "http://flag");
}

// The missing file is tolerated at the default path, so the failure comes from Validate, and its
// message carries no "failed to load config file" prefix.
TEST_F(LoadConfigTest, ValidationErrorIsNotWrapped) {
  auto cfg = LoadConfig("./env.config.json", nullptr);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message(), "missing required configuration fields: api_key, api_url");
}

TEST_F(LoadConfigTest, UnreadableFilesNameThePath) {
  // A directory stands at the default path. Reading it fails with an error other than ENOENT, so
  // the tolerance for a missing default file does not apply.
  ASSERT_EQ(::mkdir((dir_ + "/env.config.json").c_str(), 0700), 0);
  auto dir_cfg = LoadConfig("./env.config.json", nullptr);
  ASSERT_FALSE(dir_cfg);
  EXPECT_EQ(dir_cfg.error().message(), "failed to load config file: read ./env.config.json: is a directory");

  // 17 << 20 is 17,825,792 bytes, or 17 MiB, of spaces. The expected message is a read error about
  // size, not the parse error that blank content would give.
  std::string big(17 << 20, ' ');
  WriteFile(dir_ + "/big.json", big);
  auto big_cfg = LoadConfig("big.json", nullptr);
  ASSERT_FALSE(big_cfg);
  EXPECT_EQ(big_cfg.error().message(), "failed to load config file: read big.json: file too large");
}

}  // namespace
}  // namespace quaylock::config
