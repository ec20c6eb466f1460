#include "sandbox/world/geometry.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quaylock::sandbox {
namespace {

constexpr double kEarthRadius = 6371008.8;  // mean radius, metres
constexpr double kRad = M_PI / 180.0;
// The side of the finest grid, about 110 m of latitude, and how many grids there are: the
// coarsest has sides of 0.001 * 2^18 degrees, more than the whole globe.
constexpr double kFinestSide = 0.001;
constexpr int kLevels = 19;

}  // namespace

double HaversineMeters(double lat1, double lon1, double lat2, double lon2) {
  const double dlat = (lat2 - lat1) * kRad;
  const double dlon = (lon2 - lon1) * kRad;
  const double a =
      std::sin(dlat / 2) * std::sin(dlat / 2) +
      std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dlon / 2) * std::sin(dlon / 2);
  return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(a)));
}

bool Fits(const Cell& cell, double w, double h, double d, double kg, bool cooling, bool heating) {
  if (cooling && !cell.cooling) return false;
  if (heating && !cell.heating) return false;
  if (kg > cell.max_weight_kg) return false;
  // A parcel goes in on any side, so compare the sorted dimensions.
  std::array<double, 3> p{w, h, d};
  std::array<double, 3> c{cell.width_cm, cell.height_cm, cell.depth_cm};
  std::sort(p.begin(), p.end());
  std::sort(c.begin(), c.end());
  return p[0] <= c[0] && p[1] <= c[1] && p[2] <= c[2];
}

uint64_t MachineGrid::Key(int64_t row, int64_t column) {
  return (static_cast<uint64_t>(row) << 32) ^ static_cast<uint32_t>(column);
}

MachineGrid::MachineGrid(const std::vector<Machine>& machines) : count_(machines.size()) {
  double side = kFinestSide;
  for (int l = 0; l < kLevels; ++l, side *= 2) {
    Level level;
    level.side = side;
    for (uint32_t i = 0; i < machines.size(); ++i) {
      const Machine& m = machines[i];
      const auto row = static_cast<int64_t>(std::floor(m.latitude / side));
      const auto column = static_cast<int64_t>(std::floor(m.longitude / side));
      level.entries.emplace_back(Key(row, column), i);
    }
    std::sort(level.entries.begin(), level.entries.end());
    levels_.push_back(std::move(level));
  }
}

std::vector<uint32_t> MachineGrid::Near(double latitude, double longitude, double radius) const {
  std::vector<uint32_t> all;
  auto everything = [&] {
    all.resize(count_);
    for (uint32_t i = 0; i < count_; ++i) all[i] = i;
    return all;
  };
  // The box around the point that holds every point within the radius: the great-circle
  // distance is at least the difference in latitude, and at most asin(sin(d)/cos(lat)) in
  // longitude. Widened a little against rounding, since the distance filter decides.
  const double angle = radius / kEarthRadius;  // radians
  if (!(angle < M_PI / 4)) return everything();
  const double dlat = angle / kRad * 1.001 + 1e-9;
  if (std::abs(latitude) + dlat >= 89) return everything();
  const double s = std::sin(angle) / std::cos(latitude * kRad);
  if (!(s < 1)) return everything();
  const double dlon = std::asin(s) / kRad * 1.001 + 1e-9;
  const double west = longitude - dlon, east = longitude + dlon;
  if (west < -180 || east > 180) return everything();
  const double south = latitude - dlat, north = latitude + dlat;

  // The finest grid whose cells are at least as high as the box.
  const Level* level = &levels_.back();
  for (const Level& l : levels_) {
    if (l.side >= 2 * dlat) {
      level = &l;
      break;
    }
  }
  const auto row0 = static_cast<int64_t>(std::floor(south / level->side));
  const auto row1 = static_cast<int64_t>(std::floor(north / level->side));
  const auto col0 = static_cast<int64_t>(std::floor(west / level->side));
  const auto col1 = static_cast<int64_t>(std::floor(east / level->side));
  if (static_cast<double>(row1 - row0 + 1) * static_cast<double>(col1 - col0 + 1) >
      static_cast<double>(count_)) {
    return everything();
  }
  std::vector<uint32_t> near;
  for (int64_t row = row0; row <= row1; ++row) {
    for (int64_t col = col0; col <= col1; ++col) {
      const uint64_t key = Key(row, col);
      auto it = std::lower_bound(level->entries.begin(), level->entries.end(),
                                 std::pair<uint64_t, uint32_t>(key, 0));
      for (; it != level->entries.end() && it->first == key; ++it) near.push_back(it->second);
    }
  }
  return near;
}

}  // namespace quaylock::sandbox
