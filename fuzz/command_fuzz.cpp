// Runs the whole command tree in-process on arbitrary argument vectors (the input split at
// NUL bytes). Whatever the words: no crash, an error leaves standard output empty and is
// reported on standard error, nothing leaves the process (the transport is scripted), and a
// successful run that sent a request got exactly one answer. The run starts in an empty
// directory holding a valid default configuration file, so operations get as far as sending.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/output.h"
#include "base/stamps.h"
#include "commands/root.h"
#include "fuzz/fake_net.h"
#include "fuzz/scratch.h"

namespace {

const char kAnswer[] = R"({"message":"pong","reservation_id":"r-1","items":[1,2.50,"x"]})";

// Paths that could block or never end when read as a configuration file.
bool Harmless(std::string_view arg) {
  for (std::string_view bad : {"/dev", "/proc", "/sys", "/run", "..", "~"}) {
    if (arg.find(bad) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = MakeScratchDir();
  FUZZ_CHECK(chdir(dir.c_str()) == 0);
  std::ofstream(dir + "/env.config.json")
      << R"({"api_key":"sk_fuzz_0123456789","api_url":"http://api.quaylock.test"})";
  for (const char* name : {"DELIVERY_API_KEY", "DELIVERY_API_URL", "DELIVERY_WEBHOOK_URL"}) {
    unsetenv(name);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (size_t start = 0; start <= input.size() && args.size() < 24;) {
    size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  if (input.empty()) args.clear();
  for (const auto& a : args) {
    if (!Harmless(a)) return -1;
  }

  quaylock::client::Response answer;
  answer.proto = "HTTP/1.1";
  answer.status_code = 200;
  answer.status = "200 OK";
  answer.header["Content-Type"] = {"application/json"};
  answer.body = kAnswer;
  fake_net::Begin({answer});

  // The tree as the program builds it for these arguments (src/main.cpp).
  auto root = quaylock::commands::NewRootCommand(stamps::Version, stamps::Commit, stamps::BuildTime,
                                                 args.empty() ? std::string_view() : std::string_view(args[0]));
  base::StringOutput out, err;
  auto result = cli::Execute(*root, args, out, err);

  FUZZ_CHECK(fake_net::Sleeps().empty());
  FUZZ_CHECK(fake_net::Sends().size() <= 1);
  if (!result) {
    FUZZ_CHECK(out.str().empty());
    const std::string& message = result.error().message();
    FUZZ_CHECK(!message.empty());
    FUZZ_CHECK(err.str().find("Error: " + message + "\n") != std::string::npos);
  }
  for (const auto& sent : fake_net::Sends()) {
    FUZZ_CHECK(sent.method == "GET" || sent.method == "POST");
    FUZZ_CHECK(!sent.url.empty());
  }
  return 0;
}
