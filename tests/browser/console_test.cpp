// The sandbox console in a real browser, used as a person would: the page is open while the
// real program makes requests, and operator actions taken on the page change what the API
// answers. Headless Chromium is driven over its DevTools protocol.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/browser.h"
#include "support/process.h"
#include "support/sandbox_process.h"

namespace {

using testing_support::Browser;
using testing_support::Member;
using testing_support::RunOptions;
using testing_support::RunQuaylock;
using testing_support::RunResult;
using testing_support::SandboxProcess;

constexpr const char* kKey = "sbx-console-key-42";
constexpr const char* kPackaging =
    R"({"width":300,"height":300,"depth":300,"weight":2000,"cooling_required":false,"heating_required":false})";

// `s` as a JavaScript string literal.
std::string Js(const std::string& s) {
  std::string out;
  json::AppendQuoted(out, s);
  return out;
}

class ConsoleInBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { browser_ = new Browser(); }
  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
  }

  ConsoleInBrowser() : sandbox_({"--api-key", kKey, "--seed", "7", "--machines", "80"}) {
    env_.env["DELIVERY_API_KEY"] = sandbox_.api_key();
    env_.env["DELIVERY_API_URL"] = sandbox_.url();
  }

  void SetUp() override {
    browser_->Resize(1280, 800, false);
    errors_before_ = browser_->Errors().size();
  }

  // The page must never have reported a script error, whatever the test did, nor the
  // browser a failed request but those the test meant to be refused (`refused_`).
  void TearDown() override {
    browser_->Open("about:blank");  // stop polling before this test's sandbox goes
    const std::vector<std::string>& errors = browser_->Errors();
    for (size_t i = errors_before_; i < errors.size(); ++i) {
      const bool meant = !refused_.empty() && errors[i].starts_with("log: Failed to load resource") &&
                         errors[i].ends_with(refused_);
      if (!meant) ADD_FAILURE() << errors[i];
    }
  }

  // Switches the open page to another view, the way its links do.
  void Show(const std::string& hash) { browser_->Eval("location.hash = " + Js("#/" + hash)); }

  void Click(const std::string& selector) {
    ASSERT_TRUE(browser_->WaitFor("document.querySelector(" + Js(selector) + ")")) << selector;
    browser_->Eval("document.querySelector(" + Js(selector) + ").click()");
  }

  json::Value Ok(const std::vector<std::string>& args, std::string* err = nullptr) {
    RunResult r = RunQuaylock(args, env_);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    if (err != nullptr) *err = r.err;
    auto v = json::Parse(r.out);
    return v ? *v : json::Value{};
  }

  json::Value Create(const std::string& machine, const std::string& order, std::string* err = nullptr) {
    return Ok({"create-reservation", "--machine-id", machine, "--platform-order-id", order, "--packaging",
               kPackaging, "--trace"},
              err);
  }

  static Browser* browser_;
  SandboxProcess sandbox_;
  RunOptions env_;
  size_t errors_before_ = 0;
  std::string refused_;  // the end of the URL whose refusals the test expects
};

Browser* ConsoleInBrowser::browser_ = nullptr;

