#include "sandbox/program/options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/ascii.h"
#include "base/number.h"
#include "base/rfc3339.h"
#include "sandbox/webhooks/signing.h"
#include "sandbox/world/record_json.h"


namespace quaylock::sandbox {
namespace {

base::Error BadValue(std::string_view option, std::string_view value, std::string_view why) {
  return base::Error("invalid value \"" + std::string(value) + "\" for " + std::string(option) +
                     ": " + std::string(why));
}

bool IsNumericAddress(std::string_view host) {
  const std::string h(host);
  in_addr v4;
  in6_addr v6;
  return inet_pton(AF_INET, h.c_str(), &v4) == 1 || inet_pton(AF_INET6, h.c_str(), &v6) == 1;
}

// HOST:PORT for `option`, into `host_out` and `port_out`.
base::Result<> ParseHostPort(std::string_view option, std::string_view value, std::string& host_out,
                             int& port_out) {
  const size_t colon = value.rfind(':');
  if (colon == std::string_view::npos) {
    return base::Fail(BadValue(option, value, "expected HOST:PORT"));
  }
  std::string_view host = value.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);  // [::1]:8080
  }
  std::optional<int> port = base::ParseNumber<int>(value.substr(colon + 1));
  if (!port || *port < 0 || *port > 65535) {
    return base::Fail(BadValue(option, value, "the port must be 0 to 65535"));
  }
  // An address, never a name: the program looks no name up (its static build has no NSS), so
  // localhost is its own 127.0.0.1, and any other name is refused here rather than by the bind.
  if (host.empty() || base::EqualFoldASCII(host, "localhost")) {
    host = "127.0.0.1";
  } else if (!IsNumericAddress(host)) {
    return base::Fail(BadValue(option, value,
                               "the host must be an IP address or localhost (names are not looked up)"));
  }
  host_out = std::string(host);
  port_out = *port;
  return {};
}

// courier=R,customer=R for --autopilot-absent, either one alone too.
base::Result<> ParseAbsent(std::string_view option, std::string_view value, AutopilotSettings& s) {
  std::string_view rest = value;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const size_t eq = item.find('=');
    const std::string_view who = item.substr(0, eq);
    // -1 for a missing or unreadable rate: refused below with the rest.
    const double r = eq == std::string_view::npos
                         ? -1
                         : base::ParseNumber<double>(item.substr(eq + 1)).value_or(-1);
    if ((who != "courier" && who != "customer") || !(r >= 0 && r <= 1)) {
      return base::Fail(BadValue(option, value, "expected courier=R,customer=R with rates 0 to 1"));
    }
    (who == "courier" ? s.courier_absent : s.customer_absent) = r;
  }
  return {};
}

}  // namespace

