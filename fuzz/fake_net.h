#pragma once

// What a fuzzed run of the program sees of the network and the clock: no socket is opened
// and no thread sleeps. The client's transport answers from a script the target sets; every
// send and every retry wait of the fuzzing thread is recorded instead.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "client/http.h"
#include "fuzz/check.h"

namespace fake_net {

struct Sent {
  std::string method;
  std::string url;
  quaylock::client::Headers header;
  std::optional<std::string> body;
};

// Starts a run: the transport hands out `answers` in order (nothing: a transport failure);
// once they are used up every further send fails too. Sends and sleeps start from none.
void Begin(std::vector<std::optional<quaylock::client::Response>> answers);

const std::vector<Sent>& Sends();
const std::vector<std::chrono::nanoseconds>& Sleeps();

// The transport failure's message.
inline constexpr const char* kRefused = "dial tcp: connection refused";

}  // namespace fake_net
