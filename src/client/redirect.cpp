#include "client/redirect.h"

#include <utility>

#include "base/ascii.h"

namespace quaylock::client {

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool KeyGoesTo(const URL& origin, const URL& target) {
  if (origin.scheme == "https" && target.scheme == "http") return false;
  return base::LowerASCII(target.Hostname()) == base::LowerASCII(origin.Hostname());
}

Hop FirstHop(std::string method, const URL& url, std::optional<std::string_view> body) {
  return Hop{std::move(method), url, body, true};
}

Hop NextHop(const Hop& current, int status, URL target, const URL& origin) {
  Hop next = current;
  if (status == 303 ? current.method != "HEAD"
                    : (status == 301 || status == 302) && current.method == "POST") {
    next.method = "GET";
    next.body.reset();
  }
  next.send_key = KeyGoesTo(origin, target);
  next.url = std::move(target);
  return next;
}

}  // namespace quaylock::client
