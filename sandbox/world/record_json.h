#pragma once

// JSON forms of the world's records, as the sandbox answers them and its events carry them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {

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
