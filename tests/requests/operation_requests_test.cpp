// What the operation commands with options send: the exact JSON bodies (member order,
// optional members present exactly when given, our escapes and number forms) and the query
// of the reservation listing.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/operation_run.h"

namespace {

using testing_support::APIRun;
using testing_support::kAPIPath;
using testing_support::kMaskedTestAPIKey;
using testing_support::Reply;
using testing_support::RunResult;

struct Sent {
  std::vector<std::string> args;
  std::string target;
  std::string body;
};

// Runs each case against a server that answers {"ok":1} and checks the one request it sent.
void ExpectSent(const std::vector<Sent>& cases) {
  for (const Sent& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    APIRun api;
    api.server.SetDefault(Reply::JSON(200, R"({"ok":1})"));
    RunResult r = api.Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"ok\": 1\n}\n");
    EXPECT_EQ(r.err, "");
    auto reqs = api.server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, c.target);
    EXPECT_EQ(reqs[0].body, c.body);
  }
}

const std::string kRes = kAPIPath + "/reservations";

std::vector<std::string> Create(const std::string& packaging, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"create-reservation", "--machine-id", "m-1", "--platform-order-id", "o-1",
                                   "--packaging", packaging};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::string CreateBody(const std::string& packaging, const std::string& optional = "") {
  return R"({"machine_id":"m-1","platform_order_id":"o-1","packaging":)" + packaging + optional + "}";
}

const std::string kPackaging = R"({"width":30,"height":20,"depth":10,"weight":2.5,"cooling_required":true,"heating_required":false})";
const std::string kZeroPackaging = R"({"width":0,"height":0,"depth":0,"weight":0,"cooling_required":false,"heating_required":false})";

