#include "support/proxy.h"

#include <unistd.h>

#include <cstdlib>

#include "base/ascii.h"

namespace testing_support {
namespace {

// Splits "host:port" or "[v6]:port"; the host comes back without brackets.
std::string HostOf(const std::string& authority) {
  if (!authority.empty() && authority[0] == '[') {
    return authority.substr(1, authority.find(']') - 1);
  }
  return authority.substr(0, authority.find(':'));
}

// An owned outgoing socket.
struct Upstream {
  int fd = -1;
  ~Upstream() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

ForwardProxy::ForwardProxy(std::map<std::string, int> hosts) : hosts_(std::move(hosts)) {
  listener_ = std::make_unique<LoopbackListener>([this](Conn& c) { Serve(c); });
}

ForwardProxy::~ForwardProxy() { listener_->Stop(); }

int ForwardProxy::port() const { return listener_->port(); }

std::string ForwardProxy::url() const { return "http://" + address(); }

std::string ForwardProxy::address() const { return "127.0.0.1:" + std::to_string(port()); }

std::vector<ForwardProxy::Seen> ForwardProxy::seen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

int ForwardProxy::Resolve(const std::string& host) const {
  auto it = hosts_.find(base::LowerASCII(host));
  return it == hosts_.end() ? -1 : it->second;
}

void ForwardProxy::Serve(Conn& client) {
  std::string buf;
  auto head = client.ReadHead(buf);
  if (!head) return;

  std::string_view text = *head;
  size_t eol = text.find("\r\n");
  std::string line(text.substr(0, eol));
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return;
  Seen seen;
  seen.method = line.substr(0, sp1);
  seen.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string version = line.substr(sp2 + 1);

  // Header lines, kept for the record and for forwarding.
  std::string forwarded_headers;
  size_t content_length = 0;
  std::string_view rest = text.substr(eol + 2);
  while (!rest.empty()) {
    size_t e = rest.find("\r\n");
    std::string_view h = rest.substr(0, e);
    rest.remove_prefix(e + 2);
    if (h.empty()) break;
    size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(h.substr(0, colon));
    std::string value(h.substr(colon + 1));
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    seen.headers.emplace_back(name, value);
    std::string lname = base::LowerASCII(name);
    if (lname == "content-length") content_length = std::strtoul(value.c_str(), nullptr, 10);
    if (lname == "proxy-connection" || lname == "connection" || lname == "keep-alive") continue;
    forwarded_headers += std::string(h) + "\r\n";
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(seen);
  }

  if (seen.method == "CONNECT") {
    int port = Resolve(HostOf(seen.target));
    Upstream up;
    if (port > 0) up.fd = ConnectLoopback(port);
    if (up.fd < 0) {
      client.WriteAll("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    if (!client.WriteAll("HTTP/1.1 200 Connection established\r\n\r\n")) return;
    Conn upstream(up.fd, listener_->stop_fd());
    if (!buf.empty() && !upstream.WriteAll(buf)) return;
    client.Relay(upstream);
    return;
  }

  // Absolute form: "http://host[:port]/path?query".
  const std::string prefix = "http://";
  if (base::LowerASCII(seen.target.substr(0, prefix.size())) != prefix) {
    client.WriteAll("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  std::string after = seen.target.substr(prefix.size());
  size_t slash = after.find('/');
  std::string authority = after.substr(0, slash);
  std::string origin_form = slash == std::string::npos ? "/" : after.substr(slash);
  int port = Resolve(HostOf(authority));
  Upstream up;
  if (port > 0) up.fd = ConnectLoopback(port);
  if (up.fd < 0) {
    client.WriteAll("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (!client.Fill(buf, content_length)) return;
  Conn upstream(up.fd, listener_->stop_fd());
  // One request per connection keeps the forwarding simple: the answer ends when the
  // origin closes.
  std::string out = seen.method + " " + origin_form + " " + version + "\r\n" +
                    forwarded_headers + "Connection: close\r\n\r\n" +
                    buf.substr(0, content_length);
  if (!upstream.WriteAll(out)) return;
  std::string answer;
  while (upstream.ReadSome(answer)) {
    if (!client.WriteAll(answer)) return;
    answer.clear();
  }
}

}  // namespace testing_support