const std::vector<OptionDoc>& Options() {
  static const std::vector<OptionDoc> options = {
      {"--listen", "HOST:PORT", "address to listen on, an IP address or localhost (default 127.0.0.1:0, a free port)"},
      {"--api-key", "KEY",
       "the API key clients must send in X-API-Key; repeat it for\nmore platforms (default: a random key, "
       "printed at start)"},
      {"--seed", "N", "seed of the generated world (default 20240917)"},
      {"--machines", "N", "number of machines, 2 to 50000 (default 300)"},
      {"--fail-rate", "R",
       "share of requests answered 503, 0 to 1 (default 0), of\nthose no fault rule takes (see below)"},
      {"--latency", "MS",
       "delay added to every request that no fault rule takes,\nin milliseconds (default 0)"},
      {"--data", "FILE",
       "keep the world and the request log in the SQLite file FILE,\nmade on first use: "
       "every answer sent survives a restart\nor a crash. A file keeps the world it was made "
       "with. It keeps\nno key in the clear: give --api-key again to continue a\nplatform's "
       "reservations (default: in memory only)"},
      {"--operator-from", "CIDR",
       "also answer the console and the operator endpoints\n(/_sandbox/...) from the peers of "
       "network CIDR, such\nas 10.0.0.0/8 or fc00::/7; repeat it for more networks.\nThey "
       "then also take a Host that is an address or a\nname of one label, such as sandbox:8080 "
       "(default: this\nmachine only, under loopback names)"},
      {"--clock", "TIME",
       "start the world's clock at TIME (RFC 3339, such as\n2030-01-01T00:00:00Z) and hold it "
       "still until\nPOST /_sandbox/clock moves it; with --data, only\nforward of the file's "
       "clock (default: real time, or\nthe clock the file kept)"},
      {"--autopilot", "",
       "couriers come around each reservation's ETA and type\nits drop-off code, customers come "
       "a quarter of an\nhour to four hours after the drop-off and type the\npick-up code; "
       "drawn from --seed and the reservation"},
      {"--autopilot-absent", "courier=R,customer=R",
       "shares of the autopilot's couriers and customers who\nnever come, 0 to 1 (default "
       "courier=0.1,customer=0.05)"},
      {"--webhook-secret", "whsec_BASE64",
       "sign webhooks with this secret, 24 to 64 bytes once decoded\n(default: a random one, "
       "shown on standard error and at\n/_sandbox/webhooks/secret)"},
      {"--webhook-timeout", "SECONDS",
       "an attempt fails without a 2xx answer within SECONDS,\n1 to 600 (default 15)"},
      {"--webhook-retries", "LIST",
       "seconds to wait after each failed attempt, on the world's\nclock, comma-separated; "
       "empty for no retries\n(default 5,300,1800,7200,18000,36000,36000)"},
      {"--webhook-allow", "CIDR",
       "also deliver to receivers in network CIDR; repeat it for\nmore networks (default: "
       "loopback only, 127.0.0.0/8 and ::1)"},
      {"--webhook-chaos", "duplicate=R,reorder=R",
       "send a share R of deliveries twice, and hold a share back\nbehind later ones, drawn "
       "from --seed (default none)"},
      {"--health-check", "HOST:PORT",
       "ask the sandbox at HOST:PORT whether it answers, and exit\nwith status 0 if it does, 1 "
       "if not (a container's health\ncheck); 0.0.0.0 means 127.0.0.1"},
      {"-h, --help", "", "show this help"},
  };
  return options;
}

std::string_view Usage() {
  static const std::string usage = [] {
    std::string s =
        "quaylock-sandbox: a local, stateful stand-in for the delivery API\n"
        "\n"
        "Usage: quaylock-sandbox [options]\n"
        "\n"
        "Options:\n";
    for (const OptionDoc& o : Options()) {
      std::string left = "  " + std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
      // A long option stands on a line of its own, its text below.
      if (left.size() > 20) left += "\n";
      else left.resize(22, ' ');
      s += left;
      if (left.back() == '\n') s += std::string(22, ' ');
      for (char c : o.text) s += c == '\n' ? std::string("\n") + std::string(22, ' ') : std::string(1, c);
      s += "\n";
    }
    s += "\n" + std::string(kWorldTime);
    s += "\n" + std::string(kFaultRules) + "\n" + std::string(kStartAndStop);
    return s;
  }();
  return usage;
}

