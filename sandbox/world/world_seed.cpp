// Makes the machines of a world from a seed. Everything here draws from one generator in a
// fixed order, so a seed always gives the same city; change the order and every seeded
// test world changes with it.

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "sandbox/world/world.h"

namespace quaylock::sandbox {
namespace {

constexpr double kCentreLat = 37.7749;
constexpr double kCentreLon = -122.4194;
constexpr double kSpreadMeters = 15000;
constexpr double kMetersPerDegree = 111320;

constexpr const char* kStreets[] = {
    "Market St",       "Mission St",    "Valencia St",  "Folsom St",   "Howard St",
    "Geary Blvd",      "Divisadero St", "Fillmore St",  "Irving St",   "Judah St",
    "Taraval St",      "Clement St",    "Haight St",    "Castro St",   "24th St",
    "Polk St",         "Van Ness Ave",  "Columbus Ave", "Stockton St", "3rd St",
    "Cesar Chavez St", "Ocean Ave",     "Noriega St",   "Lombard St",  "Bryant St"};

constexpr const char* kDistricts[] = {
    "Mission",        "SoMa",         "Castro",       "Nob Hill",       "Outer Sunset",
    "Inner Richmond", "Marina",       "Dogpatch",     "Bayview",        "Noe Valley",
    "Haight",         "Potrero Hill", "Excelsior",    "North Beach",    "Hayes Valley",
    "Bernal Heights", "Glen Park",    "Inner Sunset", "Outer Richmond", "Mission Bay"};

struct SizeInfo {
  CellSize size;
  double w, h, d, kg;
};

// Inner dimensions in centimetres and the load limit in kilograms.
constexpr SizeInfo kSizes[] = {
    {CellSize::S, 44, 9, 61, 10},
    {CellSize::M, 44, 30, 61, 20},
    {CellSize::L, 44, 60, 61, 30},
    {CellSize::XL, 60, 80, 70, 40},
};

double Round6(double v) { return std::round(v * 1e6) / 1e6; }

std::string TwoDigits(size_t n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? "0" + s : s;
}

Cell MakeCell(const std::string& machine_digits, size_t index, CellSize size) {
  const SizeInfo& info = kSizes[static_cast<int>(size)];
  Cell c;
  c.id = "cell-" + machine_digits + "-" + TwoDigits(index + 1);
  c.size = size;
  c.width_cm = info.w;
  c.height_cm = info.h;
  c.depth_cm = info.d;
  c.max_weight_kg = info.kg;
  return c;
}

// The two machines that help texts and examples name: online, every cell free, and cells
// of every kind, so the examples always succeed on a fresh sandbox.
Machine FixedMachine(const std::string& id, std::string name, std::string address, double lat,
                     double lon) {
  Machine m;
  m.id = id;
  m.name = std::move(name);
  m.address = std::move(address);
  m.latitude = lat;
  m.longitude = lon;
  const std::string digits = id.substr(2);
  const CellSize layout[] = {CellSize::S, CellSize::S,  CellSize::S, CellSize::S, CellSize::S,
                             CellSize::S, CellSize::M,  CellSize::M, CellSize::M, CellSize::M,
                             CellSize::M, CellSize::M,  CellSize::L, CellSize::L, CellSize::L,
                             CellSize::L, CellSize::XL, CellSize::XL};
  for (size_t i = 0; i < std::size(layout); ++i) m.cells.push_back(MakeCell(digits, i, layout[i]));
  m.cells[10].cooling = m.cells[11].cooling = m.cells[15].cooling = true;  // two M, one L
  m.cells[9].heating = m.cells[14].heating = true;                         // one M, one L
  m.cells[17].cooling = m.cells[17].heating = true;                        // one XL with both
  return m;
}

Machine RandomMachine(SplitMix64& rng, const std::string& id) {
  Machine m;
  m.id = id;
  const std::string digits = id.substr(2);

  // Uniform over a disc: the square root keeps the centre from crowding.
  const double r = kSpreadMeters * std::sqrt(rng.Uniform());
  const double theta = 2 * M_PI * rng.Uniform();
  m.latitude = Round6(kCentreLat + r * std::cos(theta) / kMetersPerDegree);
  m.longitude = Round6(kCentreLon + r * std::sin(theta) /
                                        (kMetersPerDegree * std::cos(kCentreLat * M_PI / 180)));

  const char* district = kDistricts[rng.Below(std::size(kDistricts))];
  const char* street = kStreets[rng.Below(std::size(kStreets))];
  const int64_t number = rng.Between(1, 3999);
  const int64_t zip = rng.Between(94102, 94134);
  m.name = std::string(district) + " " + street + " Locker";
  m.address = std::to_string(number) + " " + street + ", San Francisco, CA " + std::to_string(zip);

  const double status = rng.Uniform();
  m.status = status < 0.86   ? MachineStatus::Online
             : status < 0.93 ? MachineStatus::Offline
                             : MachineStatus::Maintenance;

  const int64_t count = rng.Between(12, 36);
  std::vector<CellSize> sizes;
  for (int64_t i = 0; i < count; ++i) {
    const double u = rng.Uniform();
    sizes.push_back(u < 0.4   ? CellSize::S
                    : u < 0.7 ? CellSize::M
                    : u < 0.9 ? CellSize::L
                              : CellSize::XL);
  }
  std::sort(sizes.begin(), sizes.end());
  for (size_t i = 0; i < sizes.size(); ++i) m.cells.push_back(MakeCell(digits, i, sizes[i]));

  if (rng.Chance(0.35)) {
    for (int64_t n = rng.Between(1, 4); n > 0; --n)
      m.cells[rng.Below(m.cells.size())].cooling = true;
  }
  if (rng.Chance(0.25)) {
    for (int64_t n = rng.Between(1, 3); n > 0; --n)
      m.cells[rng.Below(m.cells.size())].heating = true;
  }
  // Other platforms' parcels: cells that are taken but belong to no reservation of ours.
  for (Cell& c : m.cells) {
    const double u = rng.Uniform();
    if (u < 0.10) {
      c.state = CellState::Reserved;
    } else if (u < 0.25) {
      c.state = CellState::Occupied;
    } else if (u < 0.30) {
      c.blocked = true;
    }
  }
  return m;
}

}  // namespace

std::vector<Machine> GenerateMachines(uint64_t seed, int count) {
  std::vector<Machine> machines;
  machines.push_back(FixedMachine("m-12345", "Market Street Locker",
                                  "1 Market St, San Francisco, CA 94105", kCentreLat, kCentreLon));
  machines.push_back(FixedMachine("m-67890", "Hayes Valley Hub Locker",
                                  "400 Hayes St, San Francisco, CA 94102", 37.7764, -122.4242));
  SplitMix64 rng(seed);
  std::set<std::string> taken{"m-12345", "m-67890"};
  for (int i = 2; i < count; ++i) {
    std::string id;
    do {
      id = "m-" + std::to_string(rng.Between(10000, 99999));
    } while (!taken.insert(id).second);
    machines.push_back(RandomMachine(rng, id));
  }
  return machines;
}

Cell LargestCell() { return MakeCell("", 0, CellSize::XL); }

}  // namespace quaylock::sandbox
