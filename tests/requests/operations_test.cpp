// The twelve operation commands against a scripted server: what each sends (method, path,
// headers, body), how answers of every shape come out, API errors and their failure reports,
// traces and curl lines, retries, and the examples of each command's help.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/operation_run.h"

namespace {

using testing_support::APIRun;
using testing_support::HelpExamples;
using testing_support::IsOurUserAgent;
using testing_support::IsUUIDv4;
using testing_support::kAPIPath;
using testing_support::kMaskedTestAPIKey;
using testing_support::kTestAPIKey;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::Reported;
using testing_support::RunResult;

// One command, invoked with a minimal valid command line, and what it does.
struct Command {
  // Also the key into kNotFoundRequests and the name handed to Reported, so a new command needs
  // the same spelling in this table and in that map.
  std::string name;
  std::vector<std::string> args;       // after the command name
  // ExpectRequest branches on this: for "POST" it demands a Content-Length header, for anything
  // else it demands that there is none.
  std::string method;
  // Compared as the exact request target, so percent-escapes and query order count. It has no
  // scheme or host; where a full URL is needed, the tests put the scripted server's URL in front.
  std::string target;                  // path and query
  std::optional<std::string> body;     // nullopt: the request has no body
  // Joined to the cause with ": ", as in "echo request failed: API error 503: busy". Errors from
  // formatting an answer after the call lie outside this wrapper, which is why the failing
  // emptyAnswer texts below stand without it.
  std::string callFailure;             // wraps every error of the call
  std::string emptyAnswer;             // an empty 2xx answer: "{}\n", the echo, or an error
  // Chooses how emptyAnswer is compared. When true it is the error text, expected on stderr
  // through Reported with status 1 and nothing on stdout; when false it is the whole of stdout,
  // with status 0 and nothing on stderr.
  bool emptyAnswerFails;
};

// Shared prefix of the reservation targets. Commands() copies it into its table on the first call,
// which happens inside a running test and so after this constant has been initialized.
const std::string kRes = kAPIPath + "/reservations";

// The table that the loops over all commands share. It is built once, on first use, and handed out
// by const reference, so no test can change it for another. A row added here is at once subject to
// the request, empty answer, blank answer and 404 tests, and the last of these also needs an entry
// in kNotFoundRequests.
const std::vector<Command>& Commands() {
  static const std::vector<Command> kCommands = {
      {"echo", {"--message", "hi"}, "POST", kAPIPath + "/echo", R"({"message":"hi"})",
       "echo request failed", "{\n  \"message\": \"\"\n}\n", false},
      {"get-machine", {"--machine-id", "m-1"}, "GET", kAPIPath + "/machines/m-1", std::nullopt,
       "get machine request failed", "failed to format response: unexpected end of JSON input", true},
      {"search-machines", {"--latitude", "1.5", "--longitude", "-2", "--radius", "300"}, "POST",
       kAPIPath + "/machines/search", R"({"latitude":1.5,"longitude":-2,"radius":300})",
       "search machines request failed", "failed to format response: unexpected end of JSON input", true},
      {"create-reservation",
       {"--machine-id", "m-1", "--platform-order-id", "o-1", "--packaging", R"({"width":1})"}, "POST", kRes,
       R"({"machine_id":"m-1","platform_order_id":"o-1","packaging":{"width":1,"height":0,"depth":0,"weight":0,"cooling_required":false,"heating_required":false}})",
       "create reservation request failed", "failed to format JSON response: unexpected end of JSON input", true},
      {"cancel-reservation", {"--reservation-id", "r-1"}, "POST", kRes + "/r-1/deletes", std::nullopt,
       "cancel reservation request failed", "{}\n", false},
      {"get-reservation", {"--reservation-id", "r-1"}, "GET", kRes + "/r-1", std::nullopt,
       "get reservation request failed", "failed to format response: unexpected end of JSON input", true},
      {"abandon-pickup", {"--reservation-id", "r-1"}, "POST", kRes + "/r-1/abandons", std::nullopt,
       "abandon pickup request failed", "{}\n", false},
      {"list-ongoing-reservations", {}, "GET", kRes, std::nullopt, "list ongoing reservations request failed",
       "failed to format JSON response: unexpected end of JSON input", true},
      {"dropoff", {"--reservation-id", "r-1"}, "POST", kRes + "/r-1/dropoffs", std::nullopt,
       "dropoff request failed", "failed to format JSON response: unexpected end of JSON input", true},
      {"pickup", {"--reservation-id", "r-1"}, "POST", kRes + "/r-1/pickups", std::nullopt,
       "pickup request failed", "failed to format JSON response: unexpected end of JSON input", true},
      {"request-maintenance", {"--machine-id", "m-1", "--notes", "n"}, "POST", kAPIPath + "/maintenances",
       R"({"machine_id":"m-1","notes":"n"})", "request maintenance failed",
       "failed to format JSON response: unexpected end of JSON input", true},
      {"manually-open-door", {"--reservation-id", "r-1"}, "POST", kRes + "/r-1/open-door", "{}",
       "manually open door request failed", "failed to format JSON response: unexpected end of JSON input",
       true},
  };
  return kCommands;
}

// Puts the name in front of the stored arguments, for example {"cancel-reservation",
// "--reservation-id", "r-1"}. No global flags are added, so the runs made from it have neither
// trace nor dump output.
std::vector<std::string> CommandLine(const Command& c) {
  std::vector<std::string> args = {c.name};
  args.insert(args.end(), c.args.begin(), c.args.end());
  return args;
}

// Checks the one request that `c` sent: line, our five headers, and the body as bytes.
void ExpectRequest(const RecordedRequest& req, const Command& c) {
  // The checks below do not repeat the command name, so this trace is what tells which row of the
  // table failed.
  SCOPED_TRACE(c.name);
  EXPECT_EQ(req.method, c.method);
  EXPECT_EQ(req.target, c.target);
  EXPECT_EQ(req.version, "HTTP/1.1");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("Accept"), "application/json");
  // The user agent and the request id are checked by form, since their values are not fixed here.
  // Named relies on this when it replaces both values in a report with placeholders.
  EXPECT_TRUE(IsOurUserAgent(req.Header("User-Agent"))) << req.Header("User-Agent");
  EXPECT_EQ(req.Header("X-Api-Key"), kTestAPIKey);
  EXPECT_TRUE(IsUUIDv4(req.Header("X-Request-Id"))) << req.Header("X-Request-Id");
  // Comparing one header value would not reveal that the header was sent twice, so the occurrences
  // are counted as well.
  for (const char* name : {"Content-Type", "Accept", "User-Agent", "X-Api-Key", "X-Request-Id"}) {
    EXPECT_EQ(req.HeaderCount(name), 1u) << name;
  }
  // An empty string stands for a missing header here. The body must go out with a plain length and
  // not in chunks, which fits the Content-Length check below.
  EXPECT_EQ(req.Header("Transfer-Encoding"), "");
  // nullopt and an empty string look the same at this point. The row for manually-open-door
  // differs from both: its body is the two bytes "{}", so its Content-Length must be "2".
  EXPECT_EQ(req.body, c.body.value_or(""));
  if (c.method == "POST") {
    // A POST without body still announces its (zero) length.
    EXPECT_EQ(req.Header("Content-Length"), std::to_string(req.body.size()));
  } else {
    // The header must be missing altogether; a GET that announced a length of 0 would fail here.
    EXPECT_EQ(req.HeaderCount("Content-Length"), 0u);
  }
}

