#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quaylock::config {

// The one configuration record of a run: API key, API base URL, optional webhook URL.
// An empty text means "not set".
struct Config {
  std::string APIKey;
  std::string APIURL;
  std::string WebhookURL;

  // Succeeds when both required values are set; otherwise names the missing ones.
  base::Result<> Validate() const;
  // The API key through maskString.
  std::string MaskAPIKey() const;
  // "Config{APIKey: <masked>, APIURL: <url>, WebhookURL: <url>}".
  std::string String() const;
};

// Copies each non-empty field of `layer` over `cfg`: how every source overrides the one below
// it, so that an empty value never clears a lower one.
void Overlay(Config& cfg, const Config& layer);

// Merges file, environment and `overrides` (the command line's layer; lowest first) and
// validates the result. A missing file is tolerated only at the default path.
base::Result<Config> LoadConfig(std::string_view configPath, const Config* overrides);

// "env.config.json": the default file name joined to "." and cleaned.
std::string defaultConfigPath();

// Reads `path` and decodes it into `cfg`. Read errors come back unchanged (the detail
// `ReadError` tells a missing file); decode errors as "failed to parse config file: ...".
base::Result<> loadFromFile(const std::string& path, Config& cfg);

// Applies the non-empty DELIVERY_* environment variables.
void loadFromEnv(Config& cfg);

// Detail attached to file read errors.
struct ReadError {
  int err_no = 0;  // the errno of the failed open or read; 0 when not an OS error
};

// Lexical path cleaning, with Unix or Windows separator rules.
std::string CleanPath(std::string_view path);
std::string CleanPathUnix(std::string_view path);
std::string CleanPathWindows(std::string_view path);

}  // namespace quaylock::config
