#pragma once

namespace quaylock::commands {

// Where a console program can be started by double-click (Windows): when the parent process
// is explorer.exe, tells the user to run the program from a console, waits 5 seconds and ends
// the process with status 1.
void ExitIfStartedByDoubleClick();

}  // namespace quaylock::commands
