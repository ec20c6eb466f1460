#pragma once

// What the world tells a platform: one event per change of a reservation's status (and per
// door opened without one), made inside the operation that changed it and kept with that
// change, so an event exists exactly when its change does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/log/delivery_log.h"

namespace quaylock::sandbox {

enum class EventType {
  Created,
  DroppedOff,
  PickedUp,
  Cancelled,
  Abandoned,
  Expired,     // the drop-off never came
  Completed,   // the pick-up grace period ended and the cell is free
  DoorOpened,  // a door opened by hand or for a code, without a status change
};

// "reservation.created", ...: the event's `type` on the wire.
std::string_view Name(EventType t);
std::optional<EventType> ParseEventType(std::string_view name);

struct Event {
  std::string id;  // the webhook-id: the same on every attempt, the receiver's idempotency key
  EventType type = EventType::Created;
  int64_t at = 0;  // the world's time of the change, Unix seconds
  std::string reservation_id;
  std::string url;      // the reservation's webhook_url, never empty
  std::string payload;  // {"type":...,"timestamp":...,"data":<the reservation as GET answers it>}
  uint64_t outbox_row = 0;  // its row in the data file's outbox, once written there; 0 in memory
};

// The delivery that sends `e`: pending, due at the event's time (at once). The data file's
// outbox row and the sender's log entry both start as this.
Delivery PendingDelivery(Event e);

// Where events go once the change they report is kept: at once for a world in memory, after
// the commit that holds them for a world in a data file.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Publish(std::vector<Event> events) = 0;
};

}  // namespace quaylock::sandbox