// An answer with nesting, escapes and number spellings that the printer must keep as written.
const std::string kAnswer =
    " \r\n {\"message\" : \"ok\", \"id\":\"res-1\",\"cell\":{\"no\":7,\"size\":\"M\"},\"codes\":[],"
    "\"tags\":[\"a\\u003cb\", 2.50,1E+2,-0, true,null,\"\u00e9/\"],\"empty\":{ }}\n\t";
const std::string kAnswerPrinted =
    "{\n"
    "  \"message\": \"ok\",\n"
    "  \"id\": \"res-1\",\n"
    "  \"cell\": {\n"
    "    \"no\": 7,\n"
    "    \"size\": \"M\"\n"
    "  },\n"
    "  \"codes\": [],\n"
    "  \"tags\": [\n"
    "    \"a\\u003cb\",\n"
    "    2.50,\n"
    "    1E+2,\n"
    "    -0,\n"
    "    true,\n"
    "    null,\n"
    "    \"\u00e9/\"\n"
    "  ],\n"
    "  \"empty\": {}\n"
    "}\n";

// The success path for each row of the table: the output is pinned to the byte, stderr must stay
// empty, and the recorded request goes to ExpectRequest.
TEST(Operations, EveryCommandSendsItsRequestAndPrintsTheAnswer) {
  for (const Command& c : Commands()) {
    // A new server and run for each command, so the recorded requests and the queued answers of
    // one row cannot leak into the next.
    APIRun api;
    api.server.Enqueue(Reply::JSON(200, kAnswer));
    RunResult r = api.Run(CommandLine(c));
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    // echo decodes the answer and writes its message alone, escaped by our writer.
    EXPECT_EQ(r.out, c.name == "echo" ? "{\n  \"message\": \"ok\"\n}\n" : kAnswerPrinted) << c.name;
    auto reqs = api.server.requests();
    // ASSERT and not EXPECT, because reqs[0] is read next. A failure here leaves the whole test,
    // so the later commands are then not tried.
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    ExpectRequest(reqs[0], c);
  }
}

// Covers answers whose top level is not an object, such as null, a number or a string, and
// containers nested in each other. Surrounding whitespace goes, one newline is added, and escapes
// and number spellings stay: " 42 " prints as 42, and -1.50e-3 keeps its trailing zero.
TEST(Operations, AnswersOfEveryShapeArePrintedAsWritten) {
  struct Case {
    std::string answer, printed;
  };
  const Case cases[] = {
      {"null", "null\n"},
      {" 42 ", "42\n"},
      {"\n[]\n", "[]\n"},
      {"[ ]", "[]\n"},
      {"\t\"text \\\"q\\\" \\u0026\"  ", "\"text \\\"q\\\" \\u0026\"\n"},
      {"-1.50e-3", "-1.50e-3\n"},
      {"[1,[2,{\"a\":[]}]]", "[\n  1,\n  [\n    2,\n    {\n      \"a\": []\n    }\n  ]\n]\n"},
  };
  // One GET and one POST command. The table shows that they also word a formatting error
  // differently, "failed to format response" against "failed to format JSON response", so both
  // wordings are represented here.
  for (const char* name : {"get-reservation", "dropoff"}) {
    for (const Case& c : cases) {
      APIRun api;
      api.server.Enqueue(Reply::JSON(200, c.answer));
      RunResult r = api.Run({name, "--reservation-id", "r-1"});
      EXPECT_EQ(r.status, 0) << name << " " << c.answer << "\n" << r.err;
      EXPECT_EQ(r.out, c.printed) << name << " " << c.answer;
      EXPECT_EQ(r.err, "");
    }
  }
}

