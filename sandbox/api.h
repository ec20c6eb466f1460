#pragma once

// The delivery API on top of the world: authentication, routing by method and path,
// request decoding and answer rendering. Knows nothing of sockets, so the HTTP layer stays
// a thin shell around it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/world.h"

namespace quaylock::sandbox {

inline constexpr std::string_view kApiPrefix = "/api/delivery/external/v1";

struct ApiRequest {
  std::string method;
  std::string target;  // path and query exactly as received, still percent-encoded
  std::optional<std::string> api_key;
  std::string body;
};

struct ApiReply {
  int status = 200;
  std::string body;   // JSON
  std::string allow;  // for 405: the methods the path takes
};

// A reply with the JSON error body for `status`.
ApiReply ErrorReply(int status, std::string_view message);

class Api {
 public:
  // `api_keys` are the platforms' keys; each one sees only its own reservations.
  Api(World& world, std::vector<std::string> api_keys)
      : world_(world), keys_(std::move(api_keys)) {}

  // The 403 reply for a request without a known key, or nothing when the key is good.
  std::optional<ApiReply> Authorize(const ApiRequest& req) const;

  // The answer to an authorised request. The caller serialises calls.
  ApiReply Route(const ApiRequest& req);

 private:
  Result<ApiReply> Echo(const ApiRequest& req);
  Result<ApiReply> GetMachine(std::string_view id);
  Result<ApiReply> SearchMachines(const ApiRequest& req);
  Result<ApiReply> CreateReservation(const ApiRequest& req);
  Result<ApiReply> ListReservations(const ApiRequest& req, std::string_view query);
  Result<ApiReply> GetReservation(const ApiRequest& req, std::string_view id);
  Result<ApiReply> ReservationAction(const ApiRequest& req, std::string_view id,
                                     std::string_view action);
  Result<ApiReply> RequestMaintenance(const ApiRequest& req);

  World& world_;
  std::vector<std::string> keys_;
};

}  // namespace quaylock::sandbox
