#include <string>
#include <string_view>
#include <vector>

#include "base/output.h"
#include "base/stamps.h"
#include "commands/root.h"
#include "commands/windows_notice.h"
#include "platform/platform.h"

namespace {

// Ends the process without the exit-time teardown. Everything we print has gone out
// unbuffered by now and the connection was closed with its client, so what remains is freeing
// memory: OpenSSL's global state and the finalisers of libcurl's thirty-odd libraries cost a
// small GET about 5% of its time and some twenty page faults. Sanitizer builds exit normally,
// so that leak checking still runs.
int QuickExit(int status) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return status;
#else
  platform::QuickExit(status);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  quaylock::commands::ExitIfStartedByDoubleClick();
  const std::vector<std::string> args = platform::Arguments(argc, argv);
  auto root = quaylock::commands::NewRootCommand(stamps::Version, stamps::Commit, stamps::BuildTime,
                                                 args.empty() ? std::string_view() : std::string_view(args[0]));
  auto result = cli::Execute(*root, args, base::Stdout(), base::Stderr());
  if (!result) (void)base::Stderr().Write(result.error().message() + "\n");
  return QuickExit(result ? 0 : 1);
}
