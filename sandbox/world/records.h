#pragma once

// The world's records and their names: machines and their cells, reservations, maintenance
// tickets, the requests that make them, and the errors the world answers with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quaylock::sandbox {

using base::Error;
using base::Result;

// The HTTP status that a world error stands for; carried as the error's detail.
struct HttpStatus {
  int code = 500;
};

// An error that the server answers with `status` and `message`.
Error StatusError(int status, std::string message);

// The status carried by `e`, or 500 when it carries none.
int StatusOf(const Error& e);

enum class CellSize { S, M, L, XL };
enum class CellState { Free, Reserved, Occupied };
enum class MachineStatus { Online, Offline, Maintenance };
// EXPIRED: the drop-off never came by its deadline (DropoffDeadline); final, like CANCELLED.
enum class ReservationStatus { Pending, DroppedOff, PickedUp, Cancelled, Abandoned, Expired };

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
  std::string json;     // the reservation as its event carries it; empty without an event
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
// A reservation made without them waits an hour for its courier and a day more for a late one.
inline constexpr int64_t kDefaultEtaMinutes = 60;
inline constexpr int64_t kDefaultDropoffGraceMinutes = 1440;
// The autopilot's shares of couriers and customers who never come (--autopilot-absent).
inline constexpr double kDefaultCourierAbsent = 0.1;
inline constexpr double kDefaultCustomerAbsent = 0.05;
inline constexpr size_t kMaxNotesChars = 4096;
inline constexpr size_t kMaxReferenceChars = 256;

// The identifiers that the help examples use, seeded by World::AddExamples.
inline constexpr std::string_view kExampleReservation = "res-12345";
inline constexpr std::string_view kExampleMachine = "m-12345";
inline constexpr std::string_view kExampleCell = "cell-abc-123";
// The order that the help's create examples make, each with more members than the last.
inline constexpr std::string_view kExampleOrder = "order-67890";
inline constexpr std::string_view kExamplePageToken = "token_from_previous_response";

// Whether `r` is still in progress at `now`: waiting for drop-off or pick-up, or picked up
// and still inside its pick-up grace period.
bool IsOngoing(const Reservation& r, int64_t now);

// The end of the pick-up grace period of a picked-up reservation, Unix seconds.
int64_t PickupGraceEnd(const Reservation& r);

// When a PENDING reservation expires, Unix seconds: created_at + eta_minutes +
// grace_period_dropoff, each with its default when absent.
int64_t DropoffDeadline(const Reservation& r);

// The machine status named `name` ("ONLINE", "OFFLINE", "MAINTENANCE"), if any.
std::optional<MachineStatus> ParseMachineStatus(std::string_view name);

}  // namespace quaylock::sandbox
