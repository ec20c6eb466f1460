#include "sandbox/routes/render.h"


namespace quaylock::sandbox {

std::string_view ErrorWord(int status) {
  switch (status) {
    case 400: return "bad_request";
    case 403: return "forbidden";
    case 404: return "not_found";
    case 405: return "method_not_allowed";
    case 409: return "conflict";
    case 413: return "payload_too_large";
    case 414: return "uri_too_long";
    case 429: return "too_many_requests";
    case 500: return "internal_error";
    case 502: return "bad_gateway";
    case 503: return "service_unavailable";
    case 504: return "gateway_timeout";
    default: return status >= 500 ? "server_error" : "client_error";
  }
}

std::string ErrorBody(int status, std::string_view message) {
  json::Writer w;
  w.BeginObject()
      .Key("status_code").Int(status)
      .Key("message").String(message)
      .Key("error").String(ErrorWord(status))
      .EndObject();
  // Nothing here can be unwritable: only texts and an integer.
  return std::move(w).Finish().value_or("{}");
}

}  // namespace quaylock::sandbox
