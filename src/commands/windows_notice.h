#pragma once

namespace quaylock::commands {

// On Windows: when the parent process is explorer.exe (started by double-click), tells the
// user to run the program from a console, waits 5 seconds and ends the process with status 1.
void exitIfStartedByDoubleClick();

}  // namespace quaylock::commands