TEST_F(ConsoleInBrowser, ShowsReservationsCellsAndRequestIdsAsTheyHappen) {
  browser_->Open(sandbox_.url() + "/#/reservations");
  ASSERT_TRUE(browser_->WaitFor("document.querySelector('tr[data-reservation=\"res-12345\"]')"));

  std::string trace;
  json::Value created = Create("m-12345", "order-console-1", &trace);
  const std::string id = Member(created, "reservation_id").text;
  const std::string cell = Member(Member(created, "cell"), "cell_id").text;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(trace, m, std::regex("X-Request-ID: (\\S+)\n"))) << trace;
  const std::string request_id = m[1];
  const std::string row = "document.querySelector('tr[data-reservation=" + Js(id) + "]')";

  // No reload: the open page picks the new reservation up by itself.
  EXPECT_TRUE(browser_->WaitFor(row + " && " + row + ".innerText.includes('PENDING') && " + row +
                                ".innerText.includes(" + Js(cell) + ")"));
  Ok({"dropoff", "--reservation-id", id});
  EXPECT_TRUE(browser_->WaitFor(row + ".innerText.includes('DROPPED_OFF') && " + row +
                                ".querySelectorAll('.timeline span.done').length === 2"));
  const std::string codes = Member(created, "dropoff_code").text + " / " + Member(created, "pickup_code").text;
  EXPECT_TRUE(browser_->Eval(row + ".innerText.includes(" + Js(codes) + ")").boolean) << codes;

  Show("machines/m-12345");
  EXPECT_TRUE(browser_->WaitFor("document.querySelector('[data-cell=" + Js(cell) +
                                "]')?.dataset.state === 'OCCUPIED'"));

  // A line pasted from `quaylock --trace` finds its request.
  Show("requests");
  ASSERT_TRUE(browser_->WaitFor("document.getElementById('request-filter')"));
  browser_->Eval("const f = document.getElementById('request-filter'); f.value = " +
                 Js("X-Request-ID: " + request_id) + "; f.dispatchEvent(new Event('input'))");
  EXPECT_TRUE(browser_->WaitFor(
      "(rows => rows.length === 1 && rows[0].dataset.requestId === " + Js(request_id) +
      " && rows[0].innerText.includes('/reservations') && rows[0].innerText.includes('201'))"
      "(document.querySelectorAll('#requests tr[data-request-id]'))"));

  // The key is shown masked, never in clear.
  browser_->Eval("const g = document.getElementById('request-filter'); g.value = ''; g.dispatchEvent(new Event('input'))");
  EXPECT_TRUE(browser_->WaitFor("document.body.innerText.includes('sbx************-42')"));
  EXPECT_FALSE(browser_->Eval("document.documentElement.outerHTML.includes(" + Js(kKey) + ")").boolean);
}

TEST_F(ConsoleInBrowser, OperatorActionsChangeWhatTheApiAnswers) {
  browser_->Open(sandbox_.url() + "/#/machines/m-67890");
  Click("[data-action=status-OFFLINE]");
  ASSERT_TRUE(browser_->WaitFor("document.querySelector('[data-action=status-ONLINE]')"));
  RunResult refused = RunQuaylock({"create-reservation", "--machine-id", "m-67890", "--platform-order-id", "o-1",
                                   "--packaging", kPackaging},
                                  env_);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("API error 409: machine m-67890 is OFFLINE and takes no reservations"),
            std::string::npos)
      << refused.err;
  Click("[data-action=status-ONLINE]");
  ASSERT_TRUE(browser_->WaitFor("document.querySelector('[data-action=status-OFFLINE]')"));
  const std::string id = Member(Create("m-67890", "o-1"), "reservation_id").text;

  Click("[data-cell=cell-67890-01] [data-action=block]");
  ASSERT_TRUE(browser_->WaitFor("document.querySelector('[data-cell=cell-67890-01]').dataset.state === 'BLOCKED'"));
  std::string state;
  const json::Value machine = Ok({"get-machine", "--machine-id", "m-67890"});
  for (const json::Value& c : Member(machine, "cells").items) {
    if (Member(c, "cell_id").text == "cell-67890-01") state = Member(c, "state").text;
  }
  EXPECT_EQ(state, "BLOCKED");

  // The drop-off never came: the grace period runs out and the reservation expires.
  Show("reservations");
  Click("tr[data-reservation=" + Js(id) + "] [data-action=expire-grace]");
  EXPECT_TRUE(browser_->WaitFor("document.querySelector('tr[data-reservation=" + Js(id) +
                                "]').innerText.includes('EXPIRED')"));
  EXPECT_EQ(Member(Ok({"get-reservation", "--reservation-id", id}), "status").text, "EXPIRED");

  // Every request fails while the rate is 1; the retries show up as injected failures.
  Show("requests");
  ASSERT_TRUE(browser_->WaitFor("document.getElementById('fail-rate').value === '0'"));
  browser_->Eval("document.getElementById('fail-rate').value = '1'");
  Click("#apply-trouble");
  ASSERT_TRUE(browser_->WaitFor("fetch('/_sandbox/settings').then(r => r.json()).then(s => s.fail_rate === 1)"));
  RunResult failed = RunQuaylock({"echo", "--message", "anyone there?"}, env_);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("API error 503"), std::string::npos) << failed.err;
  EXPECT_TRUE(browser_->WaitFor("document.querySelectorAll('#requests tr.injected').length === 4"));
  browser_->Eval("document.getElementById('fail-rate').value = '0'");
  Click("#apply-trouble");
  ASSERT_TRUE(browser_->WaitFor("fetch('/_sandbox/settings').then(r => r.json()).then(s => s.fail_rate === 0)"));
  Ok({"echo", "--message", "back"});

  // Each action is in the request log too.
  browser_->Eval("const f = document.getElementById('request-filter'); f.value = '/_sandbox/'; f.dispatchEvent(new Event('input'))");
  EXPECT_TRUE(browser_->WaitFor("document.querySelectorAll('#requests tr[data-request-id]').length === 6"));

  // A fault rule's cut shows with its rule, its path and how the connection ended.
  browser_->Eval("const g = document.getElementById('request-filter'); g.value = ''; g.dispatchEvent(new Event('input'))");
  ASSERT_TRUE(browser_->WaitFor("fetch('/_sandbox/faults', {method: 'POST', body: '{\"answer\":\"drop\",\"count\":1}'})"
                                ".then(r => r.status === 201)"));
  Ok({"echo", "--message", "past a drop"});
  EXPECT_TRUE(browser_->WaitFor("[...document.querySelectorAll('#requests tr.injected')].some(r => "
                                "r.innerText.includes('injected f-1') && r.innerText.includes('/echo') && "
                                "r.innerText.includes('connection closed with no answer'))"));
}

