// The rules of machines as the API reads them: one by id, and the search around a point.

#include <algorithm>

#include "sandbox/world/operation.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {

Result<const Machine*> World::GetMachine(std::string_view id) {
  return Operate([&](Operation&) -> Result<const Machine*> {
    const Machine* m = FindMachine(id);
    if (m == nullptr) return base::Fail(StatusError(404, "machine " + std::string(id) + " not found"));
    return m;
  });
}

Result<std::vector<SearchHit>> World::Search(const SearchQuery& q) {
  return Operate([&](Operation&) { return SearchNow(q); });
}

Result<std::vector<SearchHit>> World::SearchNow(const SearchQuery& q) const {
  if (!(q.latitude >= -90 && q.latitude <= 90)) {
    return base::Fail(StatusError(400, "latitude must be between -90 and 90"));
  }
  if (!(q.longitude >= -180 && q.longitude <= 180)) {
    return base::Fail(StatusError(400, "longitude must be between -180 and 180"));
  }
  QL_TRY_VOID(CheckNotNegative("radius", q.radius));
  QL_TRY_VOID(CheckNotNegative("packaging_width", q.packaging_width.value_or(0)));
  QL_TRY_VOID(CheckNotNegative("packaging_height", q.packaging_height.value_or(0)));
  QL_TRY_VOID(CheckNotNegative("packaging_depth", q.packaging_depth.value_or(0)));
  QL_TRY_VOID(CheckNotNegative("packaging_weight", q.packaging_weight.value_or(0)));
  int64_t limit = q.limit.value_or(0);
  if (limit < 0) return base::Fail(StatusError(400, "limit must not be negative"));
  if (limit == 0) limit = kDefaultSearchLimit;
  limit = std::min(limit, kMaxSearchLimit);

  const bool cooling = q.cooling_required.value_or(false);
  const bool heating = q.heating_required.value_or(false);
  const bool described = q.packaging_width || q.packaging_height || q.packaging_depth ||
                         q.packaging_weight || cooling || heating;
  const bool only_available = q.only_available_lockers.value_or(false);

  std::vector<SearchHit> hits;
  for (uint32_t i : grid_.Near(q.latitude, q.longitude, q.radius)) {
    const Machine& m = machines_[i];
    const double dist = HaversineMeters(q.latitude, q.longitude, m.latitude, m.longitude);
    if (dist > q.radius) continue;
    int capable = 0;
    int free = 0;
    for (const Cell& c : m.cells) {
      if (c.blocked) continue;
      if (!Fits(c, q.packaging_width.value_or(0), q.packaging_height.value_or(0),
                q.packaging_depth.value_or(0), q.packaging_weight.value_or(0), cooling, heating)) {
        continue;
      }
      ++capable;
      if (c.state == CellState::Free) ++free;
    }
    // A described parcel needs a machine that has a cell for it at all; availability
    // is a separate, stricter filter.
    if (described && capable == 0) continue;
    if (only_available && (m.status != MachineStatus::Online || free == 0)) continue;
    hits.push_back(SearchHit{&m, dist, free});
  }
  // Distance, then id: a total order, so the nearest `limit` come out the same however
  // the grid handed the machines over.
  auto nearer = [](const SearchHit& a, const SearchHit& b) {
    if (a.distance_meters != b.distance_meters) return a.distance_meters < b.distance_meters;
    return a.machine->id < b.machine->id;
  };
  const size_t keep = std::min(hits.size(), static_cast<size_t>(limit));
  std::partial_sort(hits.begin(), hits.begin() + static_cast<ptrdiff_t>(keep), hits.end(), nearer);
  hits.resize(keep);
  return hits;
}

}  // namespace quaylock::sandbox
