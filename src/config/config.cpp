#include "config/config.h"

#include "base/mask.h"
#include "json/json.h"
#include "platform/platform.h"

namespace quaylock::config {

base::Result<> Config::Validate() const {
  std::string missing;
  if (APIKey.empty()) missing = "api_key";
  if (APIURL.empty()) missing += missing.empty() ? "api_url" : ", api_url";
  if (!missing.empty()) return base::Fail("missing required configuration fields: " + missing);
  return {};
}

std::string Config::MaskAPIKey() const { return base::maskString(APIKey); }

std::string Config::String() const {
  return "Config{APIKey: " + MaskAPIKey() + ", APIURL: " + APIURL + ", WebhookURL: " + WebhookURL + "}";
}

std::string defaultConfigPath() { return CleanPath("./env.config.json"); }

void loadFromEnv(Config& cfg) {
  struct Var {
    const char* name;
    std::string Config::*field;
  };
  static constexpr Var kVars[] = {{"DELIVERY_API_KEY", &Config::APIKey},
                                  {"DELIVERY_API_URL", &Config::APIURL},
                                  {"DELIVERY_WEBHOOK_URL", &Config::WebhookURL}};
  for (const Var& v : kVars) {
    const char* value = platform::Getenv(v.name);
    if (value != nullptr && *value != '\0') cfg.*v.field = value;
  }
}

base::Result<Config> LoadConfig(std::string_view configPath, const Overrides* overrides) {
  Config cfg;
  std::string path(configPath);
  if (auto loaded = loadFromFile(path, cfg); !loaded) {
    const ReadError* read = loaded.error().Find<ReadError>();
    bool tolerated = read != nullptr && read->err_no == ENOENT && CleanPath(path) == defaultConfigPath();
    if (!tolerated) return base::FailWrap("failed to load config file", std::move(loaded).error());
    cfg = Config{};
  }
  loadFromEnv(cfg);
  if (overrides != nullptr) {
    static constexpr std::pair<const char*, std::string Config::*> kKeys[] = {
        {"api_key", &Config::APIKey}, {"api_url", &Config::APIURL}, {"webhook_url", &Config::WebhookURL}};
    for (const auto& [key, field] : kKeys) {
      auto it = overrides->find(key);
      if (it != overrides->end() && !it->second.empty()) cfg.*field = it->second;
    }
  }
  QL_TRY_VOID(cfg.Validate());
  return cfg;
}

}  // namespace quaylock::config
