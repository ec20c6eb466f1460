/*
 * Loads a JSON config file over the settings the caller already holds. The bytes are read under a
 * size cap and decoded into a copy, which replaces the caller's record once decoding has
 * succeeded. A failed read and a failed parse both come back as errors.
 */
#include "base/errno_text.h"
#include "config/config.h"
#include "json/json.h"
#include "platform/platform.h"

namespace quaylock::config {
namespace {

// A configuration file is a few hundred bytes; anything this large is a mistake, not a config.
constexpr size_t kMaxConfigBytes = 16 << 20;

base::Result<std::string> ReadWholeFile(const std::string& path) {
  platform::FileContent f = platform::ReadWholeFile(path, kMaxConfigBytes);
  if (f.failed_op == nullptr) return std::move(f.data);
  std::string text = std::string(f.failed_op) + " " + path + ": " +
                     (f.err_no != 0 ? base::ErrnoText(f.err_no) : "file too large");
  return base::Fail(base::Error::WithDetail(std::move(text), ReadError{f.err_no}));
}

}  // namespace

base::Result<> loadFromFile(const std::string& path, Config& cfg) {
  std::string data = QL_TRY(ReadWholeFile(path));
  // Starting from cfg means that keys absent from the file, or null in it, keep their current
  // values.
  Config decoded = cfg;
  json::Fields fields("Config");
  fields.String("api_key", &decoded.APIKey)
      .String("api_url", &decoded.APIURL)
      .String("webhook_url", &decoded.WebhookURL);
  if (auto r = json::Decode(data, fields); !r) {
    return base::FailWrap("failed to parse config file", std::move(r).error());
  }
  cfg = std::move(decoded);
  return {};
}

}  // namespace quaylock::config
