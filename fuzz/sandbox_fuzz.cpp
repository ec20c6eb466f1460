// Drives the sandbox's router (no sockets) with arbitrary requests. The input is split at
// form feeds into requests against one fresh world, so that later requests can act on what
// earlier ones made; each is "<method> <target>" on its first line and the body after it.
// A method prefixed with "!" goes without key, "?" with an unknown key, "2" as the second
// platform; "{id}" in the target stands for the last reservation made. No crash; every answer is JSON, and every refusal the error body for its status.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "json/json.h"
#include "sandbox/routes/router.h"
#include "sandbox/world/world.h"

namespace {

using quaylock::sandbox::Reply;
using quaylock::sandbox::Request;

void CheckReply(const Reply& reply) {
  FUZZ_CHECK(reply.status >= 200 && reply.status <= 599);
  auto parsed = json::Parse(reply.body);
  FUZZ_CHECK(parsed.has_value());
  if (reply.status < 400) return;
  FUZZ_CHECK(parsed->kind == json::Kind::Object && parsed->members.size() == 3);
  const json::Value* code = parsed->Find("status_code");
  const json::Value* message = parsed->Find("message");
  const json::Value* error = parsed->Find("error");
  FUZZ_CHECK(code && code->kind == json::Kind::Number && code->text == std::to_string(reply.status));
  FUZZ_CHECK(message && message->kind == json::Kind::String && !message->text.empty());
  FUZZ_CHECK(error && error->kind == json::Kind::String && !error->text.empty());
  if (reply.status == 405) FUZZ_CHECK(!reply.allow.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  int64_t now = 1760000000;
  quaylock::sandbox::WorldClock clock([&now] { return now; });
  quaylock::sandbox::World world(7, 12, clock);
  quaylock::sandbox::Router router(world, {"sk_one_platform", "sk_two_platform"}, 7);

  std::string last_id = "res-000000000000";
  int requests = 0;
  for (size_t start = 0; start <= input.size() && requests < 16; ++requests) {
    size_t end = input.find('\f', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view text = input.substr(start, end - start);
    start = end + 1;

    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    size_t blank = line.find(' ');
    Request req;
    req.method = std::string(line.substr(0, blank));
    req.target = blank == std::string_view::npos ? "" : std::string(line.substr(blank + 1));
    for (size_t at; (at = req.target.find("{id}")) != std::string::npos;) {
      req.target.replace(at, 4, last_id);
    }
    req.body = eol == std::string_view::npos ? "" : std::string(text.substr(eol + 1));
    req.api_key = "sk_one_platform";
    if (req.method.starts_with('!')) {
      req.api_key.reset();
    } else if (req.method.starts_with('?')) {
      req.api_key = "sk_someone_else";
    } else if (req.method.starts_with('2')) {
      req.api_key = "sk_two_platform";
    }
    if (!req.method.empty() && !(req.method[0] >= 'A' && req.method[0] <= 'Z')) req.method.erase(0, 1);

    // Without a Host header the console refuses too, so an unknown key always gets a 403.
    const bool known_key = req.api_key == "sk_one_platform" || req.api_key == "sk_two_platform";
    Reply reply = router.Handle(req);
    if (!known_key) FUZZ_CHECK(reply.status == 403);
    CheckReply(reply);
    if (reply.status == 201 || reply.status == 200) {
      auto parsed = json::Parse(reply.body);
      if (const json::Value* id = parsed ? parsed->Find("reservation_id") : nullptr) {
        if (id->kind == json::Kind::String) last_id = id->text;
      }
    }
    now += 37;  // reservations age, so expiry and grace periods come into play
  }
  return 0;
}
