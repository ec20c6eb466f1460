#pragma once

// The delivery API's handlers over the world: request decoding and answer rendering, one
// function per route (router.cpp lists them). Every handler runs under the world's lock.

#include <string>
#include <vector>

#include "sandbox/routes/route.h"

namespace quaylock::sandbox::api {

// Fails with the 403 for a request without a key among `keys`.
Result<> Authorize(const Request& req, const std::vector<std::string>& keys);

Result<Reply> Echo(const Call& c);
Result<Reply> GetMachine(const Call& c);  // params: machine id
Result<Reply> SearchMachines(const Call& c);
Result<Reply> CreateReservation(const Call& c);
Result<Reply> ListReservations(const Call& c);
// params: reservation id, for the five below too
Result<Reply> GetReservation(const Call& c);
Result<Reply> Dropoff(const Call& c);
Result<Reply> Pickup(const Call& c);
Result<Reply> Cancel(const Call& c);
Result<Reply> Abandon(const Call& c);
Result<Reply> OpenDoor(const Call& c);
Result<Reply> RequestMaintenance(const Call& c);

}  // namespace quaylock::sandbox::api
