#include "sandbox/world/events.h"

#include <array>
#include <utility>

namespace quaylock::sandbox {
namespace {

constexpr std::array<std::pair<EventType, std::string_view>, 8> kEventNames{{
    {EventType::Created, "reservation.created"},
    {EventType::DroppedOff, "reservation.dropped_off"},
    {EventType::PickedUp, "reservation.picked_up"},
    {EventType::Cancelled, "reservation.cancelled"},
    {EventType::Abandoned, "reservation.abandoned"},
    {EventType::Expired, "reservation.expired"},
    {EventType::Completed, "reservation.completed"},
    {EventType::DoorOpened, "reservation.door_opened"},
}};

}  // namespace

std::string_view Name(EventType t) {
  for (const auto& [type, name] : kEventNames) {
    if (type == t) return name;
  }
  return "?";
}

std::optional<EventType> ParseEventType(std::string_view name) {
  for (const auto& [type, n] : kEventNames) {
    if (n == name) return type;
  }
  return std::nullopt;
}

Delivery PendingDelivery(Event e) {
  Delivery d;
  d.id = std::move(e.id);
  d.type = std::string(Name(e.type));
  d.reservation_id = std::move(e.reservation_id);
  d.url = std::move(e.url);
  d.payload = std::move(e.payload);
  d.event_at = e.at;
  d.next_at = e.at;
  d.outbox_row = e.outbox_row;
  return d;
}

}  // namespace quaylock::sandbox