TEST_F(ConsoleInBrowser, EveryViewIsUsableWideAndNarrow) {
  const std::string id = Member(Create("m-12345", "order-look"), "reservation_id").text;
  Ok({"dropoff", "--reservation-id", id});
  const std::string dir = std::string(QL_TEST_ARTEFACT_DIR) + "/console";
  std::filesystem::create_directories(dir);
  struct Size {
    const char* name;
    int width, height;
    bool mobile;
  } sizes[] = {{"wide", 1280, 800, false}, {"narrow", 390, 844, true}};
  struct View {
    const char* name;
    const char* hash;
    const char* ready;  // what the view shows once its data is in
  } views[] = {{"machines", "machines", "svg.map circle"},
               {"machine", "machines/m-12345", "[data-cell=cell-12345-07][data-state=OCCUPIED]"},
               {"reservations", "reservations", "#reservations tr[data-reservation]"},
               {"requests", "requests", "#requests tr[data-request-id]"}};
  browser_->Open(sandbox_.url() + "/");
  for (const Size& size : sizes) {
    browser_->Resize(size.width, size.height, size.mobile);
    for (const View& view : views) {
      SCOPED_TRACE(std::string(size.name) + " " + view.name);
      Show(view.hash);
      ASSERT_TRUE(browser_->WaitFor("document.querySelector(" + Js(view.ready) + ")"));
      // Wide tables scroll inside their box; the page itself never needs sideways scrolling,
      // and every view stays one tap away.
      EXPECT_TRUE(browser_->Eval("document.documentElement.scrollWidth <= innerWidth").boolean);
      EXPECT_TRUE(browser_->Eval("[...document.querySelectorAll('nav a')].every(a => {"
                                 " const r = a.getBoundingClientRect();"
                                 " return r.width > 0 && r.left >= 0 && r.right <= innerWidth; })")
                      .boolean);
      const std::string png = browser_->Screenshot();
      testing_support::WriteFile(dir + "/" + size.name + "-" + view.name + ".png", png);
      const testing_support::PngSummary shot = testing_support::SummarisePng(png);
      EXPECT_EQ(shot.width, size.width);
      EXPECT_GT(shot.colours, 16u);
      EXPECT_LT(shot.dominant_share, 0.97);
    }
  }
}

