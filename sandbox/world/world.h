#pragma once

// The sandbox's in-memory world: machines with their cells, reservations and maintenance
// tickets, and every rule of the delivery API that changes them. No HTTP here; the server
// decodes requests into the records below and renders the results. Not thread-safe: the
// server serialises all calls. With a Store (store.h) each call that changes the world
// records its changes there before it returns.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sandbox/world/prng.h"

namespace quaylock::sandbox {

class Store;
struct Changes;

using base::Error;
using base::Result;

// The HTTP status that a world error stands for; carried as the error's detail.
struct HttpStatus {
  int code = 500;
};

// An error that the server answers with `status` and `message`.
Error ApiError(int status, std::string message);

// The status carried by `e`, or 500 when it carries none.
int StatusOf(const Error& e);

enum class CellSize { S, M, L, XL };
enum class CellState { Free, Reserved, Occupied };
enum class MachineStatus { Online, Offline, Maintenance };
enum class ReservationStatus { Pending, DroppedOff, PickedUp, Cancelled, Abandoned };

std::string_view Name(CellSize s);
std::string_view Name(CellState s);
std::string_view Name(MachineStatus s);
std::string_view Name(ReservationStatus s);
// The value named `name`, if any: the inverse of Name.
std::optional<CellSize> ParseCellSize(std::string_view name);
std::optional<CellState> ParseCellState(std::string_view name);
std::optional<ReservationStatus> ParseReservationStatus(std::string_view name);

struct Cell {
  std::string id;
  CellSize size = CellSize::S;
  double width_cm = 0, height_cm = 0, depth_cm = 0;  // inner dimensions
  double max_weight_kg = 0;
  bool cooling = false;
  bool heating = false;
  CellState state = CellState::Free;
  bool blocked = false;  // by maintenance: never allocated again
  // The reservation that holds the cell, or held it last: after a pick-up the door can
  // still be reopened until someone else gets the cell.
  std::string holder;
};

struct Machine {
  std::string id;
  std::string name;
  std::string address;
  double latitude = 0, longitude = 0;
  MachineStatus status = MachineStatus::Online;
  std::vector<Cell> cells;
};

// Reservation packaging: millimetres and grams, the units of the reservation calls.
struct Packaging {
  double width = 0, height = 0, depth = 0, weight = 0;
  bool cooling_required = false;
  bool heating_required = false;
};

struct CreateReservationRequest {
  std::string machine_id;
  std::string platform_order_id;
  Packaging packaging;
  std::optional<std::string> notes;
  std::optional<int64_t> eta_minutes;
  std::optional<std::string> webhook_url;
  std::optional<int64_t> grace_period_dropoff;  // minutes
  std::optional<int64_t> grace_period_pickup;   // minutes
};

struct Reservation {
  std::string id;
  uint64_t seq = 0;      // creation order
  std::string platform;  // the API key that created it
  // Only for a record read from a data file whose key was not given at this start: the
  // masked key the file kept, for the console. Its platform is then the key's digest.
  std::string platform_label;
  std::string platform_order_id;
  std::string machine_id;
  std::string cell_id;
  ReservationStatus status = ReservationStatus::Pending;
  Packaging packaging;
  std::optional<std::string> notes;
  std::optional<int64_t> eta_minutes;
  std::optional<std::string> webhook_url;
  std::optional<int64_t> grace_period_dropoff;
  std::optional<int64_t> grace_period_pickup;
  std::string dropoff_code;
  std::string pickup_code;
  int64_t created_at = 0;  // Unix seconds
  int64_t updated_at = 0;
  std::optional<int64_t> dropped_off_at, picked_up_at, cancelled_at, abandoned_at;
  bool cell_released = false;  // after a pick-up, once the grace period is over
  std::optional<int64_t> pickup_grace_end;  // set when an operator ends the grace period early
  // The help examples' reservation: every platform sees it, and a step that its state
  // forbids first replays its lifecycle up to the state that step starts from.
  bool example = false;
};

struct CreateOutcome {
  Reservation reservation;
  bool created = true;  // false: an earlier reservation of the same order, returned again
};

struct OpenDoorOutcome {
  Reservation reservation;
  int64_t opened_at = 0;
};

struct ListQuery {
  std::optional<int64_t> page_size;
  std::optional<std::string> page_token;
  std::optional<int64_t> created_after;
};

struct ReservationPage {
  std::vector<Reservation> reservations;
  std::string next_page_token;  // empty on the last page
};

// Search filters: centimetres and kilograms, the units of the search call.
struct SearchQuery {
  double latitude = 0, longitude = 0, radius = 0;  // degrees, metres
  std::optional<bool> only_available_lockers;
  std::optional<double> packaging_width, packaging_height, packaging_depth, packaging_weight;
  std::optional<bool> cooling_required, heating_required;
  std::optional<int64_t> limit;
};

struct SearchHit {
  const Machine* machine = nullptr;
  double distance_meters = 0;
  int matching_free_cells = 0;  // free, unblocked cells that take the described package
};

struct MaintenanceRequest {
  std::optional<std::string> reservation_id;
  std::string machine_id;
  std::optional<std::string> cell_id;
  std::string notes;
  bool block_cell_immediately = false;
  std::optional<std::string> platform_reference_id;
};

struct Maintenance {
  std::string id;
  std::string platform;
  std::string platform_label;  // as a reservation's
  std::string status = "OPEN";
  std::string machine_id;
  std::optional<std::string> reservation_id;
  std::optional<std::string> cell_id;
  std::string notes;
  bool block_cell_immediately = false;
  bool cell_blocked = false;
  std::optional<std::string> platform_reference_id;
  int64_t created_at = 0;
};

// Everything a world holds, for saving it whole and making it again.
struct WorldState {
  std::vector<Machine> machines;          // in generation order
  std::vector<Reservation> reservations;  // in creation order
  std::vector<Maintenance> maintenances;  // in creation order
  uint64_t rng_state = 0;
  uint64_t next_seq = 1;
};

inline constexpr uint64_t kDefaultSeed = 20240917;
inline constexpr int kDefaultMachines = 300;
inline constexpr int64_t kDefaultPageSize = 100;
inline constexpr int64_t kMaxPageSize = 1000;
inline constexpr int64_t kDefaultSearchLimit = 50;
inline constexpr int64_t kMaxSearchLimit = 500;
inline constexpr int64_t kDefaultPickupGraceMinutes = 15;
inline constexpr size_t kMaxNotesChars = 4096;
inline constexpr size_t kMaxReferenceChars = 256;

// The identifiers that the help examples use, seeded by World::AddExamples.
inline constexpr std::string_view kExampleReservation = "res-12345";
inline constexpr std::string_view kExampleMachine = "m-12345";
inline constexpr std::string_view kExampleCell = "cell-abc-123";
inline constexpr std::string_view kExamplePageToken = "token_from_previous_response";

// The machines of a world: the fixed "m-12345" and "m-67890" first, then count - 2 more,
// all derived from `seed` alone. Precondition: count >= 2.
std::vector<Machine> GenerateMachines(uint64_t seed, int count);

// Great-circle distance in metres between two points given in degrees.
double HaversineMeters(double lat1, double lon1, double lat2, double lon2);

// Whether a package of the given outer dimensions (cm, any orientation) and weight (kg)
// with the given climate needs goes into `cell`; its state is not looked at.
bool Fits(const Cell& cell, double w, double h, double d, double kg, bool cooling, bool heating);
// A cell of the largest size any machine has, without climate: what no parcel may exceed.
Cell LargestCell();

class World {
 public:
  using Clock = std::function<int64_t()>;  // Unix seconds

