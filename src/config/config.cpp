/*
 * Builds the run's configuration from layers. LoadConfig fills a Config from the file, lays the
 * environment and then the command line's values over it through Overlay, and validates the merged
 * result, so a required value may come from whichever layer has it.
 */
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

void Overlay(Config& cfg, const Config& layer) {
  // A field added to Config must be listed here too, or its environment and flag values are not
  // merged.
  for (std::string Config::*field : {&Config::APIKey, &Config::APIURL, &Config::WebhookURL}) {
    if (!(layer.*field).empty()) cfg.*field = layer.*field;
  }
}

void loadFromEnv(Config& cfg) {
  auto read = [](const char* name) {
    // An unset variable becomes an empty string, which Overlay skips.
    const char* value = platform::Getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  Overlay(cfg, Config{read("DELIVERY_API_KEY"), read("DELIVERY_API_URL"), read("DELIVERY_WEBHOOK_URL")});
}

base::Result<Config> LoadConfig(std::string_view configPath, const Config* overrides) {
  Config cfg;
  std::string path(configPath);
  if (auto loaded = loadFromFile(path, cfg); !loaded) {
    const ReadError* read = loaded.error().Find<ReadError>();
    // Comparing cleaned paths lets "sub/../env.config.json" count as the default. Decode errors
    // carry no ENOENT, so a default file that exists must parse.
    bool tolerated = read != nullptr && read->err_no == ENOENT && CleanPath(path) == defaultConfigPath();
    if (!tolerated) return base::FailWrap("failed to load config file", std::move(loaded).error());
    // Starts the upper layers from an empty record, whatever the failed load did to cfg.
    cfg = Config{};
  }
  loadFromEnv(cfg);
  if (overrides != nullptr) Overlay(cfg, *overrides);
  QL_TRY_VOID(cfg.Validate());
  return cfg;
}

}  // namespace quaylock::config
