#include "sandbox/store/key_digest.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>

#include "base/hex.h"
#include "base/mask.h"
#include "platform/platform.h"

namespace quaylock::sandbox {
namespace {

constexpr size_t kSaltBytes = 16;

}  // namespace

base::Result<std::string> NewKeySalt() {
  unsigned char bytes[kSaltBytes];
  // No fallback: a guessable salt would defeat its purpose.
  if (platform::RandomBytes(bytes, sizeof bytes) != 0) {
    return base::Fail("no random bytes for the file's key salt");
  }
  std::string salt;
  base::AppendHexBytes(salt, bytes, sizeof bytes);
  return salt;
}

bool IsKeySalt(std::string_view salt) {
  if (salt.size() != 2 * kSaltBytes) return false;
  for (char c : salt) {
    if (!base::IsHexDigit(c)) return false;
  }
  return true;
}

std::string KeyDigest(std::string_view salt, std::string_view key) {
  std::string input;
  input.reserve(salt.size() + key.size());
  input.append(salt).append(key);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // SHA-256 cannot fail short of memory running out, which nothing here survives anyway.
  if (EVP_Digest(input.data(), input.size(), md, &n, EVP_sha256(), nullptr) != 1) std::abort();
  std::string out(kKeyDigestPrefix);
  base::AppendHexBytes(out, md, n);
  return out;
}

PlatformKeys::PlatformKeys(std::string salt, const std::vector<std::string>& keys)
    : salt_(std::move(salt)) {
  for (const std::string& k : keys) {
    std::string d = KeyDigest(salt_, k);
    key_of_.emplace(d, k);
    digest_of_.emplace(k, std::move(d));
  }
}

StoredPlatform PlatformKeys::ToRow(std::string_view platform, std::string_view label) const {
  if (platform.empty()) return {};
  if (!label.empty()) return {std::string(platform), std::string(label)};
  // Every key a request can act for was given at this start, so this is a look-up; the
  // digest is made here only for a store used without them.
  auto it = digest_of_.find(platform);
  return {it != digest_of_.end() ? it->second : KeyDigest(salt_, platform),
          base::maskString(platform)};
}

void PlatformKeys::FromRow(StoredPlatform row, std::string& platform, std::string& label) const {
  auto it = key_of_.find(row.digest);
  if (row.digest.empty() || it != key_of_.end()) {
    platform = row.digest.empty() ? std::string() : it->second;
    label.clear();
    return;
  }
  platform = std::move(row.digest);
  // Never empty: an empty label is what marks a record whose key is known.
  label = row.label.empty() ? std::string("******") : std::move(row.label);
}

std::string GenerateApiKey() {
  unsigned char bytes[16];
  if (platform::RandomBytes(bytes, sizeof bytes) != 0) {
    // No random source: a key from the clock still keeps strangers guessing a little, and
    // the sandbox serves loopback only by default.
    uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned char& b : bytes)
      b = static_cast<unsigned char>((t = t * 6364136223846793005ULL + 1) >> 56);
  }
  std::string key = "sbx_";
  base::AppendHexBytes(key, bytes, sizeof bytes);
  return key;
}

}  // namespace quaylock::sandbox
