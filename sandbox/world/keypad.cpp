// The machines' keypads: a code typed at a machine, by a person at the console or by the
// autopilot's couriers and customers, under the same rules.

#include "sandbox/world/operation.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {

Result<Reservation> World::Keypad(std::string_view machine_id, std::string_view code) {
  return Operate([&](Operation& op) -> Result<Reservation> {
    const Machine* m = FindMachine(machine_id);
    if (m == nullptr) {
      return base::Fail(StatusError(404, "machine " + std::string(machine_id) + " not found"));
    }
    Reservation* r = QL_TRY(PressCode(*m, code, op.now()));
    return *r;
  });
}

Result<Reservation*> World::PressCode(const Machine& m, std::string_view code, int64_t now) {
  if (m.status != MachineStatus::Online) {
    return base::Fail(StatusError(409, "machine " + m.id + " is " + std::string(Name(m.status)) +
                                        ", not ONLINE: its keypad takes no code"));
  }
  // Only the codes of reservations that hold a cell here are in use: another machine's code,
  // or one of a finished reservation, opens nothing.
  const Reservation* holder = index_.CodeHolder(m.id, code);
  if (holder == nullptr) {
    return base::Fail(StatusError(404, "no reservation on machine " + m.id + " has code " +
                                        std::string(code)));
  }
  Reservation& r = reservations_.find(holder->id)->second;
  const bool dropoff = code == r.dropoff_code;
  const std::string whose = "code " + std::string(code) + " is the " +
                            (dropoff ? "drop-off" : "pick-up") + " code of reservation " + r.id +
                            ", which is " + std::string(Name(r.status));
  if (dropoff) {
    if (r.status != ReservationStatus::Pending) {
      return base::Fail(StatusError(409, whose + ": the drop-off was made already"));
    }
    StepTo(r, ReservationStatus::DroppedOff, now);
  } else if (r.status == ReservationStatus::DroppedOff) {
    StepTo(r, ReservationStatus::PickedUp, now);
  } else if (r.status == ReservationStatus::PickedUp) {
    // Within the grace period the customer may open the door again, for what was left.
    Emit(EventType::DoorOpened, r, now);
  } else {
    return base::Fail(StatusError(409, whose + ": the parcel has not been dropped off yet"));
  }
  return &r;
}

}  // namespace quaylock::sandbox