// The request log at a desktop's width and a phone's: nothing of a row is cut or off-screen,
// long paths and ids wrap inside their cells, and on a phone each request is a card.
TEST_F(ConsoleInBrowser, RequestLogFitsWideAndIsCardsNarrow) {
  std::string trace;
  const std::string id = Member(Create("m-12345", "order-log-look", &trace), "reservation_id").text;
  RunQuaylock({"get-reservation", "--reservation-id", "res-with-a-rather-long-identifier-that-goes-on-and-on-0042"}, env_);
  Ok({"list-ongoing-reservations", "--page-size", "2", "--created-after", "1700000000"});
  const std::string box = "document.querySelector('#requests').parentElement";
  const std::string dir = std::string(QL_TEST_ARTEFACT_DIR) + "/console";
  std::filesystem::create_directories(dir);

  browser_->Open(sandbox_.url() + "/#/requests");
  ASSERT_TRUE(browser_->WaitFor("document.querySelectorAll('#requests tr[data-seq]').length === 3"));
  // Wide: the whole table inside its box, every column header and cell whole.
  EXPECT_TRUE(browser_->Eval(box + ".scrollWidth <= " + box + ".clientWidth").boolean);
  EXPECT_TRUE(browser_->Eval("[...document.querySelectorAll('#requests th, #requests td')].every(c =>"
                             " c.getBoundingClientRect().right <= " + box + ".getBoundingClientRect().right + 0.5"
                             " && c.scrollWidth <= c.clientWidth)").boolean);
  EXPECT_TRUE(browser_->Eval("getComputedStyle(document.querySelector('#requests tr[data-seq]')).display === 'table-row'").boolean);
  testing_support::WriteFile(dir + "/wide-requests-fit.png", browser_->Screenshot());

  // A phone: one card per request, its path, status, latency and id on screen and whole.
  browser_->Resize(390, 844, true);
  ASSERT_TRUE(browser_->WaitFor("getComputedStyle(document.querySelector('#requests tr[data-seq]')).display === 'block'"));
  EXPECT_TRUE(browser_->Eval(box + ".scrollWidth <= " + box + ".clientWidth").boolean);
  for (const char* part : {"td.path", "td.status", "td.latency", "td.id"}) {
    EXPECT_TRUE(browser_->Eval("[...document.querySelectorAll('#requests tr[data-seq]')].every(r => (c => {"
                               " const b = c.getBoundingClientRect();"
                               " return b.width > 0 && b.left >= 0 && b.right <= innerWidth && c.scrollWidth <= c.clientWidth;"
                               " })(r.querySelector(" + Js(part) + ")))").boolean) << part;
  }
  EXPECT_TRUE(browser_->Eval("[...document.querySelectorAll('#requests td.path')].some(c =>"
                             " c.innerText.includes('res-with-a-rather-long-identifier'))").boolean);
  testing_support::WriteFile(dir + "/narrow-request-cards.png", browser_->Screenshot());

  // A request's bodies, both ways: what the client sent and what the sandbox answered.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(trace, m, std::regex("X-Request-ID: (\\S+)\n"))) << trace;
  Click("tr[data-request-id=" + Js(m[1]) + "] [data-action=show-bodies]");
  ASSERT_TRUE(browser_->WaitFor("document.getElementById('request-bodies')"));
  const std::string shown = browser_->Eval("document.getElementById('request-bodies').innerText").text;
  EXPECT_NE(shown.find("\"platform_order_id\":\"order-log-look\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"reservation_id\":\"" + id + "\""), std::string::npos) << shown;
  EXPECT_TRUE(browser_->Eval("document.documentElement.scrollWidth <= innerWidth").boolean);
  Click("[data-action=hide-bodies]");
  EXPECT_TRUE(browser_->WaitFor("!document.getElementById('request-bodies')"));
}