// Zero bytes of body split the commands into two groups: echo, cancel-reservation and
// abandon-pickup succeed, and the others fail while formatting. Status 200 and 204 must give the
// same result, so the rule hangs on the body and not on the status.
TEST(Operations, EmptyAnswerPrintsBracesOnlyWhereThatIsTheRule) {
  for (const Command& c : Commands()) {
    for (int status : {200, 204}) {
      APIRun api;
      Reply empty = Reply::JSON(status, "");
      // Reply::JSON announces application/json, as the failure reports further down show. Clearing
      // it makes the answer empty in its headers too, so the outcome cannot depend on a declared
      // JSON type.
      empty.content_type.clear();
      api.server.Enqueue(empty);
      RunResult r = api.Run(CommandLine(c));
      if (c.emptyAnswerFails) {
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, Reported(c.emptyAnswer, c.name)) << c.name;
      } else {
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, c.emptyAnswer) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
      }
      // Holds for the failing commands as well: an empty 2xx answer that cannot be formatted is
      // final and does not lead to a second request.
      EXPECT_EQ(api.server.request_count(), 1u) << c.name;
    }
  }
}

// Whitespace alone is not the same as an empty body. Even cancel-reservation, which prints "{}"
// for zero bytes, must fail here, and the error now carries the callFailure prefix because it
// arises in decoding the answer within the call, not in formatting it afterwards.
TEST(Operations, BlankAnswerIsNotJSON) {
  for (const Command& c : Commands()) {
    APIRun api;
    api.server.Enqueue(Reply::JSON(200, " \r\n\t "));
    RunResult r = api.Run(CommandLine(c));
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err,
              Reported(c.callFailure + ": failed to unmarshal response: unexpected end of JSON input", c.name))
        << c.name;
  }
}

// `err` with what changes from run to run named instead: the scripted server's URL ("{url}"),
// and the request id ("{id}") and user agent ("{agent}") that `req` carried (both checked
// by ExpectRequest).
std::string Named(std::string err, const std::string& url, const RecordedRequest& req) {
  // The pairs own copies of the texts to look for, while the placeholders are views of string
  // literals, which outlive the function.
  const std::pair<std::string, std::string_view> parts[] = {
      {url, "{url}"}, {req.Header("X-Request-Id"), "{id}"}, {req.Header("User-Agent"), "{agent}"}};
  for (const auto& [text, name] : parts) {
    // The search resumes behind the placeholder just written, so inserted text is not scanned
    // again and repeated values are all replaced. The empty check prevents an endless loop: an
    // empty text is found at every position, so each pass would insert another placeholder and
    // move on by exactly its length, without ever getting nearer to the end.
    for (size_t at = err.find(text); !text.empty() && at != std::string::npos;
         at = err.find(text, at + name.size())) {
      err.replace(at, text.size(), name);
    }
  }
  return err;
}

// The failure report of each command's request (its command line from Commands()), then the
// part about a 404 answer without body, which they share.
const std::string kNotFoundAnswer = R"(=== Response Details ===
Status: 404 Not Found
Headers:
  Content-Length: 0
  Content-Type: application/json
Body:

