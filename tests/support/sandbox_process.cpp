#include "support/sandbox_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <charconv>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <stdexcept>

#include "support/process.h"

namespace testing_support {

std::optional<SandboxStart> ParseSandboxStart(std::string_view line) {
  constexpr std::string_view kHead = "quaylock-sandbox listening on http://";
  constexpr std::string_view kKey = " api-key ";
  if (!line.starts_with(kHead) || !line.ends_with('\n')) return std::nullopt;
  line.remove_suffix(1);
  const size_t key_at = line.find(kKey);
  if (key_at == std::string_view::npos) return std::nullopt;
  SandboxStart start;
  start.url = std::string(line.substr(kHead.size() - 7, key_at - kHead.size() + 7));
  start.api_key = std::string(line.substr(key_at + kKey.size()));
  const std::string_view authority = line.substr(kHead.size(), key_at - kHead.size());
  const size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || start.api_key.empty() ||
      start.api_key.find_first_of(" \t") != std::string::npos) {
    return std::nullopt;
  }
  start.host = std::string(authority.substr(0, colon));
  const std::string_view port = authority.substr(colon + 1);
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), start.port);
  if (ec != std::errc() || end != port.data() + port.size() || start.host.empty() ||
      start.port <= 0 || start.port > 65535) {
    return std::nullopt;
  }
  return start;
}

int PortOfStartLine(std::string_view line) {
  std::optional<SandboxStart> start = ParseSandboxStart(line);
  return start ? start->port : 0;
}

std::string SandboxProgram() {
  const char* program = std::getenv("QL_SANDBOX_PROGRAM");
  return program != nullptr && *program != '\0' ? program : QL_SANDBOX_BINARY;
}

SandboxProcess::SandboxProcess(Launched, const std::vector<std::string>& args)
    : err_path_(MakeTempDir() + "/sandbox.log") {
  std::vector<std::string> argv = LaunchCommand("QL_SANDBOX_LAUNCHER", SandboxProgram());
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions options = OutputTo(err_path_);
  options.out = Sink::kPipe;  // the start line
  child_ = std::make_unique<ChildProcess>(argv, options);
}

std::unique_ptr<SandboxProcess> SandboxProcess::Launch(const std::vector<std::string>& args) {
  return std::unique_ptr<SandboxProcess>(new SandboxProcess(Launched{}, args));
}

SandboxProcess::SandboxProcess(const std::vector<std::string>& extra_args)
    : SandboxProcess(Launched{}, [&] {
        std::vector<std::string> args{"--listen", "127.0.0.1:0"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        return args;
      }()) {
  const std::string line = child_->ReadLine();
  std::optional<SandboxStart> start = ParseSandboxStart(line);
  if (!start) {
    throw std::runtime_error("unexpected start line from quaylock-sandbox: \"" + line + "\"\n" +
                             Stderr());
  }
  start_ = *start;
}

SandboxProcess::~SandboxProcess() = default;

std::string SandboxProcess::Stderr() const { return ReadFile(err_path_); }

void RunUntilKilled(const std::vector<std::string>& args, int round, std::mt19937& rng, int workers,
                    const std::function<void(int worker, int port)>& work) {
  std::unique_ptr<SandboxProcess> p = SandboxProcess::Launch(args);
  if (round % 7 == 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 60));
  } else {
    const int port = PortOfStartLine(p->process().ReadLine());
    if (port <= 0) {
      ADD_FAILURE() << "round " << round << ": no start line: " << p->Stderr();
      return;
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) threads.emplace_back([&work, i, port] { work(i, port); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 300));
    p->process().Signal(SIGKILL);
    for (std::thread& t : threads) t.join();
  }
  p->process().Signal(SIGKILL);
  EXPECT_EQ(p->process().Wait(), 128 + SIGKILL) << "round " << round << ": " << p->Stderr();
}

}  // namespace testing_support
