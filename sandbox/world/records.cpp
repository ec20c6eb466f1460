#include "sandbox/world/records.h"

#include <utility>

namespace quaylock::sandbox {

Error StatusError(int status, std::string message) {
  return Error::WithDetail(std::move(message), HttpStatus{status});
}

int StatusOf(const Error& e) {
  const HttpStatus* s = e.Find<HttpStatus>();
  return s != nullptr ? s->code : 500;
}

std::string_view Name(CellSize s) {
  switch (s) {
    case CellSize::S: return "S";
    case CellSize::M: return "M";
    case CellSize::L: return "L";
    case CellSize::XL: return "XL";
  }
  return "?";
}

std::string_view Name(CellState s) {
  switch (s) {
    case CellState::Free: return "FREE";
    case CellState::Reserved: return "RESERVED";
    case CellState::Occupied: return "OCCUPIED";
  }
  return "?";
}

std::string_view Name(MachineStatus s) {
  switch (s) {
    case MachineStatus::Online: return "ONLINE";
    case MachineStatus::Offline: return "OFFLINE";
    case MachineStatus::Maintenance: return "MAINTENANCE";
  }
  return "?";
}

std::string_view Name(ReservationStatus s) {
  switch (s) {
    case ReservationStatus::Pending: return "PENDING";
    case ReservationStatus::DroppedOff: return "DROPPED_OFF";
    case ReservationStatus::PickedUp: return "PICKED_UP";
    case ReservationStatus::Cancelled: return "CANCELLED";
    case ReservationStatus::Abandoned: return "ABANDONED";
    case ReservationStatus::Expired: return "EXPIRED";
  }
  return "?";
}

bool IsOngoing(const Reservation& r, int64_t now) {
  switch (r.status) {
    case ReservationStatus::Pending:
    case ReservationStatus::DroppedOff: return true;
    case ReservationStatus::PickedUp: return now < PickupGraceEnd(r);
    default: return false;
  }
}

int64_t PickupGraceEnd(const Reservation& r) {
  if (r.pickup_grace_end) return *r.pickup_grace_end;
  return r.picked_up_at.value_or(r.updated_at) +
         60 * r.grace_period_pickup.value_or(kDefaultPickupGraceMinutes);
}

int64_t DropoffDeadline(const Reservation& r) {
  return r.created_at + 60 * (r.eta_minutes.value_or(kDefaultEtaMinutes) +
                              r.grace_period_dropoff.value_or(kDefaultDropoffGraceMinutes));
}

std::optional<MachineStatus> ParseMachineStatus(std::string_view name) {
  for (MachineStatus s : {MachineStatus::Online, MachineStatus::Offline, MachineStatus::Maintenance}) {
    if (Name(s) == name) return s;
  }
  return std::nullopt;
}

namespace {

template <class E, size_t N>
std::optional<E> ParseName(std::string_view name, const E (&all)[N]) {
  for (E e : all) {
    if (Name(e) == name) return e;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CellSize> ParseCellSize(std::string_view name) {
  static constexpr CellSize kAll[] = {CellSize::S, CellSize::M, CellSize::L, CellSize::XL};
  return ParseName(name, kAll);
}

std::optional<CellState> ParseCellState(std::string_view name) {
  static constexpr CellState kAll[] = {CellState::Free, CellState::Reserved, CellState::Occupied};
  return ParseName(name, kAll);
}

std::optional<ReservationStatus> ParseReservationStatus(std::string_view name) {
  static constexpr ReservationStatus kAll[] = {
      ReservationStatus::Pending, ReservationStatus::DroppedOff, ReservationStatus::PickedUp,
      ReservationStatus::Cancelled, ReservationStatus::Abandoned, ReservationStatus::Expired};
  return ParseName(name, kAll);
}

}  // namespace quaylock::sandbox
