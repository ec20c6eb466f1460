/*
 * Shows a notice and ends the process when the parent is explorer.exe; with another parent it
 * returns at once.
 */
#include "commands/windows_notice.h"

#include <chrono>

#include "base/output.h"
#include "platform/platform.h"

namespace quaylock::commands {

void ExitIfStartedByDoubleClick() {
  if (platform::ParentExeName() != "explorer.exe") return;
  (void)base::Stderr().Write("This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  // A console window opened by the double-click closes with the process, so the pause leaves time
  // to read the message.
  platform::SleepFor(std::chrono::seconds(5));
  platform::QuickExit(1);
}

}  // namespace quaylock::commands