base::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      cl.help = true;
      continue;
    }
    if (arg == "--autopilot") {
      cl.server.autopilot.enabled = true;
      continue;
    }
    if (!arg.starts_with("--")) return base::Fail("unexpected argument \"" + args[i] + "\"");
    std::string name(arg);
    std::optional<std::string> value;
    if (size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = std::string(arg.substr(0, eq));
      value = std::string(arg.substr(eq + 1));
    }
    static constexpr std::string_view kKnown[] = {
        "--listen",  "--api-key", "--seed",          "--machines",    "--fail-rate",
        "--latency", "--data",    "--operator-from", "--health-check", "--clock",
        "--autopilot-absent", "--webhook-secret", "--webhook-timeout", "--webhook-retries",
        "--webhook-allow", "--webhook-chaos"};
    if (std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown)) {
      return base::Fail("unknown option " + name);
    }
    if (!value) {
      if (i + 1 >= args.size()) return base::Fail(name + " needs a value");
      value = args[++i];
    }
    const std::string& v = *value;
    ServerOptions& s = cl.server;
    if (name == "--listen") {
      QL_TRY_VOID(ParseHostPort(name, v, s.host, s.port));
    } else if (name == "--health-check") {
      QL_TRY_VOID(ParseHostPort(name, v, cl.health_host, cl.health_port));
      if (cl.health_port == 0) return base::Fail(BadValue(name, v, "the port must be 1 to 65535"));
      cl.health_check = true;
    } else if (name == "--operator-from") {
      base::Result<IpNetwork> n = ParseIpNetwork(v);
      if (!n) return base::Fail(BadValue(name, v, n.error().message()));
      s.operator_from.push_back(*n);
    } else if (name == "--api-key") {
      if (v.empty()) return base::Fail(BadValue(name, v, "a key cannot be empty"));
      s.api_keys.push_back(v);
    } else if (name == "--seed") {
      std::optional<uint64_t> n = base::ParseNumber<uint64_t>(v);
      if (!n) return base::Fail(BadValue(name, v, "expected a whole number"));
      s.seed = *n;
      cl.seed_given = true;
    } else if (name == "--machines") {
      std::optional<int> n = base::ParseNumber<int>(v);
      if (!n || *n < 2 || *n > 50000) return base::Fail(BadValue(name, v, "expected 2 to 50000"));
      s.machines = *n;
      cl.machines_given = true;
    } else if (name == "--fail-rate") {
      std::optional<double> r = base::ParseNumber<double>(v);
      if (!r || !(*r >= 0 && *r <= 1)) return base::Fail(BadValue(name, v, "expected 0 to 1"));
      s.fail_rate = *r;
    } else if (name == "--latency") {
      std::optional<int> ms = base::ParseNumber<int>(v);
      if (!ms || *ms < 0 || *ms > 600000) {
        return base::Fail(BadValue(name, v, "expected 0 to 600000 milliseconds"));
      }
      s.latency_ms = *ms;
    } else if (name == "--clock") {
      cl.clock_start = base::ParseRfc3339(v);
      if (!cl.clock_start) {
        return base::Fail(BadValue(name, v, "expected an RFC 3339 time such as 2030-01-01T00:00:00Z"));
      }
    } else if (name == "--autopilot-absent") {
      QL_TRY_VOID(ParseAbsent(name, v, s.autopilot));
    } else if (name == "--webhook-secret") {
      base::Result<std::string> key = ParseWebhookSecret(v);
      if (!key) return base::Fail(BadValue(name, "whsec_...", key.error().message()));
      s.webhooks.secret = std::move(*key);
    } else if (name == "--webhook-timeout") {
      std::optional<int> t = base::ParseNumber<int>(v);
      if (!t || *t < 1 || *t > 600) return base::Fail(BadValue(name, v, "expected 1 to 600 seconds"));
      s.webhooks.timeout_seconds = *t;
    } else if (name == "--webhook-retries") {
      base::Result<std::vector<int64_t>> r = ParseWebhookRetries(v);
      if (!r) return base::Fail(BadValue(name, v, r.error().message()));
      s.webhooks.retries = std::move(*r);
    } else if (name == "--webhook-allow") {
      base::Result<IpNetwork> n = ParseIpNetwork(v);
      if (!n) return base::Fail(BadValue(name, v, n.error().message()));
      s.webhooks.allow.push_back(*n);
    } else if (name == "--webhook-chaos") {
      if (base::Result<> c = ParseWebhookChaos(v, s.webhooks); !c) {
        return base::Fail(BadValue(name, v, c.error().message()));
      }
    } else if (name == "--data") {
      if (v.empty()) return base::Fail(BadValue(name, v, "expected a file name"));
      cl.data_file = v;
    }
  }
  return cl;
}

}  // namespace quaylock::sandbox