=== END DEBUG INFO ===

)";
// Looked up by command name with at(), which throws if an entry is missing. Each text starts with
// a newline, because the raw string opens just before a line break. The curl line has -X only for
// POST, and -d and the "Body:" section only where the request has a body; for manually-open-door
// that is "{}". The masked key is spelled out in these texts and Named does not replace it, so a
// different test key means editing them.
const std::map<std::string, std::string> kNotFoundRequests = {
    {"echo", R"(
=== REQUEST FAILED - DUMPING DEBUG INFO ===
X-Request-ID: {id}

=== Curl Command ===
curl -X POST -H Accept: application/json -H Content-Type: application/json -H User-Agent: {agent} -H X-Api-Key: sk_************e2b -H X-Request-Id: {id} -d {"message":"hi"} "{url}/api/delivery/external/v1/echo"

=== Request Details ===
POST {url}/api/delivery/external/v1/echo HTTP/1.1
Headers:
  Accept: application/json
  Content-Type: application/json
  User-Agent: {agent}
  X-Api-Key: sk_************e2b
  X-Request-Id: {id}
Body:
{"message":"hi"}

)"},
    {"get-machine", R"(
=== REQUEST FAILED - DUMPING DEBUG INFO ===
X-Request-ID: {id}

=== Curl Command ===
curl -H Accept: application/json -H Content-Type: application/json -H User-Agent: {agent} -H X-Api-Key: sk_************e2b -H X-Request-Id: {id} "{url}/api/delivery/external/v1/machines/m-1"

=== Request Details ===
GET {url}/api/delivery/external/v1/machines/m-1 HTTP/1.1
Headers:
  Accept: application/json
  Content-Type: application/json
  User-Agent: {agent}
  X-Api-Key: sk_************e2b
  X-Request-Id: {id}

)"},
    {"search-machines", R"(
=== REQUEST FAILED - DUMPING DEBUG INFO ===
X-Request-ID: {id}

=== Curl Command ===
curl -X POST -H Accept: application/json -H Content-Type: application/json -H User-Agent: {agent} -H X-Api-Key: sk_************e2b -H X-Request-Id: {id} -d {"latitude":1.5,"longitude":-2,"radius":300} "{url}/api/delivery/external/v1/machines/search"

=== Request Details ===
POST {url}/api/delivery/external/v1/machines/search HTTP/1.1
Headers:
  Accept: application/json
  Content-Type: application/json
  User-Agent: {agent}
  X-Api-Key: sk_************e2b
  X-Request-Id: {id}
Body:
{"latitude":1.5,"longitude":-2,"radius":300}

)"},
    {"create-reservation", R"(
=== REQUEST FAILED - DUMPING DEBUG INFO ===
X-Request-ID: {id}

=== Curl Command ===
curl -X POST -H Accept: application/json -H Content-Type: application/json -H User-Agent: {agent} -H X-Api-Key: sk_************e2b -H X-Request-Id: {id} -d {"machine_id":"m-1","platform_order_id":"o-1","packaging":{"width":1,"height":0,"depth":0,"weight":0,"cooling_required":false,"heating_required":false}} "{url}/api/delivery/external/v1/reservations"

=== Request Details ===
POST {url}/api/delivery/external/v1/reservations HTTP/1.1
Headers:
  Accept: application/json
  Content-Type: application/json
  User-Agent: {agent}
  X-Api-Key: sk_************e2b
  X-Request-Id: {id}
Body:
{"machine_id":"m-1","platform_order_id":"o-1","packaging":{"width":1,"height":0,"depth":0,"weight":0,"cooling_required":false,"heating_required":false}}

)"},
    {"cancel-reservation", R"(
=== REQUEST FAILED - DUMPING DEBUG INFO ===
X-Request-ID: {id}

=== Curl Command ===
curl -X POST -H Accept: application/json -H Content-Type: application/json -H User-Agent: {agent} -H X-Api-Key: sk_************e2b -H X-Request-Id: {id} "{url}/api/delivery/external/v1/reservations/r-1/deletes"

=== Request Details ===
POST {url}/api/delivery/external/v1/reservations/r-1/deletes HTTP/1.1
Headers:
  Accept: application/json
  Content-Type: application/json
  User-Agent: {agent}
  X-Api-Key: sk_************e2b
  X-Request-Id: {id}

)"},
    {"get-reservation", R"(
=== REQUEST FAILED - DUMPING DEBUG INFO ===
X-Request-ID: {id}

=== Curl Command ===
curl -H Accept: application/json -H Content-Type: application/json -H User-Agent: {agent} -H X-Api-Key: sk_************e2b -H X-Request-Id: {id} "{url}/api/delivery/external/v1/reservations/r-1"

=== Request Details ===
GET {url}/api/delivery/external/v1/reservations/r-1 HTTP/1.1
Headers:
  Accept: application/json
  Content-Type: application/json
  User-Agent: {agent}
  X-Api-Key: sk_************e2b
  X-Request-Id: {id}

)"},
    {"abandon-pickup", R"(
=== REQUEST FAILED - DUMPING DEBUG INFO ===
X-Request-ID: {id}

=== Curl Command ===
curl -X POST -H Accept: application/json -H Content-Type: application/json -H User-Agent: {agent} -H X-Api-Key: sk_************e2b -H X-Request-Id: {id} "{url}/api/delivery/external/v1/reservations/r-1/abandons"

=== Request Details ===
POST {url}/api/delivery/external/v1/reservations/r-1/abandons HTTP/1.1
Headers:
  Accept: application/json
  Content-Type: application/json
  User-Agent: {agent}
  X-Api-Key: sk_************e2b
  X-Request-Id: {id}

)"},
    {"list-ongoing-reservations", R"(
=== REQUEST FAILED - DUMPING DEBUG INFO ===
X-Request-ID: {id}

=== Curl Command ===
curl -H Accept: application/json -H Content-Type: application/json -H User-Agent: {agent} -H X-Api-Key: sk_************e2b -H X-Request-Id: {id} "{url}/api/delivery/external/v1/reservations"

=== Request Details ===
GET {url}/api/delivery/external/v1/reservations HTTP/1.1
Headers:
  Accept: application/json
  Content-Type: application/json
  User-Agent: {agent}
  X-Api-Key: sk_************e2b
  X-Request-Id: {id}

)"},
    {"dropoff", R"(
=== REQUEST FAILED - DUMPING DEBUG INFO ===
X-Request-ID: {id}

=== Curl Command ===
curl -X POST -H Accept: application/json -H Content-Type: application/json -H User-Agent: {agent} -H X-Api-Key: sk_************e2b -H X-Request-Id: {id} "{url}/api/delivery/external/v1/reservations/r-1/dropoffs"

=== Request Details ===
POST {url}/api/delivery/external/v1/reservations/r-1/dropoffs HTTP/1.1
Headers:
  Accept: application/json
  Content-Type: application/json
  User-Agent: {agent}
  X-Api-Key: sk_************e2b
  X-Request-Id: {id}

)"},
    {"pickup", R"(
=== REQUEST FAILED - DUMPING DEBUG INFO ===
X-Request-ID: {id}

=== Curl Command ===
curl -X POST -H Accept: application/json -H Content-Type: application/json -H User-Agent: {agent} -H X-Api-Key: sk_************e2b -H X-Request-Id: {id} "{url}/api/delivery/external/v1/reservations/r-1/pickups"

=== Request Details ===
POST {url}/api/delivery/external/v1/reservations/r-1/pickups HTTP/1.1
Headers:
  Accept: application/json
  Content-Type: application/json
  User-Agent: {agent}
  X-Api-Key: sk_************e2b
  X-Request-Id: {id}

)"},
    {"request-maintenance", R"(
=== REQUEST FAILED - DUMPING DEBUG INFO ===
X-Request-ID: {id}

=== Curl Command ===
curl -X POST -H Accept: application/json -H Content-Type: application/json -H User-Agent: {agent} -H X-Api-Key: sk_************e2b -H X-Request-Id: {id} -d {"machine_id":"m-1","notes":"n"} "{url}/api/delivery/external/v1/maintenances"

=== Request Details ===
POST {url}/api/delivery/external/v1/maintenances HTTP/1.1
Headers:
  Accept: application/json
  Content-Type: application/json
  User-Agent: {agent}
  X-Api-Key: sk_************e2b
  X-Request-Id: {id}
Body:
{"machine_id":"m-1","notes":"n"}

)"},
    {"manually-open-door", R"(
=== REQUEST FAILED - DUMPING DEBUG INFO ===
X-Request-ID: {id}

=== Curl Command ===
curl -X POST -H Accept: application/json -H Content-Type: application/json -H User-Agent: {agent} -H X-Api-Key: sk_************e2b -H X-Request-Id: {id} -d {} "{url}/api/delivery/external/v1/reservations/r-1/open-door"

=== Request Details ===
POST {url}/api/delivery/external/v1/reservations/r-1/open-door HTTP/1.1
Headers:
  Accept: application/json
  Content-Type: application/json
  User-Agent: {agent}
  X-Api-Key: sk_************e2b
  X-Request-Id: {id}
Body:
{}

)"},
};

