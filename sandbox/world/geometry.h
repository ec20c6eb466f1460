#pragma once

// Where things are and what fits where: distances on the globe, parcels against cells, and
// the grid that finds the machines near a point without a pass over all of them.

#include <cstdint>
#include <utility>
#include <vector>

#include "sandbox/world/records.h"

namespace quaylock::sandbox {

// Great-circle distance in metres between two points given in degrees.
double HaversineMeters(double lat1, double lon1, double lat2, double lon2);

// Whether a package of the given outer dimensions (cm, any orientation) and weight (kg)
// with the given climate needs goes into `cell`; its state is not looked at.
bool Fits(const Cell& cell, double w, double h, double d, double kg, bool cooling, bool heating);
// A cell of the largest size any machine has, without climate: what no parcel may exceed.
Cell LargestCell();

// The machines of a world by position, in grids of square cells (in degrees) whose sides
// double from one grid to the next, so that a search of any radius looks at a few cells of
// the grid of its own scale. Machines never move, so it is made once.
class MachineGrid {
 public:
  explicit MachineGrid(const std::vector<Machine>& machines);

  // Every machine that may lie within `radius` metres of the point, each once, in no
  // particular order: a superset of the machines that do, as indexes into the vector the
  // grid was made from. Near a pole, across the antimeridian or for a radius of a
  // hemisphere it is simply all of them.
  std::vector<uint32_t> Near(double latitude, double longitude, double radius) const;

 private:
  struct Level {
    double side = 0;  // degrees
    std::vector<std::pair<uint64_t, uint32_t>> entries;  // (cell, machine), sorted
  };
  static uint64_t Key(int64_t row, int64_t column);

  size_t count_ = 0;
  std::vector<Level> levels_;  // sides growing
};

}  // namespace quaylock::sandbox
