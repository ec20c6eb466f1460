#pragma once

// JSON forms of the world's records, as the sandbox answers them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {

// `unix_seconds` as RFC 3339 in UTC, "2024-09-17T08:30:00Z".
std::string Rfc3339(int64_t unix_seconds);

// The short error word that goes with an HTTP status ("not_found" for 404).
std::string_view ErrorWord(int status);

// {"status_code":N,"message":"...","error":"..."}.
std::string ErrorBody(int status, std::string_view message);

// Writes a cell object; `with_state` adds its state (FREE, RESERVED, OCCUPIED, BLOCKED).
void WriteCell(json::Writer& w, const Cell& c, bool with_state);
// A machine's summary; with its cells for the details call, with the distance and the
// matching free cells for a search hit.
void WriteMachine(json::Writer& w, const Machine& m, bool with_cells,
                  const SearchHit* hit = nullptr);
// Writes the reservation object, with its machine and cell looked up in `world`.
void WriteReservation(json::Writer& w, const World& world, const Reservation& r);
// Writes the maintenance ticket object.
void WriteMaintenance(json::Writer& w, const Maintenance& t);

}  // namespace quaylock::sandbox