// Compares all of stderr, so the order is fixed as well: the request part, the response part, then
// the error line. Unlike the request part, the response part keeps its "Body:" heading and an
// empty line when there is no body.
TEST(Operations, APIErrorWritesTheFailureReportThenTheError) {
  for (const Command& c : Commands()) {
    APIRun api;
    // The body is empty, so the words "Resource not found." must come from the program and not
    // from the server.
    api.server.Enqueue(Reply::JSON(404, ""));
    RunResult r = api.Run(CommandLine(c));
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    auto reqs = api.server.requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;  // 404 is final
    EXPECT_EQ(Named(r.err, api.server.url(), reqs[0]),
              kNotFoundRequests.at(c.name) + kNotFoundAnswer +
                  Reported(c.callFailure + ": API error 404: Resource not found.", c.name))
        << c.name;
  }
}

// Shows where the number and the text after "API error" come from, using one command and one
// command line so that only the answer varies.
TEST(Operations, APIErrorBodiesShapeTheMessage) {
  struct Case {
    // The HTTP status of the answer. It also appears in the report's "Status:" line, even where
    // the final message shows a different number.
    int status;
    std::string body;
    std::string message;
    // Contains the Content-Length of the body as a literal, for example 23 for {"error":"key
    // revoked"}, so changing a body means changing this text too.
    std::string answer;  // the failure report's part about the answer
  };
  // The part about the request, the same in every case.
  const std::string request = R"(
=== REQUEST FAILED - DUMPING DEBUG INFO ===
X-Request-ID: {id}

=== Curl Command ===
curl -X POST -H Accept: application/json -H Content-Type: application/json -H User-Agent: {agent} -H X-Api-Key: sk_************e2b -H X-Request-Id: {id} -d {"machine_id":"m","platform_order_id":"o","packaging":{"width":0,"height":0,"depth":0,"weight":0,"cooling_required":false,"heating_required":false}} "{url}/api/delivery/external/v1/reservations"

=== Request Details ===
POST {url}/api/delivery/external/v1/reservations HTTP/1.1
Headers:
  Accept: application/json
  Content-Type: application/json
  User-Agent: {agent}
  X-Api-Key: sk_************e2b
  X-Request-Id: {id}
Body:
{"machine_id":"m","platform_order_id":"o","packaging":{"width":0,"height":0,"depth":0,"weight":0,"cooling_required":false,"heating_required":false}}

)";
  // In order: a status_code in the body replaces the HTTP status in the message (422, while the
  // report still says 400), and "message" wins over "error"; "error" serves when there is no
  // "message"; an empty 403 gets a fixed sentence; an empty 401 gets the bare number; a body that
  // is not JSON is quoted as it is.
  const Case cases[] = {
      {400, R"({"status_code":422,"message":"machine is offline","error":"E1"})", "API error 422: machine is offline",
       R"(=== Response Details ===
Status: 400 Bad Request
Headers:
  Content-Length: 63
  Content-Type: application/json
Body:
{"status_code":422,"message":"machine is offline","error":"E1"}
=== END DEBUG INFO ===

)"},
      {403, R"({"error":"key revoked"})", "API error 403: key revoked",
       R"(=== Response Details ===
Status: 403 Forbidden
Headers:
  Content-Length: 23
  Content-Type: application/json
Body:
{"error":"key revoked"}
=== END DEBUG INFO ===

)"},
      {403, "", "API error 403: Permission denied. Please check your API key.",
       R"(=== Response Details ===
Status: 403 Forbidden
Headers:
  Content-Length: 0
  Content-Type: application/json
Body:

=== END DEBUG INFO ===

)"},
      {401, "", "API error 401",
       R"(=== Response Details ===
Status: 401 Unauthorized
Headers:
  Content-Length: 0
  Content-Type: application/json
Body:

=== END DEBUG INFO ===

)"},
      {409, "not json at all", "API error 409: not json at all",
       R"(=== Response Details ===
Status: 409 Conflict
Headers:
  Content-Length: 15
  Content-Type: application/json
Body:
not json at all
=== END DEBUG INFO ===

)"},
  };
  for (const Case& c : cases) {
    APIRun api;
    api.server.Enqueue(Reply::JSON(c.status, c.body));
    // A packaging of null is accepted and sent as an object with zero and false in all its fields,
    // as the expected request body above shows.
    RunResult r = api.Run({"create-reservation", "--machine-id", "m", "--platform-order-id", "o",
                           "--packaging", "null"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    auto reqs = api.server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The request id in the report must be the one that was really sent: Named replaces only the
    // id found in reqs[0], and any other would remain in the text and break the comparison.
    EXPECT_EQ(Named(r.err, api.server.url(), reqs[0]),
              request + c.answer + Reported("create reservation request failed: " + c.message, "create-reservation"))
        << c.body;
  }
}

// With both flags, stderr holds the id and curl line, then the request as sent, then the answer as
// received, while stdout still gets only the formatted answer.
TEST(Operations, TraceAndDumpShowEveryRequestWithTheKeyMasked) {
  struct Case {
    std::vector<std::string> args;
    std::string body;  // of the request
    std::string requestLine;
  };
  // The flags are tried after the command's options, before the command name, and in the form
  // --trace=true. The second case also has a space in its id, which must be escaped in the path:
  // "r 1" becomes r%201.
  const Case cases[] = {
      {{"create-reservation", "--machine-id", "m", "--platform-order-id", "o", "--packaging", "{}", "--trace",
        "--dump"},
       R"({"machine_id":"m","platform_order_id":"o","packaging":{"width":0,"height":0,"depth":0,"weight":0,"cooling_required":false,"heating_required":false}})",
       "POST " + kRes + " HTTP/1.1\r\n"},
      {{"--dump", "--trace", "dropoff", "--reservation-id", "r 1"}, "",
       "POST " + kRes + "/r%201/dropoffs HTTP/1.1\r\n"},
      {{"get-machine", "--machine-id", "m-1", "--trace=true", "--dump"}, "",
       "GET " + kAPIPath + "/machines/m-1 HTTP/1.1\r\n"},
  };
  for (const Case& c : cases) {
    // The label is the first argument, so the second case shows up as "--dump" and not as its
    // command name.
    SCOPED_TRACE(c.args[0]);
    APIRun api;
    api.server.Enqueue(Reply::JSON(200, R"({"ok":true})"));
    RunResult r = api.Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"ok\": true\n}\n");
    auto reqs = api.server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const RecordedRequest& req = reqs[0];
    // The recorded target is only path and query, while the curl line shows a full URL, so the
    // server's URL is put in front.
    std::string url = api.server.url() + req.target;
    std::string id = req.Header("X-Request-Id");
    std::string curl = "curl";
    // The expected curl line is rebuilt by the same rules that the literal reports show: no -X for
    // GET, no -d without a body, and quotes around the URL alone.
    if (req.method != "GET") curl += " -X " + req.method;
    curl += " -H Accept: application/json -H Content-Type: application/json -H User-Agent: " +
            req.Header("User-Agent") + " -H X-Api-Key: " + kMaskedTestAPIKey + " -H X-Request-Id: " + id;
    if (!c.body.empty()) curl += " -d " + c.body;
    curl += " \"" + url + "\"";
    // This layout differs from the failure report: there is no banner, and no empty line between
    // the id and the curl heading. The heading of the trace is included, so what follows in stderr
    // begins directly with the request line.
    const std::string head = "X-Request-ID: " + id + "\n=== Curl Command ===\n" + curl + "\n\n=== HTTP Request ===\n";
    // Must stop the test on a mismatch, since the rest of the checks cut stderr at head.size().
    ASSERT_EQ(r.err.substr(0, head.size()), head);

    std::string trace = r.err.substr(head.size());
    // Splits the trace at the response heading, so that a header found in one half cannot satisfy
    // a check meant for the other.
    size_t response = trace.find("=== HTTP Response ===\n");
    ASSERT_NE(response, std::string::npos) << trace;
    std::string request_trace = trace.substr(0, response);
    std::string response_trace = trace.substr(response);
    // rfind with position 0 can match only at the very start, so this is a test for a prefix that
    // does not search the rest of the text.
    EXPECT_EQ(request_trace.rfind(c.requestLine, 0), 0u) << request_trace;
    // The request itself carries the real key, as ExpectRequest checks; only what is written to
    // stderr is masked. The line ends in CRLF because the trace keeps the header lines in their
    // HTTP form.
    EXPECT_NE(request_trace.find("X-Api-Key: " + kMaskedTestAPIKey + "\r\n"), std::string::npos) << request_trace;
    EXPECT_NE(request_trace.find("X-Request-Id: " + id + "\r\n"), std::string::npos) << request_trace;
    // The dropoff case has no body and must therefore show "Content-Length: 0".
    if (req.method == "POST") {
      EXPECT_NE(request_trace.find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos)
          << request_trace;
    }
    // The last body.size() + 1 characters must be the body and one newline. With an empty body
    // this comes down to the final character being a newline.
    EXPECT_EQ(request_trace.substr(request_trace.size() - c.body.size() - 1), c.body + "\n");
    EXPECT_EQ(response_trace.rfind("=== HTTP Response ===\nHTTP/1.1 200 OK\r\n", 0), 0u) << response_trace;
    // 12 is the 11 characters of {"ok":true} plus a newline. The trace shows the body as it was
    // received, not indented as on stdout.
    EXPECT_EQ(response_trace.substr(response_trace.size() - 12), "{\"ok\":true}\n");
  }
}

