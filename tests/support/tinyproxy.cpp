#include "support/tinyproxy.h"

#include "support/net.h"

namespace testing_support {

Tinyproxy::Tinyproxy(const std::vector<std::string>& names, bool refusing) {
  dir_ = MakeTempDir();
  // The port is picked before the proxy binds it; another process may take it in between.
  for (int i = 0; i < 5; ++i) {
    if (Start(names, refusing)) return;
  }
}

std::string Tinyproxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string Tinyproxy::log() const { return ReadFile(dir_ + "/tinyproxy.log"); }

bool Tinyproxy::Start(const std::vector<std::string>& names, bool refusing) {
  const std::string tinyproxy = FindProgram("tinyproxy");
  const std::string unshare = FindProgram("unshare");
  if (tinyproxy.empty() || unshare.empty()) {
    error_ = "tinyproxy or unshare is not installed";
    return false;
  }
  const std::string& d = dir_;
  std::string hosts = "127.0.0.1 localhost\n";
  for (const auto& n : names) hosts += "127.0.0.1 " + n + "\n";
  WriteFile(d + "/hosts", hosts);
  WriteFile(d + "/403.txt", kRefusal);
  port_ = FreeLoopbackPort();
  WriteFile(d + "/tinyproxy.conf",
            "Port " + std::to_string(port_) + "\n"
            "Listen 127.0.0.1\n"
            "Timeout 30\n"
            "MaxClients 16\n"
            "DisableViaHeader Yes\n"
            "LogFile \"" + d + "/tinyproxy.log\"\n"
            "LogLevel Connect\n"
            "PidFile \"" + d + "/tinyproxy.pid\"\n"
            "ErrorFile 403 \"" + d + "/403.txt\"\n"
            // A refusing proxy admits only an address nobody here has (TEST-NET-1).
            + (refusing ? "Allow 192.0.2.1\n" : "Allow 127.0.0.1\n"));

  std::vector<std::string> args = {unshare, "--mount", "--propagation", "private", "sh", "-c",
                                   "mount --bind \"$1\" /etc/hosts && exec \"$2\" -d -c \"$3\"",
                                   "sh", d + "/hosts", tinyproxy, d + "/tinyproxy.conf"};
  const std::string out_path = d + "/tinyproxy.out";
  if (auto failed = server_.Start(args, out_path, port_)) {
    error_ = "tinyproxy " + *failed + ": " + ReadFile(out_path) + log();
    return false;
  }
  error_.clear();
  return true;
}

}  // namespace testing_support