// More reservations than a page holds: the page shows the newest, and "More" reaches the
// older ones, the example made first of all among them, while new ones still come in on top.
TEST_F(ConsoleInBrowser, MoreReachesReservationsBeyondTheFirstPage) {
  browser_->Open(sandbox_.url() + "/#/reservations/res-12345");
  ASSERT_TRUE(browser_->WaitFor("document.querySelector('tr[data-reservation=\"res-12345\"]')"));
  // Made from the page's own scripting context, as fast as the sandbox takes them, spread
  // over the online machines.
  const int made = 105;
  const json::Value count = browser_->Eval(
      "(async () => {"
      " const ms = (await (await fetch('/_sandbox/machines?status=ONLINE')).json()).machines;"
      " let ok = 0;"
      " for (let i = 0; i < " + std::to_string(made) + "; ++i) {"
      "  const r = await fetch('/api/delivery/external/v1/reservations', {method: 'POST',"
      "   headers: {'Content-Type': 'application/json', 'X-API-Key': " + Js(sandbox_.api_key()) + "},"
      "   body: JSON.stringify({machine_id: ms[i % ms.length].machine_id, platform_order_id: 'bulk-' + i,"
      "    packaging: {width: 100, height: 50, depth: 50, weight: 100}})});"
      "  if (r.status === 201) ++ok;"
      " }"
      " return ok; })()");
  ASSERT_EQ(count.text, std::to_string(made));
  const std::string rows = "document.querySelectorAll('#reservations tr[data-reservation]').length";
  const std::string example = "document.querySelector('tr[data-reservation=\"res-12345\"]')";
  ASSERT_TRUE(browser_->WaitFor(rows + " === 100 && document.getElementById('more-reservations')"));
  EXPECT_FALSE(browser_->Eval("!!" + example).boolean);
  EXPECT_TRUE(browser_->Eval("document.body.innerText.includes('100 of 106 shown')").boolean);
  EXPECT_TRUE(browser_->Eval("document.body.innerText.includes('res-12345 is not among the 100 newest shown')").boolean);

  Click("#more-reservations");
  EXPECT_TRUE(browser_->WaitFor(rows + " === 106 && !!" + example + " && !document.getElementById('more-reservations')"));
  EXPECT_TRUE(browser_->Eval("[...document.querySelectorAll('#reservations tr[data-reservation]')].pop() === " + example).boolean)
      << "the oldest comes last";

  // A reservation made now comes in at the top, and what More reached stays shown.
  const std::string id = Member(Create("m-12345", "order-after-more"), "reservation_id").text;
  EXPECT_TRUE(browser_->WaitFor("document.querySelector('#reservations tr[data-reservation]').dataset.reservation === " +
                                Js(id) + " && " + rows + " === 107 && !!" + example));

  // The machines' status filter: every machine of that status, and no other.
  Show("machines");
  ASSERT_TRUE(browser_->WaitFor("document.querySelector('#machines tr[data-machine]')"));
  const std::string offline =
      browser_->Eval("fetch('/_sandbox/machines?limit=5000').then(r => r.json())"
                     ".then(b => b.machines.filter(m => m.status === 'OFFLINE').map(m => m.machine_id).join(' '))")
          .text;
  ASSERT_FALSE(offline.empty());
  browser_->Eval("const s = document.getElementById('machine-status'); s.value = 'OFFLINE'; s.dispatchEvent(new Event('change'))");
  EXPECT_TRUE(browser_->WaitFor("[...document.querySelectorAll('#machines tr[data-machine]')].map(r => r.dataset.machine).join(' ') === " +
                                Js(offline)));
}

// Reset asks first; only a confirmed reset puts the world back, and the API sees it at once.
TEST_F(ConsoleInBrowser, ResetAsksFirstThenPutsTheWorldBack) {
  const std::string id = Member(Create("m-12345", "order-before-reset"), "reservation_id").text;
  browser_->Open(sandbox_.url() + "/#/machines/m-67890");
  Click("[data-action=status-OFFLINE]");
  ASSERT_TRUE(browser_->WaitFor("document.querySelector('[data-action=status-ONLINE]')"));
  Show("reservations");
  const std::string row = "document.querySelector('tr[data-reservation=" + Js(id) + "]')";
  ASSERT_TRUE(browser_->WaitFor(row));

  const std::string dialog = "document.getElementById('reset-dialog')";
  Click("#reset");
  ASSERT_TRUE(browser_->WaitFor(dialog + ".open"));
  Click("#reset-cancel");
  ASSERT_TRUE(browser_->WaitFor("!" + dialog + ".open"));
  EXPECT_EQ(Member(Ok({"get-reservation", "--reservation-id", id}), "status").text, "PENDING");

  Click("#reset");
  ASSERT_TRUE(browser_->WaitFor(dialog + ".open"));
  Click("#reset-confirm");
  EXPECT_TRUE(browser_->WaitFor("!" + row + " && document.querySelector('tr[data-reservation=\"res-12345\"]')"));
  RunResult gone = RunQuaylock({"get-reservation", "--reservation-id", id}, env_);
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("API error 404"), std::string::npos) << gone.err;
  EXPECT_EQ(Member(Ok({"get-machine", "--machine-id", "m-67890"}), "status").text, "ONLINE");

  // The log starts again from the reset itself, and the page's copy with it.
  Show("requests");
  EXPECT_TRUE(browser_->WaitFor("(rows => rows.length >= 1 && rows[rows.length - 1].innerText.includes('/_sandbox/reset'))"
                                "([...document.querySelectorAll('#requests tr[data-seq]')])"));
  EXPECT_FALSE(browser_->Eval("document.body.innerText.includes('order-before-reset')").boolean);
  EXPECT_FALSE(browser_->Eval("[...document.querySelectorAll('#requests td.path')].some(c => c.innerText.includes('/status'))").boolean);
}

