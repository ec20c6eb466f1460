#pragma once

// The sandbox's command line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sandbox/http/server.h"

namespace quaylock::sandbox {

struct CommandLine {
  ServerOptions server;
  std::string data_file;  // --data: empty for a world in memory only
  std::optional<int64_t> clock_start;  // --clock: the world's clock stands there
  bool seed_given = false;
  bool machines_given = false;
  bool help = false;
  // --health-check HOST:PORT: ask the sandbox there whether it answers, rather than serve.
  bool health_check = false;
  std::string health_host;
  int health_port = 0;
};

// The options in `args` (without the program name); "--name value" and "--name=value"
// both work, and a repeated --api-key adds a platform, a repeated --operator-from a network.
base::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

// One command-line option, for the help text and the manual page.
struct OptionDoc {
  std::string_view name;   // "--seed", or "-h, --help"
  std::string_view value;  // "N", or "" for none
  std::string_view text;   // what it does; a line break continues it on the next line
};
const std::vector<OptionDoc>& Options();

// What the help and the manual page say of the world's clock, the keypads and the autopilot.
inline constexpr std::string_view kWorldTime =
    "The world has one clock: real time, or with --clock an instant that stands still.\n"
    "GET /_sandbox/clock shows it; POST /_sandbox/clock -d '{\"advance_seconds\":3600}'\n"
    "moves it forward, and what falls due meanwhile happens in time order, each at its\n"
    "own instant: a PENDING reservation becomes EXPIRED when no drop-off came by\n"
    "created_at + eta_minutes (default 60) + grace_period_dropoff (default 1440), a\n"
    "pick-up grace period (grace_period_pickup, default 15) ends, the autopilot's\n"
    "people come, webhooks are retried. A code typed on a machine's keypad,\n"
    "  POST /_sandbox/machines/ID/keypad -d '{\"code\":\"047770\"}'\n"
    "drops off (the drop-off code of a PENDING reservation there) or picks up (the\n"
    "pick-up code of a DROPPED_OFF one); any other code is refused and changes nothing.\n"
    "--autopilot's couriers and customers type their codes there themselves.\n";

// What the sandbox writes when it starts and how it stops, for the help text and the manual.
inline constexpr std::string_view kStartAndStop =
    "On start one line goes to standard output:\n"
    "  quaylock-sandbox listening on http://HOST:PORT api-key KEY\n"
    "then one line per request to standard error. SIGINT or SIGTERM stops it.\n"
    "\n"
    "Open http://HOST:PORT/ in a browser for the console: machines, reservations and\n"
    "every request, live, and operator actions (see docs/sandbox.md).\n";

// What the help and the manual page say of the fault rules.
inline constexpr std::string_view kFaultRules =
    "Fault rules make the API misbehave on purpose, set and cleared by a test:\n"
    "  curl -X POST http://HOST:PORT/_sandbox/faults \\\n"
    "       -d '{\"path\":\"/api/**\",\"answer\":503,\"count\":2}'\n"
    "answers the next two API requests with 503. An answer is 429 (with retry_after\n"
    "seconds, default 1), 500, 502, 503, 504, \"drop\" (closed, no answer) or \"reset\"\n"
    "(RST, no answer); delay_ms delays it, or alone delays the request; count takes\n"
    "the next N requests, rate a share drawn from --seed; method and path (\"*\" one\n"
    "segment, a last \"**\" any rest) choose them. GET /_sandbox/faults lists the\n"
    "rules, DELETE clears them, DELETE /_sandbox/faults/ID removes one. The first\n"
    "rule that takes a request decides it; --fail-rate and --latency apply to the\n"
    "requests no rule takes. The console and /_sandbox/ are never faulted.\n";

// The --help text.
std::string_view Usage();

}  // namespace quaylock::sandbox
