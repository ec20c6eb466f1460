#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/url.h"

namespace quaylock::client {

// One request of a send: the first, or one that follows a redirect.
struct Hop {
  std::string method;
  URL url;
  std::optional<std::string_view> body;
  bool send_key = true;  // whether the API key header goes along
};

// 301, 302, 303, 307 and 308: the answers that are followed.
bool IsRedirect(int status);

// Whether the API key may go to `target` of a send that started at `origin`: only to the host
// it was configured for (names compared without case, ports ignored), and never from https
// down to http.
bool KeyGoesTo(const URL& origin, const URL& target);

// The first hop of a send.
Hop FirstHop(std::string method, const URL& url, std::optional<std::string_view> body);

// The hop after `current` answered `status` with a Location resolved to `target`:
// 301 and 302 turn a POST, and 303 anything but HEAD, into a GET without body; 307 and 308
// repeat the request as it was.
Hop NextHop(const Hop& current, int status, URL target, const URL& origin);

}  // namespace quaylock::client