// The rough edges a new user met: tables wider than the screen, blank rows for connections
// that spoke no HTTP, and a map of unlabelled dots.
TEST_F(ConsoleInBrowser, TablesFitNonHttpIsNamedAndTheMapIsLabelledAndKeyboardUsable) {
  const std::string id = Member(Create("m-12345", "order-with-a-rather-long-platform-reference-0042"), "reservation_id").text;
  Ok({"dropoff", "--reservation-id", id});
  // An https:// URL sent to the plain port: its TLS handshake is all the sandbox receives.
  const std::string port = sandbox_.url().substr(sandbox_.url().rfind(':') + 1);
  // (Its first bytes, with a line break as the random part of a real one nearly always has.)
  EXPECT_EQ(testing_support::Run("/bin/bash", {"-c", "exec 3<>/dev/tcp/127.0.0.1/" + port +
                                                     "; printf '\\x16\\x03\\x01\\x00\\xa5\\x01\\x00\\x00\\xa1\\x03\\x03\\n' >&3;"
                                                     " cat <&3 >/dev/null"}).status, 0);
  const std::string dir = std::string(QL_TEST_ARTEFACT_DIR) + "/console";
  std::filesystem::create_directories(dir);
  auto shoot = [&](const std::string& name) {
    const std::string png = browser_->Screenshot();
    testing_support::WriteFile(dir + "/" + name + ".png", png);
    const testing_support::PngSummary shot = testing_support::SummarisePng(png);
    EXPECT_GT(shot.colours, 16u) << name;
    EXPECT_LT(shot.dominant_share, 0.97) << name;
  };
  const std::string row = "document.querySelector('tr[data-reservation=" + Js(id) + "]')";
  const std::string box = "document.querySelector('#reservations').parentElement";

  browser_->Open(sandbox_.url() + "/#/reservations");
  ASSERT_TRUE(browser_->WaitFor(row));
  // Wide: the whole table fits its box, the Created column included, without sideways scrolling.
  EXPECT_TRUE(browser_->Eval(box + ".scrollWidth <= " + box + ".clientWidth").boolean);
  EXPECT_TRUE(browser_->Eval("[...document.querySelectorAll('#reservations th, #reservations td.created')].every(c =>"
                             " c.getBoundingClientRect().right <= " + box + ".getBoundingClientRect().right + 0.5"
                             " && c.scrollWidth <= c.clientWidth)").boolean);
  EXPECT_TRUE(browser_->Eval("[...document.querySelectorAll('#reservations th')].some(c => c.innerText === 'Created')").boolean);
  shoot("wide-reservations-fit");

  // A phone: each reservation is a card, its status and lifecycle on screen.
  browser_->Resize(390, 844, true);
  ASSERT_TRUE(browser_->WaitFor(row));
  EXPECT_TRUE(browser_->Eval(box + ".scrollWidth <= " + box + ".clientWidth").boolean);
  for (const char* part : {".tag", ".timeline", "td.created"}) {
    EXPECT_TRUE(browser_->Eval("(r => r.width > 0 && r.left >= 0 && r.right <= innerWidth)(" + row +
                               ".querySelector(" + Js(part) + ").getBoundingClientRect())").boolean) << part;
  }
  EXPECT_TRUE(browser_->Eval(row + ".querySelector('td[data-label=Lifecycle]').innerText.includes('dropped off')").boolean);
  shoot("narrow-reservation-cards");

  // The handshake is named, not a blank 400 row.
  browser_->Resize(1280, 800, false);
  Show("requests");
  EXPECT_TRUE(browser_->WaitFor("[...document.querySelectorAll('#requests td.note')].some(c =>"
                                " c.innerText === 'not HTTP: TLS handshake on a plain-HTTP port')"));
  EXPECT_TRUE(browser_->Eval("[...document.querySelectorAll('#requests tr[data-request-id]')].every(r =>"
                             " r.cells[2].innerText.trim() !== '')").boolean);
  shoot("wide-requests-not-http");

  // The map: a scale, and every dot reachable by keyboard, naming its machine when focused.
  Show("machines");
  ASSERT_TRUE(browser_->WaitFor("document.querySelector('svg.map circle[data-machine=m-67890]')"));
  EXPECT_TRUE(browser_->Eval("/^\\d+ km$/.test(document.querySelector('.map-scale text').textContent)").boolean);
  EXPECT_TRUE(browser_->Eval("[...document.querySelectorAll('svg.map circle')].every(c => c.tabIndex === 0 &&"
                             " c.getAttribute('aria-label').startsWith(c.dataset.machine + ' '))").boolean);
  browser_->Eval("document.querySelector('svg.map circle[data-machine=m-67890]').focus()");
  EXPECT_TRUE(browser_->WaitFor("(l => l.getAttribute('visibility') === 'visible' &&"
                                " l.textContent === 'm-67890 Hayes Valley Hub Locker')(document.querySelector('.map-label'))"));
  shoot("wide-map-focused");
  browser_->Eval("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))");
  EXPECT_TRUE(browser_->WaitFor("location.hash === '#/machines/m-67890' && document.querySelector('[data-cell]')"));
  // Hovering names a dot too.
  Show("machines");
  ASSERT_TRUE(browser_->WaitFor("document.querySelector('svg.map circle[data-machine=m-12345]')"));
  browser_->Eval("document.querySelector('svg.map circle[data-machine=m-12345]').dispatchEvent(new MouseEvent('mouseenter'))");
  EXPECT_TRUE(browser_->WaitFor("document.querySelector('.map-label').textContent === 'm-12345 Market Street Locker'"));
}

