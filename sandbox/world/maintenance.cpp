// The rules of maintenance tickets.

#include <algorithm>

#include "sandbox/world/operation.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {
namespace {

size_t Utf8Chars(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

Result<Maintenance> World::RequestMaintenance(std::string_view platform,
                                              const MaintenanceRequest& req) {
  return Operate([&](Operation& op) { return OpenTicket(platform, req, op.now()); });
}

Result<Maintenance> World::OpenTicket(std::string_view platform, const MaintenanceRequest& req,
                                      int64_t now) {
  if (req.machine_id.empty()) return base::Fail(StatusError(400, "machine_id is required"));
  if (req.notes.empty()) return base::Fail(StatusError(400, "notes is required"));
  if (Utf8Chars(req.notes) > kMaxNotesChars) {
    return base::Fail(StatusError(400, "notes must be at most 4096 characters"));
  }
  if (req.platform_reference_id && Utf8Chars(*req.platform_reference_id) > kMaxReferenceChars) {
    return base::Fail(StatusError(400, "platform_reference_id must be at most 256 characters"));
  }
  Machine* m = FindMachineMutable(req.machine_id);
  if (m == nullptr) return base::Fail(StatusError(404, "machine " + req.machine_id + " not found"));

  Maintenance t;
  t.platform = std::string(platform);
  t.machine_id = m->id;
  t.notes = req.notes;
  t.block_cell_immediately = req.block_cell_immediately;
  t.platform_reference_id = req.platform_reference_id;
  t.created_at = now;

  // Empty identifiers count as not given: that is what a form with blank fields sends.
  if (req.reservation_id && !req.reservation_id->empty()) {
    Reservation* r = QL_TRY(Owned(platform, *req.reservation_id));
    if (r->machine_id != m->id) {
      return base::Fail(StatusError(
          400, "reservation " + r->id + " is on machine " + r->machine_id + ", not " + m->id));
    }
    t.reservation_id = r->id;
    t.cell_id = r->cell_id;  // the reservation's cell, unless one is named
  }
  if (req.cell_id && !req.cell_id->empty()) {
    if (FindCellMutable(m->id, *req.cell_id) == nullptr) {
      return base::Fail(StatusError(404, "cell " + *req.cell_id + " not found on machine " + m->id));
    }
    t.cell_id = *req.cell_id;
  }
  if (req.block_cell_immediately) {
    if (!t.cell_id) {
      return base::Fail(StatusError(400, "block_cell_immediately needs a cell_id"));
    }
    Cell* c = FindCellMutable(m->id, *t.cell_id);
    c->blocked = true;
    Touch(*m, *c);
    t.cell_blocked = true;
  }
  t.id = NewId("mnt-");
  maintenance_ids_.insert(t.id);
  const Maintenance& added = maintenances_.emplace_back(std::move(t));
  tickets_by_machine_[added.machine_id].push_back(&added);
  Touch(added);
  return added;
}

}  // namespace quaylock::sandbox