  // A fresh world of `machine_count` machines made from `seed`; `clock` gives its time.
  World(uint64_t seed, int machine_count, Clock clock);
  // The world that `state` describes.
  World(WorldState state, Clock clock);
  ~World();
  World(World&&) noexcept;
  World& operator=(World&&) = delete;

  // Records every later change in `store` (nullptr: memory only, the default). On a failed
  // commit the world returns to what the store last holds and the call answers 503.
  void SetStore(Store* store);
  // A copy of everything the world holds.
  WorldState State() const;

  // Every call below fails with an ApiError carrying the HTTP status to answer: 400 for bad
  // values, 404 for unknown or other platforms' records, 409 for a step the state forbids.
  // `platform` is the caller's API key.

  // A new reservation on the smallest free cell that fits, or the caller's ongoing one for
  // the same order and machine (created == false).
  Result<CreateOutcome> CreateReservation(std::string_view platform,
                                          const CreateReservationRequest& req);
  // The reservation as it stands.
  Result<Reservation> GetReservation(std::string_view platform, std::string_view id);
  // The reservation after PENDING -> DROPPED_OFF.
  Result<Reservation> Dropoff(std::string_view platform, std::string_view id);
  // The reservation after DROPPED_OFF -> PICKED_UP; the cell stays held for the grace period.
  Result<Reservation> Pickup(std::string_view platform, std::string_view id);
  // The reservation after PENDING -> CANCELLED; the cell is free again.
  Result<Reservation> Cancel(std::string_view platform, std::string_view id);
  // The reservation after DROPPED_OFF -> ABANDONED; the cell is free again.
  Result<Reservation> Abandon(std::string_view platform, std::string_view id);
  // The unchanged reservation and the time of opening, while it still has its cell.
  Result<OpenDoorOutcome> OpenDoor(std::string_view platform, std::string_view id);
  // One page of the caller's ongoing reservations in creation order.
  Result<ReservationPage> ListOngoing(std::string_view platform, const ListQuery& q);