TEST(OperationRequests, CreateReservationOptionalMembers) {
  if (testing_support::WindowsProgram()) {
    GTEST_SKIP() << "a Windows command line is UTF-16: Wine turns the invalid UTF-8 byte of "
                    "one case into U+FFFD before the program starts";
  }
  ExpectSent({
      {Create(kPackaging), kRes, CreateBody(kPackaging)},
      // Given in any order, written in field order.
      {Create(kPackaging, {"--grace-period-pickup", "60", "--webhook-url", "https://hook.example/x?a=1&b=2",
                           "--eta-minutes", "30", "--grace-period-dropoff", "120", "--notes", "Fragile"}),
       kRes,
       CreateBody(kPackaging, R"(,"notes":"Fragile","eta_minutes":30,"webhook_url":"https://hook.example/x?a=1\u0026b=2","grace_period_dropoff":120,"grace_period_pickup":60)")},
      // Zero and empty values are given values.
      {Create(kPackaging, {"--eta-minutes", "0", "--notes", "", "--webhook-url=", "--grace-period-dropoff", "0"}),
       kRes, CreateBody(kPackaging, R"(,"notes":"","eta_minutes":0,"webhook_url":"","grace_period_dropoff":0)")},
      // No ranges; integer syntax with base prefixes; the last of a repeated flag wins.
      {Create(kPackaging, {"--grace-period-pickup", "-5", "--eta-minutes", "030", "--grace-period-dropoff",
                           "-0x10", "--notes", "first", "--notes", "second"}),
       kRes,
       CreateBody(kPackaging, R"(,"notes":"second","eta_minutes":24,"grace_period_dropoff":-16,"grace_period_pickup":-5)")},
      // Texts with our escapes; identifiers are not checked for emptiness.
      {{"create-reservation", "--machine-id", "", "--platform-order-id", "<o&p>", "--packaging", "{}", "--notes",
        "a\"b\\c\nd\te\x01 \u2028 \xff /\u00e9"},
       kRes,
       R"({"machine_id":"","platform_order_id":"\u003co\u0026p\u003e","packaging":)" + kZeroPackaging +
           R"(,"notes":"a\"b\\c\nd\te\u0001 \u2028 \ufffd /)" + "\u00e9\"}"},
  });
}

TEST(OperationRequests, CreateReservationPackagingIsReadThenWrittenAnew) {
  auto sent = [](const std::string& packaging, const std::string& written) {
    return Sent{Create(packaging), kRes, CreateBody(written)};
  };
  ExpectSent({
      sent("null", kZeroPackaging),
      sent(R"( {"width":300} )",
           R"({"width":300,"height":0,"depth":0,"weight":0,"cooling_required":false,"heating_required":false})"),
      // Numbers in our form, not as typed.
      sent(R"({"width":1e3,"height":2.50,"depth":1e21,"weight":1e-7})",
           R"({"width":1000,"height":2.5,"depth":1e+21,"weight":1e-7,"cooling_required":false,"heating_required":false})"),
      sent(R"({"width":0.000001,"height":123456789012345678901,"depth":-0.5E+1,"weight":1.7976931348623157e308})",
           R"({"width":0.000001,"height":123456789012345680000,"depth":-5,"weight":1.7976931348623157e+308,"cooling_required":false,"heating_required":false})"),
      // Keys match exactly or else in any letter case; unknown keys are ignored; the last
      // duplicate wins; null leaves the zero value.
      sent(R"({"WIDTH":5,"depth_cm":9,"Cooling_Required":true,"height":1,"height":2,"weight":null,"heating_required":null})",
           R"({"width":5,"height":2,"depth":0,"weight":0,"cooling_required":true,"heating_required":false})"),
  });
}

TEST(OperationRequests, WebhookFlagOfCreateReservationIsItsOwn) {
  // Before the command name the flag still is the command's own: the body carries it and the
  // configuration keeps the environment's webhook URL.
  {
    APIRun api;
    std::vector<std::string> args = {"-v", "--webhook-url", "https://flag.example/h", "create-reservation",
                                     "--machine-id", "m-1", "--platform-order-id", "o-1", "--packaging", "{}"};
    RunResult r = api.Run(args, {{"DELIVERY_WEBHOOK_URL", "https://env.example/h"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Loaded configuration: Config{APIKey: " + kMaskedTestAPIKey + ", APIURL: " + api.server.url() +
                         ", WebhookURL: https://env.example/h}\n");
    auto reqs = api.server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, CreateBody(kZeroPackaging, R"(,"webhook_url":"https://flag.example/h")"));
  }
  // The configuration's webhook URL never reaches the body.
  {
    APIRun api;
    RunResult r = api.Run(Create("{}"), {{"DELIVERY_WEBHOOK_URL", "https://env.example/h"}});
    EXPECT_EQ(r.status, 0) << r.err;
    auto reqs = api.server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, CreateBody(kZeroPackaging));
  }
}

TEST(OperationRequests, SearchMachinesBodies) {
  const std::string search = kAPIPath + "/machines/search";
  auto args = [](std::vector<std::string> more) {
    std::vector<std::string> a = {"search-machines"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  ExpectSent({
      {args({"--latitude", "0", "--longitude", "0", "--radius", "0"}), search,
       R"({"latitude":0,"longitude":0,"radius":0})"},
      {args({"--latitude", "37.7749", "--longitude=-122.4194", "--radius", "5e3"}), search,
       R"({"latitude":37.7749,"longitude":-122.4194,"radius":5000})"},
      // Out of range values, other float spellings.
      {args({"--latitude", "200", "--longitude", "0x1p-2", "--radius", "-1", "--limit", "-3"}), search,
       R"({"latitude":200,"longitude":0.25,"radius":-1,"limit":-3})"},
      {args({"--latitude", "1e21", "--longitude", "1e-7", "--radius", "123456.789"}), search,
       R"({"latitude":1e+21,"longitude":1e-7,"radius":123456.789})"},
      // Every option, given in reverse with zero and false values: all present, in field order.
      {args({"--limit", "0", "--heating-required", "--cooling-required=false", "--packaging-weight", "0",
             "--packaging-depth", "1.25", "--packaging-height", "1e21", "--packaging-width", "0",
             "--only-available-lockers=false", "--radius", "1", "--longitude", "2", "--latitude", "3"}),
       search,
       R"({"latitude":3,"longitude":2,"radius":1,"only_available_lockers":false,"packaging_width":0,"packaging_height":1e+21,"packaging_depth":1.25,"packaging_weight":0,"cooling_required":false,"heating_required":true,"limit":0})"},
  });
}

TEST(OperationRequests, MaintenanceBodies) {
  const std::string path = kAPIPath + "/maintenances";
  const std::string long_notes(5000, 'n');
  const std::string long_reference(300, 'r');
  ExpectSent({
      {{"request-maintenance", "--machine-id", "m-1", "--notes", "Door stuck"}, path,
       R"({"machine_id":"m-1","notes":"Door stuck"})"},
      {{"request-maintenance", "--platform-reference-id", "T-1", "--block-cell-immediately", "--notes", "n<>&",
        "--cell-id", "c-1", "--machine-id", "m-1", "--reservation-id", "r-1"},
       path,
       R"({"reservation_id":"r-1","machine_id":"m-1","cell_id":"c-1","notes":"n\u003c\u003e\u0026","block_cell_immediately":true,"platform_reference_id":"T-1"})"},
      // Empty optional texts are sent; a false switch never is.
      {{"request-maintenance", "--machine-id", "m", "--notes", "n", "--reservation-id", "", "--cell-id=",
        "--platform-reference-id", "", "--block-cell-immediately=false"},
       path, R"({"reservation_id":"","machine_id":"m","cell_id":"","notes":"n","platform_reference_id":""})"},
      // Blanks are not empty; lengths are the server's business.
      {{"request-maintenance", "--machine-id", " ", "--notes", long_notes, "--platform-reference-id",
        long_reference},
       path,
       R"({"machine_id":" ","notes":")" + long_notes + R"(","platform_reference_id":")" + long_reference + "\"}"},
  });
}

TEST(OperationRequests, OpenDoorAlwaysSendsAnObject) {
  const std::string path = kRes + "/r-1/open-door";
  ExpectSent({
      {{"manually-open-door", "--reservation-id", "r-1"}, path, "{}"},
      {{"manually-open-door", "--reason", "", "--reservation-id", "r-1"}, path, R"({"reason":""})"},
      {{"manually-open-door", "--reservation-id", "r-1", "--reason", "code <1234> & \"stuck\""}, path,
       R"({"reason":"code \u003c1234\u003e \u0026 \"stuck\""})"},
  });
}

TEST(OperationRequests, ListingQuery) {
  auto list = [](std::vector<std::string> more) {
    std::vector<std::string> a = {"list-ongoing-reservations"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  ExpectSent({
      {list({}), kRes, ""},
      {list({"--page-size", "0"}), kRes + "?page_size=0", ""},
      {list({"--page-size", "-1"}), kRes + "?page_size=-1", ""},
      {list({"--page-size", "5000"}), kRes + "?page_size=5000", ""},
      {list({"--page-size", "1", "--page-size", "2"}), kRes + "?page_size=2", ""},
      // An empty token is given but dropped from the query, "?" and all.
      {list({"--page-token", ""}), kRes, ""},
      {list({"--page-token", "", "--page-size", "5"}), kRes + "?page_size=5", ""},
      {list({"--page-size", "100", "--created-after", "1699999999"}),
       kRes + "?created_after=1699999999&page_size=100", ""},
      {list({"--created-after", "0x10"}), kRes + "?created_after=16", ""},
      {list({"--created-after", "-9223372036854775808"}), kRes + "?created_after=-9223372036854775808", ""},
      {list({"--page-token", "a+b=c/d e~_.-%&?#\u00e9", "--page-size", "7", "--created-after", "0"}),
       kRes + "?created_after=0&page_size=7&page_token=a%2Bb%3Dc%2Fd+e~_.-%25%26%3F%23%C3%A9", ""},
  });
}

TEST(OperationRequests, ExtraWordsAfterTheCommandChangeNothing) {
  ExpectSent({
      {{"dropoff", "--reservation-id", "r-1", "extra", "words"}, kRes + "/r-1/dropoffs", ""},
      {{"list-ongoing-reservations", "page", "2"}, kRes, ""},
      {{"manually-open-door", "now", "--reservation-id", "r-1"}, kRes + "/r-1/open-door", "{}"},
  });
}

}  // namespace
