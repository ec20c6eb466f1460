#include "sandbox/http/health.h"

#include <httplib.h>

namespace quaylock::sandbox {

base::Result<> CheckHealth(std::string host, int port) {
  if (host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::") host = "::1";
  httplib::Client client(host, port);
  client.set_connection_timeout(2);
  client.set_read_timeout(3);
  client.set_write_timeout(3);
  // Named as the console wants it: an IPv6 address in brackets, and always a loopback name.
  const std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  httplib::Result res = client.Get("/_sandbox/health", {{"Host", name + ":" + std::to_string(port)}});
  const std::string where = "http://" + name + ":" + std::to_string(port);
  if (!res) return base::Fail(where + ": " + httplib::to_string(res.error()));
  if (res->status != 200) {
    return base::Fail(where + ": answered " + std::to_string(res->status) + " " + res->body);
  }
  return {};
}

}  // namespace quaylock::sandbox
