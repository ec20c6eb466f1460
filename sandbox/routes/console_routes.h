#pragma once

// The console's handlers, one per route (router.cpp lists them). Like api.h they know nothing
// of sockets.

#include <span>

#include "sandbox/routes/networks.h"
#include "sandbox/routes/route.h"
#include "sandbox/routes/faults.h"

namespace quaylock::sandbox::console {

// Fails with the 403 for a caller the console does not serve: a peer that is neither this
// machine nor in one of `operator_from`, a Host that does not name the sandbox the way only
// its own network can (see OperatorHost in the .cpp), or an action sent from another site's
// page.
Result<> CheckCaller(const Request& req, std::span<const IpNetwork> operator_from);

Result<Reply> Page(const Call& c);
// {"status":"ok"}, once the world's lock was taken: what --health-check asks for.
Result<Reply> Health(const Call& c);  // any method: the page says which one it takes
Result<Reply> Script(const Call& c);
Result<Reply> Style(const Call& c);
Result<Reply> OpenApi(const Call& c);  // the API's description
Result<Reply> ListMachines(const Call& c);
// params: machine id, then cell id for BlockCell and FreeCell
Result<Reply> ShowMachine(const Call& c);
Result<Reply> SetMachineStatus(const Call& c);
Result<Reply> BlockCell(const Call& c);
Result<Reply> FreeCell(const Call& c);
// A code typed on the machine's keypad: the reservation as it now is.
Result<Reply> Keypad(const Call& c);
// {"now": RFC 3339, "frozen": bool}; moving it forward also says how many things happened.
Result<Reply> ShowClock(const Call& c);
Result<Reply> AdvanceClock(const Call& c);
Result<Reply> ListReservations(const Call& c);
Result<Reply> EndGracePeriod(const Call& c);  // params: reservation id
Result<Reply> ListRequests(const Call& c);   // newest first, filtered by the query
Result<Reply> ClearRequests(const Call& c);  // with a data file, its copy too
// Back to the seeded world, in the data file too; the request log starts again.
Result<Reply> ResetWorld(const Call& c);
Result<Reply> ShowSettings(const Call& c);
Result<Reply> ChangeSettings(const Call& c);
// The fault rules: GET lists them, POST adds one (201), DELETE clears them or one by id.
Result<Reply> ListFaults(const Call& c);
Result<Reply> AddFault(const Call& c);
Result<Reply> ClearFaults(const Call& c);
Result<Reply> RemoveFault(const Call& c);

}  // namespace quaylock::sandbox::console
