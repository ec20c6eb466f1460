#pragma once

// The client over its real libcurl transport against a scripted loopback server, shared by
// the transport's unit tests (src/client/) and the end-to-end ones that put nginx in front
// (tests/). Header only: it needs the client library, which the test support does not link.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "support/scoped_env.h"
#include "support/scripted_server.h"

namespace testing_support {

// A client configuration with a few settings changed.
inline quaylock::client::Settings With(
    const std::function<void(quaylock::client::Settings&)>& change) {
  quaylock::client::Settings c;
  change(c);
  return c;
}

inline constexpr const char* kKey = "sk_live_SECRET_0123456789";
inline constexpr const char* kMaskedKey = "sk_*******************789";

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whatever the machine sets must not steer these tests.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                             "no_proxy", "ALL_PROXY", "all_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      env.Unset(name);
    }
  }

  // A client for `base` that writes its diagnostics to `err` and records its backoff waits.
  std::unique_ptr<quaylock::client::Client> Make(const std::string& base,
                                                 quaylock::client::Settings c = {}) {
    c.BaseURL = base;
    if (c.APIKey.empty()) c.APIKey = kKey;
    quaylock::client::Services s;
    s.diagnostics = &err;
    s.sleep = [this](std::chrono::nanoseconds d) { sleeps.push_back(d); };
    auto client = quaylock::client::NewClient(std::move(c), std::move(s));
    EXPECT_TRUE(client) << client.error().message();
    return client ? std::move(*client) : nullptr;
  }

  ScopedEnv env;
  ScriptedServer api;
  ::base::StringOutput err;
  std::vector<std::chrono::nanoseconds> sleeps;
};

}  // namespace testing_support