  // The machine; the pointer stays valid as long as the world.
  Result<const Machine*> GetMachine(std::string_view id);
  // Machines within the radius that pass the filters, nearest first, at most the limit.
  Result<std::vector<SearchHit>> Search(const SearchQuery& q);

  // A new OPEN ticket; its cell is blocked for good when asked.
  Result<Maintenance> RequestMaintenance(std::string_view platform, const MaintenanceRequest& req);

  // The current time of the world's clock, Unix seconds.
  int64_t Now() const { return clock_(); }

  // Seeds what the help examples name: cell kExampleCell on kExampleMachine, kept for the
  // PENDING reservation kExampleReservation that every platform sees. Call once, first.
  void AddExamples();

  // Operator actions: what the network does by itself, without an API call. They act for
  // no platform, so every reservation is in reach.

  // The reservation after its running grace period ran out: a PENDING one is cancelled
  // (the drop-off never came), a PICKED_UP one stops being ongoing and frees its cell.
  Result<Reservation> ExpireGrace(std::string_view id);
  // The machine after its status changed; only ONLINE machines take reservations.
  Result<const Machine*> SetMachineStatus(std::string_view id, MachineStatus status);
  // The cell after blocking it, or after freeing it: unblocked, and emptied of a parcel
  // that no reservation of the sandbox holds.
  Result<Cell> SetCellBlocked(std::string_view machine_id, std::string_view cell_id,
                              bool blocked);

  // Brings time-driven state up to now; readers that bypass the calls above use it.
  void Refresh() { Expire(Now()); }
  // Every reservation of every platform, in creation order.
  std::vector<const Reservation*> AllReservations() const;
  const std::vector<Maintenance>& maintenances() const { return maintenances_; }

  // All machines, in generation order.
  const std::vector<Machine>& machines() const { return machines_; }
  // The cell `cell_id` of machine `machine_id`, or nullptr.
  const Cell* FindCell(std::string_view machine_id, std::string_view cell_id) const;

 private:
  Machine* FindMachine(std::string_view id);
  Cell* FindCellMutable(std::string_view machine_id, std::string_view cell_id);
  Result<Reservation*> Owned(std::string_view platform, std::string_view id);
  // Releases the cells of picked-up reservations whose grace period has run out.
  void Expire(int64_t now);
  void Release(Reservation& r);
  std::string NewId(std::string_view prefix);
  std::string NewCode();
  // The caller's reservation still in progress for the same order and machine, if any; a 409
  // when that order is in progress on another machine.
  Result<const Reservation*> RepeatedCreate(std::string_view platform,
                                            const CreateReservationRequest& req) const;
  // A PENDING reservation of `cell` with fresh identifier and codes; not yet recorded.
  Reservation NewReservation(std::string_view platform, const CreateReservationRequest& req,
                             const Cell& cell, int64_t now);
  // Restarts the example reservation and replays its steps up to `to`.
  void Replay(Reservation& r, ReservationStatus to, int64_t now);
  Result<Reservation> Transition(std::string_view platform, std::string_view id,
                                 ReservationStatus from, ReservationStatus to,
                                 std::string_view action);
  void Adopt(WorldState state);
  // Notes a changed record for the store; nothing without one.
  void Touch(const Reservation& r);
  void Touch(const Machine& m);
  void Touch(const Machine& m, const Cell& c);
  void TouchCell(std::string_view machine_id, const Cell& c);
  // Commits the changes noted since the last commit, if there is a store.
  Result<> Persist();

  Clock clock_;
  SplitMix64 rng_;
  std::vector<Machine> machines_;
  std::map<std::string, size_t, std::less<>> machine_index_;
  std::map<std::string, Reservation, std::less<>> reservations_;
  std::vector<std::string> order_;  // reservation ids in creation order
  std::vector<Maintenance> maintenances_;
  uint64_t next_seq_ = 1;
  Store* store_ = nullptr;
  std::unique_ptr<Changes> changes_;  // only with a store
  size_t committed_maintenances_ = 0;
};

// Whether `r` is still in progress at `now`: waiting for drop-off or pick-up, or picked up
// and still inside its pick-up grace period.
bool IsOngoing(const Reservation& r, int64_t now);

// The end of the pick-up grace period of a picked-up reservation, Unix seconds.
int64_t PickupGraceEnd(const Reservation& r);

// The machine status named `name` ("ONLINE", "OFFLINE", "MAINTENANCE"), if any.
std::optional<MachineStatus> ParseMachineStatus(std::string_view name);

// Page tokens are opaque to callers: base64url of a position in creation order.
std::string EncodePageToken(uint64_t after_seq);
std::optional<uint64_t> DecodePageToken(std::string_view token);

}  // namespace quaylock::sandbox