// A flag set to a false value must leave stderr empty, just as if it were not given. Besides
// "false", the values "0" and "F" are accepted as false.
TEST(Operations, TraceFalseIsLikeNoTrace) {
  // The first entry adds no flags and is the baseline. It spells out its type because the loop
  // could not deduce one from nested braces alone.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, {"--trace=false"}, {"--trace=0", "--dump=F"}}) {
    APIRun api;
    api.server.Enqueue(Reply::JSON(200, "{}"));
    std::vector<std::string> args = {"get-reservation", "--reservation-id", "r-1"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = api.Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{}\n");
    EXPECT_EQ(r.err, "");
  }
}

// Two scripts: a 503 followed by success, and a 503 that does not go away. Both send new requests
// with new ids, and only the second may end in a failure report.
TEST(Operations, TransientAnswersAreRetried) {
  {
    APIRun api;
    api.server.Enqueue(Reply::JSON(503, R"({"message":"busy"})"));
    api.server.Enqueue(Reply::JSON(200, R"({"cell":3})"));
    RunResult r = api.Run({"pickup", "--reservation-id", "r-1", "--trace"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"cell\": 3\n}\n");
    auto reqs = api.server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Each attempt has an id of its own, which lets the checks below tell the stderr lines of the
    // two attempts apart.
    std::string first = reqs[0].Header("X-Request-Id"), second = reqs[1].Header("X-Request-Id");
    EXPECT_NE(first, second);
    // Nothing of the failed attempt is reported but its trace; the retry notice comes before
    // the second attempt's lines.
    size_t notice = r.err.find("Retrying after 200ms (attempt 1/3)\nX-Request-ID: " + second + "\n");
    // The searched text spans two lines, so it is found only if the second attempt's id line
    // follows the notice directly.
    EXPECT_NE(notice, std::string::npos) << r.err;
    // If the first id were missing, find would give npos, the largest value, and the comparison
    // would fail. This therefore checks presence as well as order.
    EXPECT_LT(r.err.find("X-Request-ID: " + first + "\n"), notice);
    EXPECT_EQ(r.err.find("REQUEST FAILED"), std::string::npos);
  }
  {
    APIRun api;
    // A default answer does not run out, so the number of requests is limited by the program's own
    // retry rule and not by the length of a queue.
    api.server.SetDefault(Reply::JSON(503, R"({"message":"busy"})"));
    // A steady clock, so that a change of the system time cannot distort the measurement. The
    // waits are real, which makes this part take more than a second.
    auto start = std::chrono::steady_clock::now();
    RunResult r = api.Run({"echo", "--message", "m"});
    auto elapsed = std::chrono::steady_clock::now() - start;
    auto reqs = api.server.requests();
    // The first attempt and three retries, matching the "1/3" in the notice above.
    ASSERT_EQ(reqs.size(), 4u);
    std::set<std::string> ids;
    for (const auto& req : reqs) {
      EXPECT_EQ(req.body, R"({"message":"m"})");
      ids.insert(req.Header("X-Request-Id"));
    }
    // Equal ids would collapse in the set, so a size of 4 means that no attempt reused an id.
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The fourth answer's own error and report, not a "failed after 4 attempts" message.
    const std::string report = R"(
=== REQUEST FAILED - DUMPING DEBUG INFO ===
X-Request-ID: {id}

=== Curl Command ===
curl -X POST -H Accept: application/json -H Content-Type: application/json -H User-Agent: {agent} -H X-Api-Key: sk_************e2b -H X-Request-Id: {id} -d {"message":"m"} "{url}/api/delivery/external/v1/echo"

=== Request Details ===
POST {url}/api/delivery/external/v1/echo HTTP/1.1
Headers:
  Accept: application/json
  Content-Type: application/json
  User-Agent: {agent}
  X-Api-Key: sk_************e2b
  X-Request-Id: {id}
Body:
{"message":"m"}

=== Response Details ===
Status: 503 Service Unavailable
Headers:
  Content-Length: 18
  Content-Type: application/json
Body:
{"message":"busy"}
=== END DEBUG INFO ===

)";
    // Only the fourth request's id is replaced, so an id from an earlier attempt anywhere in
    // stderr would make this fail. The comparison is complete, which also shows that without
    // --trace no "Retrying" notice is written.
    EXPECT_EQ(Named(r.err, api.server.url(), reqs[3]),
              report + Reported("echo request failed: API error 503: busy", "echo"));
    // The backoff waits 200 + 400 + 800 ms; only the lower bound is firm.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1300));
  }
}

