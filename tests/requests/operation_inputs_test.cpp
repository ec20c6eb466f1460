// Operation commands and their inputs: identifiers as one encoded path segment, and every
// input that is refused before a request goes out (empty required texts, bad packaging,
// missing or malformed flags, numbers that JSON cannot hold).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/operation_run.h"

namespace {

using testing_support::APIRun;
using testing_support::kAPIPath;
using testing_support::Reply;
using testing_support::Reported;
using testing_support::RunResult;

// The commands that take an identifier, with the path around it.
struct IDCommand {
  std::vector<std::string> args;  // the identifier flag comes last
  std::string before, after;
};

const std::vector<IDCommand>& IDCommands() {
  static const std::string res = kAPIPath + "/reservations/";
  static const std::vector<IDCommand> kCommands = {
      {{"dropoff", "--reservation-id"}, res, "/dropoffs"},
      {{"pickup", "--reservation-id"}, res, "/pickups"},
      {{"get-reservation", "--reservation-id"}, res, ""},
      {{"cancel-reservation", "--reservation-id"}, res, "/deletes"},
      {{"abandon-pickup", "--reservation-id"}, res, "/abandons"},
      {{"manually-open-door", "--reservation-id"}, res, "/open-door"},
      {{"get-machine", "--machine-id"}, kAPIPath + "/machines/", ""},
  };
  return kCommands;
}

// Runs `c` with `id` and checks the request target.
void ExpectTarget(const IDCommand& c, const std::string& id, const std::string& encoded) {
  APIRun api;
  std::vector<std::string> args = c.args;
  args.push_back(id);
  RunResult r = api.Run(args);
  EXPECT_EQ(r.status, 0) << c.args[0] << " " << id << "\n" << r.err;
  auto reqs = api.server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, c.before + encoded + c.after) << c.args[0] << " " << id;
}

TEST(OperationInputs, IdentifiersAreOnePercentEncodedSegment) {
  for (const IDCommand& c : IDCommands()) {
    ExpectTarget(c, "res-12345", "res-12345");
    ExpectTarget(c, "a/b c?#%", "a%2Fb%20c%3F%23%25");
  }
  // The three places that build such paths, with the rest of the byte classes.
  const std::pair<std::string, std::string> ids[] = {
      {"~._-AZaz09", "~._-AZaz09"},
      {"+&=;:@,$!'()*[]", "%2B%26%3D%3B%3A%40%2C%24%21%27%28%29%2A%5B%5D"},
      {"\u00dcn\u00ef\x7f", "%C3%9Cn%C3%AF%7F"},
      {"  ", "%20%20"},  // blanks are not empty
  };
  for (size_t i : {0, 5, 6}) {
    for (const auto& [id, encoded] : ids) ExpectTarget(IDCommands()[i], id, encoded);
  }
}

// "." and ".." are unreserved bytes, so they stay as they are, and the path must reach the
// server without dot segments being resolved away.
TEST(OperationInputs, DotIdentifiersStayInThePath) {
  for (size_t i : {0, 5, 6}) {
    ExpectTarget(IDCommands()[i], "..", "..");
    ExpectTarget(IDCommands()[i], ".", ".");
  }
}

TEST(OperationInputs, EmptyReservationIDLeavesAnEmptySegmentForDropoffAndPickup) {
  for (const char* name : {"dropoff", "pickup"}) {
    APIRun api;
    api.server.Enqueue(Reply::JSON(200, R"({"cell":"A1"})"));
    RunResult r = api.Run({name, "--reservation-id", ""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"cell\": \"A1\"\n}\n");
    auto reqs = api.server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, kAPIPath + "/reservations//" + name + "s");
  }
}

