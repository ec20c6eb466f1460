#pragma once

// JSON forms of the world's records, as the sandbox answers them and its events carry them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {

// `unix_seconds` as RFC 3339 in UTC, "2024-09-17T08:30:00Z".
std::string Rfc3339(int64_t unix_seconds);
// The instant that an RFC 3339 time with whole seconds names ("2030-01-01T00:00:00Z", or with
// an offset such as "+02:00"), Unix seconds; nullopt for any other text.
std::optional<int64_t> ParseRfc3339(std::string_view text);

// What a cell object holds besides the cell's description: its state (FREE, RESERVED,
// OCCUPIED, BLOCKED) for a machine's details, and for the console also the reservation that
// holds it.
enum class CellView { Description, WithState, ForOperator };
void WriteCell(json::Writer& w, const Cell& c, CellView view);
// A machine's summary; with its cells for the details call, with the distance and the
// matching free cells for a search hit.
void WriteMachine(json::Writer& w, const Machine& m, bool with_cells,
                  const SearchHit* hit = nullptr);
// Writes the reservation object, with its machine and cell looked up in `world`.
void WriteReservation(json::Writer& w, const World& world, const Reservation& r);
// Writes the maintenance ticket object.
void WriteMaintenance(json::Writer& w, const Maintenance& t);

}  // namespace quaylock::sandbox
