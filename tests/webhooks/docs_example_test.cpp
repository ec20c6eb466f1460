// The webhook example of docs/sandbox.md, run as written: its Python receiver, and its shell
// test driving a reservation with the keypad and the clock against the real sandbox. The
// receiver must print each event once, ignore a redelivery and refuse what is not signed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

#include "support/child_process.h"
#include "support/net.h"
#include "support/process.h"
#include "support/sandbox_process.h"
#include "support/webhook_receiver.h"

namespace {

using namespace std::chrono_literals;
using testing_support::RunOptions;
using testing_support::RunResult;

constexpr const char* kSecret = "whsec_MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";

// The body of the first ````fence` block after `marker` in the section `heading`.
std::string Block(const std::string& doc, const std::string& heading, const std::string& marker,
                  const std::string& fence) {
  const size_t section = doc.find(heading);
  const size_t from = section == std::string::npos ? section : doc.find(marker, section);
  const size_t start = from == std::string::npos ? from : doc.find("```" + fence + "\n", from);
  if (start == std::string::npos) return "";
  const size_t body = start + 4 + fence.size();
  return doc.substr(body, doc.find("```\n", body) - body);
}

// POSTs `body` to `url` with these webhook headers; the status curl saw.
std::string PostSigned(const std::string& url, const std::string& id, const std::string& stamp,
                       const std::string& signature, const std::string& body) {
  return testing_support::Run(testing_support::FindProgram("curl"),
                              {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Content-Type: application/json",
                               "-H", "webhook-id: " + id, "-H", "webhook-timestamp: " + stamp, "-H",
                               "webhook-signature: " + signature, "--data-binary", body, url})
      .out;
}

TEST(SandboxDocs, WebhookReceiverAndTestRunAsWritten) {
  const std::string doc = testing_support::ReadFile(std::string(QL_TEST_DATA_DIR) + "/../../docs/sandbox.md");
  const std::string heading = "## Receiving the webhooks: a worked example";
  const std::string receiver_py = Block(doc, heading, "", "python");
  const std::string script = Block(doc, heading, "This block runs as written", "sh");
  ASSERT_FALSE(receiver_py.empty());
  ASSERT_FALSE(script.empty());

  const std::string dir = testing_support::MakeTempDir();
  testing_support::WriteFile(dir + "/receiver.py", receiver_py);
  const int port = testing_support::FreeLoopbackPort();
  testing_support::ChildOptions child_options;
  child_options.env = std::vector<std::string>{"WEBHOOK_SECRET=" + std::string(kSecret), "PORT=" + std::to_string(port),
                                               "PATH=" + std::string(std::getenv("PATH"))};
  child_options.out = testing_support::Sink::kPipe;
  testing_support::ChildProcess receiver({testing_support::FindProgram("python3"), dir + "/receiver.py"}, child_options);
  bool listening = false;
  for (int i = 0; i < 200 && !listening && receiver.Running(); ++i) {
    if (const int fd = testing_support::ConnectLoopback(port); fd >= 0) {
      close(fd);
      listening = true;
    } else {
      std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_TRUE(listening) << "the receiver did not start";
  const std::string hook = "http://127.0.0.1:" + std::to_string(port) + "/hooks";

  testing_support::SandboxProcess sandbox({"--clock", "2030-01-01T00:00:00Z", "--webhook-secret", kSecret});
  RunOptions options;
  options.env["url"] = sandbox.url();
  options.env["key"] = sandbox.api_key();
  options.env["hook"] = hook;
  options.env["DELIVERY_API_URL"] = sandbox.url();
  options.env["DELIVERY_API_KEY"] = sandbox.api_key();
  options.env["PATH"] = testing_support::QuaylockPathDir() + ":" + std::getenv("PATH");
  const RunResult r = testing_support::Run("/bin/bash", {"-c", "set -euo pipefail\n" + script}, options);
  ASSERT_EQ(r.status, 0) << script << r.out << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("^4 events delivered for (res-\\S+)\n$"))) << r.out;
  const std::string id = m[1];

  // What the receiver printed: each event once, in order, as the documentation shows.
  for (const char* line : {"reservation.created %s PENDING\n", "reservation.dropped_off %s DROPPED_OFF\n",
                           "reservation.picked_up %s PICKED_UP\n", "reservation.completed %s PICKED_UP\n"}) {
    std::string want = line;
    want.replace(want.find("%s"), 2, id);
    EXPECT_EQ(receiver.ReadLine(10s), want);
  }

  // A redelivery is answered (the log shows a second 2xx) but not handled again.
  const std::string log = "curl -sf \"$url/_sandbox/webhooks?reservation_id=$id&type=reservation.created\"";
  options.env["id"] = id;
  const std::string event_id =
      testing_support::Run("/bin/bash", {"-c", log + " | jq -r '.deliveries[0].id'"}, options).out;
  ASSERT_TRUE(event_id.starts_with("msg_")) << event_id;
  options.env["event"] = event_id.substr(0, event_id.size() - 1);
  ASSERT_EQ(testing_support::Run("/bin/bash", {"-c", "curl -sf -X POST \"$url/_sandbox/webhooks/$event/redeliver\""},
                                 options).status, 0);
  bool answered = false;
  for (int i = 0; i < 100 && !answered; ++i) {
    answered = testing_support::Run("/bin/bash", {"-c", log + " | jq -e '[.deliveries[0].attempts[] | select(.status_code == 204)]"
                                                              " | length == 2' >/dev/null"}, options).status == 0;
    if (!answered) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(answered) << "the redelivery was not answered with 204";

  // Not signed by the secret, signed but stale, and signed and fresh: only the last counts.
  const std::string body = R"({"type":"reservation.created","timestamp":"2030-01-01T00:00:00Z","data":{"reservation_id":"res-forged","status":"PENDING"}})";
  const std::string now = std::to_string(std::time(nullptr));
  const std::string stale = std::to_string(std::time(nullptr) - 3600);
  const std::string forged = "msg_00000000000000000000000000000001";
  EXPECT_EQ(PostSigned(hook, forged, now, "v1,AAAA", body), "401");
  EXPECT_EQ(PostSigned(hook, forged, now, testing_support::WebhookSignature(forged, now, body,
      "whsec_ZmVkY2JhOTg3NjU0MzIxMGZlZGNiYTk4NzY1NDMyMTBmZWRjYmE5OA=="), body), "401");
  EXPECT_EQ(PostSigned(hook, forged, stale, testing_support::WebhookSignature(forged, stale, body, kSecret), body), "401");
  EXPECT_EQ(PostSigned(hook, forged, now, testing_support::WebhookSignature(forged, now, body, kSecret), body), "204");
  EXPECT_EQ(receiver.ReadLine(10s), "reservation.created res-forged PENDING\n")
      << "the redelivery printed again, or the signed one not at all";
}

}  // namespace
