#pragma once

// The platforms' API keys: a fresh one when none is given, and how the data file keeps them,
// never in the clear. A key is kept as a SHA-256 digest over the file's own random salt and the
// key (so the same key gives another digest in another file, and a list of likely keys cannot
// be digested once for every file), beside its masked form, which is all the console needs of
// a key it was not given.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quaylock::sandbox {

inline constexpr std::string_view kKeyDigestPrefix = "sha256:";

// A fresh random API key from the system's random source.
std::string GenerateApiKey();

// A new file's salt: 16 random bytes in hexadecimal.
base::Result<std::string> NewKeySalt();
// Whether `salt` is of the form NewKeySalt makes.
bool IsKeySalt(std::string_view salt);
// "sha256:" and the hexadecimal SHA-256 of the salt's text followed by the key.
std::string KeyDigest(std::string_view salt, std::string_view key);

// A record's platform as a row holds it: empty for the examples' reservation, which has none.
struct StoredPlatform {
  std::string digest;
  std::string label;  // the masked key
};

// The translation between the keys given at this start and the rows.
class PlatformKeys {
 public:
  PlatformKeys() = default;
  PlatformKeys(std::string salt, const std::vector<std::string>& keys);

  // The row of a record's platform. A record with a label is one whose key was not given
  // at this start: its platform is already the digest.
  StoredPlatform ToRow(std::string_view platform, std::string_view label) const;
  // The record's platform and label: the given key whose digest the row holds, without a
  // label; or, when no given key has it, the digest itself (which is no given key, so no
  // request acts for it) and the kept label.
  void FromRow(StoredPlatform row, std::string& platform, std::string& label) const;

 private:
  std::string salt_;
  std::map<std::string, std::string, std::less<>> digest_of_;  // given key -> digest
  std::map<std::string, std::string, std::less<>> key_of_;     // digest -> given key
};

}  // namespace quaylock::sandbox
