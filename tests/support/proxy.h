#pragma once

// A small forwarding proxy on 127.0.0.1 for tests: absolute-form HTTP requests are
// forwarded, CONNECT requests are tunnelled. It knows only the made-up host names it is
// given and maps each to a loopback port, so proxied traffic never leaves the machine;
// any other destination gets 502.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/net.h"

namespace testing_support {

class ForwardProxy {
 public:
  struct Seen {
    std::string method;  // "GET", "POST" or "CONNECT"
    std::string target;  // the absolute URL, or "host:port" for CONNECT
    std::vector<std::pair<std::string, std::string>> headers;  // as received
  };

  // `hosts` maps a host name (as clients write it) to a port on 127.0.0.1.
  explicit ForwardProxy(std::map<std::string, int> hosts);
  ~ForwardProxy();

  int port() const;
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // "127.0.0.1:<port>", the scheme-less form of the address
  std::string address() const;
  // Every request the proxy received, in order of arrival.
  std::vector<Seen> seen() const;

 private:
  void Serve(Conn& client);
  int Resolve(const std::string& host) const;

  std::map<std::string, int> hosts_;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
  std::unique_ptr<LoopbackListener> listener_;
};

}  // namespace testing_support