// The keypad on a machine's page takes codes as the machine would: the right one moves the
// reservation on, a wrong one or a machine out of service is refused with the reason.
TEST_F(ConsoleInBrowser, TheMachinesKeypadTakesTheRightCodeAndSaysWhyItRefusesOthers) {
  const json::Value created = Create("m-67890", "order-keypad-1");
  const std::string id = Member(created, "reservation_id").text;
  const std::string cell = Member(Member(created, "cell"), "cell_id").text;
  browser_->Open(sandbox_.url() + "/#/machines/m-67890");
  ASSERT_TRUE(browser_->WaitFor("document.querySelector('[data-cell=" + Js(cell) + "]')"));
  auto type = [&](const std::string& code) {
    browser_->Eval("document.getElementById('keypad-code').value = " + Js(code));
    Click("#keypad [data-action=keypad]");
  };
  const std::string error = "document.getElementById('error')";
  refused_ = "/_sandbox/machines/m-67890/keypad";

  type(Member(created, "pickup_code").text);
  EXPECT_TRUE(browser_->WaitFor("!" + error + ".hidden && " + error +
                                ".textContent.includes('the parcel has not been dropped off yet')"));
  type("000000");
  EXPECT_TRUE(browser_->WaitFor(error + ".textContent === 'no reservation on machine m-67890 has code 000000'"));
  EXPECT_EQ(Member(Ok({"get-reservation", "--reservation-id", id}), "status").text, "PENDING");

  type(Member(created, "dropoff_code").text);
  EXPECT_TRUE(browser_->WaitFor("document.querySelector('[data-cell=" + Js(cell) + "]').dataset.state === 'OCCUPIED' && " +
                                error + ".hidden && document.getElementById('keypad-result').textContent.includes('taken')"));
  EXPECT_EQ(Member(Ok({"get-reservation", "--reservation-id", id}), "status").text, "DROPPED_OFF");

  Click("[data-action=status-OFFLINE]");
  ASSERT_TRUE(browser_->WaitFor("document.querySelector('[data-action=status-ONLINE]')"));
  type(Member(created, "pickup_code").text);
  EXPECT_TRUE(browser_->WaitFor(error + ".textContent === 'machine m-67890 is OFFLINE, not ONLINE: its keypad takes no code'"));
  EXPECT_EQ(Member(Ok({"get-reservation", "--reservation-id", id}), "status").text, "DROPPED_OFF");
}

}  // namespace
