#pragma once

// For the world's tests: an event sink that keeps what it is given.

#include <utility>
#include <vector>

#include "sandbox/world/events.h"

namespace quaylock::sandbox {

struct RecordingSink : EventSink {
  std::vector<Event> events;  // in the order published
  void Publish(std::vector<Event> batch) override {
    for (Event& e : batch) events.push_back(std::move(e));
  }
};

}  // namespace quaylock::sandbox