// Unlike the other commands, echo does not pass the answer's text through. It decodes the answer,
// drops the other fields and encodes the message again, so spelling may change between input and
// output.
TEST(Operations, EchoKeepsOnlyTheMessageAndWritesItAnew) {
  struct Case {
    std::string answer;
    std::string out;    // on success
    std::string error;  // otherwise, after "echo request failed: "
  };
  const Case cases[] = {
      {R"({"message":"a<b>&c","extra":{"x":1},"n":2})", "{\n  \"message\": \"a\\u003cb\\u003e\\u0026c\"\n}\n", ""},
      {R"({"MESSAGE":"upper \u00e9\u2028"})", "{\n  \"message\": \"upper \u00e9\\u2028\"\n}\n", ""},
      {R"({"message":null})", "{\n  \"message\": \"\"\n}\n", ""},
      {"null", "{\n  \"message\": \"\"\n}\n", ""},
      {R"({"other":"x"})", "{\n  \"message\": \"\"\n}\n", ""},
      {R"({"message":42})", "", "failed to unmarshal response: "},
      {R"(["hi"])", "", "failed to unmarshal response: "},
      {R"({"message":"x"} trailing)", "", "failed to unmarshal response: "},
  };
  for (const Case& c : cases) {
    APIRun api;
    api.server.Enqueue(Reply::JSON(200, c.answer));
    RunResult r = api.Run({"echo", "--message", "x<y&z>"});
    auto reqs = api.server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, R"({"message":"x\u003cy\u0026z\u003e"})");
    // An empty error text marks a success case, so "out" is compared only then.
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << c.answer << "\n" << r.err;
      EXPECT_EQ(r.out, c.out) << c.answer;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1) << c.answer;
      EXPECT_EQ(r.out, "");
      std::string prefix = "Error: echo request failed: " + c.error;
      EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
      // The decoder says what it could not take.
      std::string message = r.err.substr(7, r.err.find('\n') - 7);
      // The 7 is the length of "Error: ", which message no longer has. Being longer than the rest
      // of the prefix means that the decoder added a detail, whose wording is deliberately left
      // open.
      EXPECT_GT(message.size(), prefix.size() - 7) << r.err;
      // The message just cut out is wrapped again and compared with all of stderr, so nothing may
      // stand beside this one error, not even a failure report.
      EXPECT_EQ(r.err, Reported(message, "echo"));
    }
  }
}

