#pragma once

// A real forward proxy (tinyproxy) on 127.0.0.1 for end-to-end proxy tests. quaylock never
// proxies loopback hosts, so tests address made-up host names; the proxy resolves them to
// 127.0.0.1 through a private /etc/hosts, bind-mounted in a mount namespace of its own, so
// no lookup leaves the machine and the system's files stay untouched. Needs root (for the
// namespace). Configuration, log and that hosts file live in a temporary folder; the proxy
// runs in the foreground as a child of the test and the destructor stops it.

#include <string>
#include <vector>

#include "support/process.h"

namespace testing_support {

class Tinyproxy {
 public:
  // A proxy that resolves each of `names` to 127.0.0.1. A refusing one admits no client:
  // it answers every request, CONNECT included, with 403 and the text `kRefusal`.
  Tinyproxy(const std::vector<std::string>& names, bool refusing = false);
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  static constexpr const char* kRefusal = "refused by the test proxy";

  // Empty when the proxy runs; otherwise why it does not.
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // The proxy's log so far: one "Request" line per request it received.
  std::string log() const;

 private:
  bool Start(const std::vector<std::string>& names, bool refusing);

  std::string dir_;
  std::string error_;
  int port_ = 0;
  BackgroundServer server_;
};

}  // namespace testing_support
