// Loads arbitrary bytes as the configuration file, under a command-line layer that the first
// byte chooses. No crash; a load fails with one of the loader's own messages or yields a
// record with both required fields, in which each value the layer gives wins, and whose
// masked key keeps the key's length and hides its middle.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.h"
#include "fuzz/check.h"
#include "fuzz/scratch.h"
#include "json/json.h"

namespace {
std::string path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  path = MakeScratchDir() + "/config.json";
  for (const char* name : {"DELIVERY_API_KEY", "DELIVERY_API_URL", "DELIVERY_WEBHOOK_URL"}) {
    unsetenv(name);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(::write(fd, data, size) == static_cast<ssize_t>(size));
  ::close(fd);

  // Bit 0: an API key flag, bit 1: an API URL flag, bit 2: an empty webhook flag (never clears).
  const uint8_t pick = size > 0 ? data[0] : 0;
  quaylock::config::Config layer;
  if (pick & 1) layer.APIKey = "flag-key-1234";
  if (pick & 2) layer.APIURL = "http://flag.example";
  if (pick & 4) layer.WebhookURL = "";
  auto loaded = quaylock::config::LoadConfig(path, &layer);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!loaded) {
    const std::string& m = loaded.error().message();
    const bool parse = m.starts_with("failed to load config file: failed to parse config file: ");
    const bool missing = m.starts_with("missing required configuration fields: ");
    FUZZ_CHECK(parse || missing);
    if ((pick & 3) == 3) FUZZ_CHECK(!missing);
    // Text that is not one JSON value can never load.
    if (!json::Validate(text)) FUZZ_CHECK(parse);
    return 0;
  }
  FUZZ_CHECK(json::Validate(text).has_value());
  FUZZ_CHECK(!loaded->APIKey.empty() && !loaded->APIURL.empty());
  if (pick & 1) FUZZ_CHECK(loaded->APIKey == layer.APIKey);
  if (pick & 2) FUZZ_CHECK(loaded->APIURL == layer.APIURL);
  const std::string masked = loaded->MaskAPIKey();
  const std::string& key = loaded->APIKey;
  FUZZ_CHECK(masked.size() == key.size());
  if (key.size() > 6) {
    // The key's own last bytes may be asterisks too, so the middle is compared whole.
    FUZZ_CHECK(masked == key.substr(0, 3) + std::string(key.size() - 6, '*') + key.substr(key.size() - 3));
  } else {
    FUZZ_CHECK(masked.find_first_not_of('*') == std::string::npos);
  }
  return 0;
}