// The help examples, run as written, send what they say.
TEST(Operations, HelpExamplesWork) {
  const std::string kPackaging =
      R"({"width":300,"height":300,"depth":300,"weight":2000,"cooling_required":false,"heating_required":false})";
  // Left without its closing brace, so that each expected body can append its optional fields and
  // then close the object.
  const std::string kSearch = R"({"latitude":37.7749,"longitude":-122.4194,"radius":5000)";
  struct Expected {
    std::string target;
    std::string body;
  };
  const std::string r12345 = kRes + "/res-12345";
  // One entry per help example, in the order in which the help lists them. Examples that send the
  // same request still need an entry each, hence the vectors filled with three equal values.
  const std::vector<std::pair<std::string, std::vector<Expected>>> commands = {
      {"echo", {{kAPIPath + "/echo", R"({"message":"Hello, World!"})"},
                {kAPIPath + "/echo", R"({"message":"Test"})"},
                {kAPIPath + "/echo", R"({"message":"Test"})"}}},
      {"get-machine", std::vector<Expected>(3, {kAPIPath + "/machines/m-12345", ""})},
      {"search-machines",
       {{kAPIPath + "/machines/search", kSearch + "}"},
        {kAPIPath + "/machines/search",
         kSearch + R"(,"packaging_width":30,"packaging_height":20,"packaging_depth":15,"packaging_weight":5})"},
        {kAPIPath + "/machines/search", kSearch + R"(,"cooling_required":true})"},
        {kAPIPath + "/machines/search", kSearch + R"(,"only_available_lockers":true,"limit":10})"}}},
      {"create-reservation",
       {{kRes, R"({"machine_id":"m-12345","platform_order_id":"order-67890","packaging":)" + kPackaging + "}"},
        {kRes, R"({"machine_id":"m-12345","platform_order_id":"order-67890","packaging":)" + kPackaging +
                   R"(,"notes":"Fragile items","eta_minutes":30,"webhook_url":"https://platform.example.com/webhooks/reservations","grace_period_dropoff":120,"grace_period_pickup":60})"},
        {kRes, R"({"machine_id":"m-12345","platform_order_id":"order-67890","packaging":)" + kPackaging + "}"}}},
      {"cancel-reservation", std::vector<Expected>(3, {r12345 + "/deletes", ""})},
      {"get-reservation", std::vector<Expected>(3, {r12345, ""})},
      {"abandon-pickup", std::vector<Expected>(3, {r12345 + "/abandons", ""})},
      {"list-ongoing-reservations",
       {{kRes, ""},
        {kRes + "?page_size=50", ""},
        {kRes + "?page_token=token_from_previous_response", ""},
        {kRes + "?created_after=1699999999", ""},
        {kRes + "?created_after=1699999999&page_size=100", ""},
        {kRes, ""}}},
      {"dropoff", std::vector<Expected>(3, {r12345 + "/dropoffs", ""})},
      {"pickup", std::vector<Expected>(3, {r12345 + "/pickups", ""})},
      {"request-maintenance",
       {{kAPIPath + "/maintenances", R"({"machine_id":"m-12345","notes":"Door won't close properly, making loud noise"})"},
        {kAPIPath + "/maintenances",
         R"({"machine_id":"m-12345","cell_id":"cell-abc-123","notes":"Cell door is jammed and won't open","block_cell_immediately":true})"},
        {kAPIPath + "/maintenances",
         R"({"reservation_id":"res-12345","machine_id":"m-12345","cell_id":"cell-abc-123","notes":"Package damaged due to water leak in cell","platform_reference_id":"TICKET-67890"})"},
        {kAPIPath + "/maintenances", R"({"machine_id":"m-12345","notes":"Touchscreen not responding"})"}}},
      {"manually-open-door",
       {{r12345 + "/open-door", "{}"},
        {r12345 + "/open-door", R"({"reason":"Customer reported access code not working"})"},
        {r12345 + "/open-door", R"({"reason":"Emergency access requested by customer support"})"},
        {r12345 + "/open-door", "{}"}}},
  };
  for (const auto& [name, expected] : commands) {
    auto examples = HelpExamples(name);
    // Adding or removing an example in a command's help needs the same change in the table above.
    // The test stops here because examples and expectations are paired by index.
    ASSERT_EQ(examples.size(), expected.size()) << name;
    for (size_t i = 0; i < examples.size(); ++i) {
      SCOPED_TRACE(name + " example " + std::to_string(i + 1));
      // Guards the access to the first word on the next line.
      ASSERT_FALSE(examples[i].empty());
      EXPECT_EQ(examples[i][0], name);
      APIRun api;
      api.server.SetDefault(Reply::JSON(200, R"({"id":"x"})"));
      RunResult r = api.Run(examples[i]);
      EXPECT_EQ(r.status, 0) << r.err;
      // The answer has an id but no message, so echo, which keeps only the message, prints an
      // empty one, while the others print the object in full.
      EXPECT_EQ(r.out, name == "echo" ? "{\n  \"message\": \"\"\n}\n" : "{\n  \"id\": \"x\"\n}\n");
      auto reqs = api.server.requests();
      ASSERT_EQ(reqs.size(), 1u);
      EXPECT_EQ(reqs[0].target, expected[i].target);
      EXPECT_EQ(reqs[0].body, expected[i].body);
      // What stderr must contain is read from the example itself. Only the exact word "--trace" or
      // "--dump" counts, so an example written as --trace=true would be taken for one without a
      // trace.
      bool traced = std::find(examples[i].begin(), examples[i].end(), "--trace") != examples[i].end();
      bool dumped = std::find(examples[i].begin(), examples[i].end(), "--dump") != examples[i].end();
      // Compares two truth values, so it fails both when a promised trace is missing and when one
      // appears that the example did not ask for.
      EXPECT_EQ(r.err.find("=== HTTP Request ===\n") != std::string::npos, traced) << r.err;
      EXPECT_EQ(r.err.find("=== Curl Command ===\n") != std::string::npos, dumped) << r.err;
    }
  }
}

}  // namespace