// Refused before anything is sent: the three-fold report, empty standard output, status 1.
TEST(OperationInputs, RefusedInputsSendNothing) {
  struct Case {
    Case(std::vector<std::string> a, std::string m, bool e = true, std::string w = "")
        : args(std::move(a)), message(std::move(m)), exact(e), mentions(std::move(w)) {}
    std::vector<std::string> args;
    std::string message;  // the whole message, or its start when `exact` is false
    bool exact;
    std::string mentions;  // a word the reason must name
  };
  const std::vector<std::string> create = {"create-reservation", "--machine-id", "m", "--platform-order-id", "o",
                                           "--packaging"};
  auto packaging = [&](const std::string& json) {
    std::vector<std::string> args = create;
    args.push_back(json);
    return args;
  };
  const std::string kPackagingError = "failed to parse packaging JSON: ";
  const Case cases[] = {
      // Empty required texts, checked by the command itself.
      {{"get-reservation", "--reservation-id", ""}, "reservation-id is required"},
      {{"cancel-reservation", "--reservation-id="}, "reservation-id is required"},
      {{"abandon-pickup", "--reservation-id", ""}, "reservation-id is required"},
      {{"manually-open-door", "--reservation-id", "", "--reason", "stuck"}, "reservation-id is required"},
      {{"get-machine", "--machine-id", ""}, "machine-id is required"},
      {{"request-maintenance", "--notes", "", "--machine-id", ""}, "machine-id is required"},
      {{"request-maintenance", "--machine-id", "m", "--notes", "", "--block-cell-immediately"}, "notes is required"},
      {{"echo", "--message", ""}, "message is required"},
      // Packaging that does not read as a package description.
      {packaging(""), kPackagingError + "unexpected end of JSON input"},
      {packaging("   "), kPackagingError + "unexpected end of JSON input"},
      {packaging("[]"), kPackagingError, false, "array"},
      {packaging("42"), kPackagingError, false, "number"},
      {packaging(R"({"width":"x"})"), kPackagingError, false, "width"},
      {packaging(R"({"cooling_required":1})"), kPackagingError, false, "cooling_required"},
      {packaging(R"({"heating_required":"true"})"), kPackagingError, false, "heating_required"},
      {packaging(R"({"weight":1e400})"), kPackagingError, false, "weight"},
      {packaging(R"({"width":1)"), kPackagingError, false},
      {packaging(R"({"width":1} {})"), kPackagingError, false},
      // Missing required flags: the framework names them all, sorted.
      {{"dropoff"}, "required flag(s) \"reservation-id\" not set"},
      {{"manually-open-door", "--reason", "x"}, "required flag(s) \"reservation-id\" not set"},
      {{"echo"}, "required flag(s) \"message\" not set"},
      {{"get-machine", "extra"}, "required flag(s) \"machine-id\" not set"},
      {{"create-reservation"}, "required flag(s) \"machine-id\", \"packaging\", \"platform-order-id\" not set"},
      {{"create-reservation", "--packaging", "bad"}, "required flag(s) \"machine-id\", \"platform-order-id\" not set"},
      {{"search-machines", "--radius", "1"}, "required flag(s) \"latitude\", \"longitude\" not set"},
      {{"request-maintenance", "--notes", "n"}, "required flag(s) \"machine-id\" not set"},
      // Flag values that do not parse.
      {{"list-ongoing-reservations", "--page-size", "ten"}, "invalid argument \"ten\" for \"--page-size\" flag: ",
       false},
      {{"list-ongoing-reservations", "--created-after", "1.5"},
       "invalid argument \"1.5\" for \"--created-after\" flag: ", false},
      {{"search-machines", "--latitude", "north", "--longitude", "1", "--radius", "1"},
       "invalid argument \"north\" for \"--latitude\" flag: ", false},
      {{"search-machines", "--latitude", "1", "--longitude", "1", "--radius", "1", "--limit",
        "9223372036854775808"},
       "invalid argument \"9223372036854775808\" for \"--limit\" flag: ", false},
      {{"request-maintenance", "--machine-id", "m", "--notes", "n", "--block-cell-immediately=maybe"},
       "invalid argument \"maybe\" for \"--block-cell-immediately\" flag: ", false},
      {{"create-reservation", "--eta-minutes", "soon"}, "invalid argument \"soon\" for \"--eta-minutes\" flag: ",
       false},
      {{"get-reservation", "--reservation-id"}, "flag needs an argument: --reservation-id"},
      {{"pickup", "--reservation-id", "r", "--bogus"}, "unknown flag: --bogus"},
  };
  for (const Case& c : cases) {
    APIRun api;
    RunResult r = api.Run(c.args);
    std::string shown = c.args[0] + " " + (c.args.size() > 1 ? c.args.back() : "");
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(api.server.request_count(), 0u) << shown;
    std::string message = r.err.substr(0, r.err.find('\n'));
    ASSERT_EQ(message.rfind("Error: ", 0), 0u) << shown << ": status " << r.status << ", standard error: " << r.err;
    message.erase(0, 7);
    if (c.exact) {
      EXPECT_EQ(message, c.message) << shown;
    } else {
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << shown << ": " << message;
      EXPECT_GT(message.size(), c.message.size()) << shown << ": the reason is missing";
      EXPECT_NE(message.find(c.mentions, c.message.size()), std::string::npos) << shown << ": " << message;
    }
    EXPECT_EQ(r.err, Reported(message, c.args[0])) << shown;
  }
}

// A float flag may be nan or inf, which JSON cannot hold: the body is never written, so
// nothing is sent and nothing is traced.
TEST(OperationInputs, NonFiniteSearchValuesAreNotSent) {
  struct Case {
    std::string flag, value, shown;
  };
  const Case cases[] = {
      {"--latitude", "nan", "NaN"},
      {"--radius", "NaN", "NaN"},
      {"--longitude", "inf", "+Inf"},
      {"--radius", "+Infinity", "+Inf"},
      {"--packaging-weight", "-inf", "-Inf"},
      {"--packaging-width", "1e999", ""},  // beyond the float range: a flag error instead
  };
  for (const Case& c : cases) {
    APIRun api;
    std::vector<std::string> args = {"search-machines", "--latitude", "1", "--longitude", "2", "--radius", "3",
                                     "--trace", "--dump", c.flag, c.value};
    RunResult r = api.Run(args);
    EXPECT_EQ(r.status, 1) << c.value;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(api.server.request_count(), 0u) << c.value;
    if (c.shown.empty()) {
      std::string start = "Error: invalid argument \"" + c.value + "\" for \"" + c.flag + "\" flag: ";
      EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
      continue;
    }
    EXPECT_EQ(r.err, Reported("search machines request failed: failed to marshal request body: "
                              "json: unsupported value: " + c.shown,
                              "search-machines"))
        << c.value;
  }
}

}  // namespace
