#include "base/output.h"
#include "base/stamps.h"
#include "commands/root.h"

#ifdef _WIN32
#include "commands/windows_notice.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  quaylock::commands::exitIfStartedByDoubleClick();
#endif
  auto root = quaylock::commands::NewRootCommand(stamps::Version, stamps::Commit, stamps::BuildTime);
  auto result = cli::Execute(*root, {argv + 1, argv + argc}, base::Stdout(), base::Stderr());
  if (!result) {
    (void)base::Stderr().Write(result.error().message() + "\n");
    return 1;
  }
  return 0;
}
