#ifdef _WIN32
#include "commands/windows_notice.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <string>

#include "base/output.h"

namespace quaylock::commands {
namespace {

// The executable name of the parent process, or empty when it cannot be found.
std::string parentExeName() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return {};
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32First(snapshot, &entry); ok; ok = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  std::string name;
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32First(snapshot, &entry); ok && parent != 0; ok = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == parent) {
      name = entry.szExeFile;
      break;
    }
  }
  CloseHandle(snapshot);
  return name;
}

}  // namespace

void exitIfStartedByDoubleClick() {
  if (parentExeName() != "explorer.exe") return;
  (void)base::Stderr().Write("This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  Sleep(5000);
  std::exit(1);
}

}  // namespace quaylock::commands
#endif
