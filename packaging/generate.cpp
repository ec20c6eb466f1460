// Writes what an installation needs besides the programs, from the command tree itself: the
// manual pages (quaylock(1), one per command, quaylock-sandbox(1)) and the bash, zsh and
// fish completion files. Needs no configuration.
//
//   quaylock-install-files DIR EMBEDDED SANDBOX_EMBEDDED
//     writes DIR/man/*.1 and DIR/completions/{quaylock.bash,_quaylock,quaylock.fish};
//     EMBEDDED and SANDBOX_EMBEDDED are the lists of what quaylock and quaylock-sandbox link in
//     (cmake/embedded.cmake), for quaylock(1) and quaylock-sandbox(1)

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/stamps.h"
#include "cli/internal.h"
#include "cli/man_page.h"
#include "commands/root.h"
#include "man_texts.h"
#include "sandbox/program/options.h"

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

std::vector<cli::ManSection> RootSections() {
  return {
      {"CONFIGURATION",
       "Settings come from three sources, each overriding the one before; an empty value never clears a\n"
       "lower one: the configuration file, the environment variables below, and the global flags\n"
       "--api-key, --api-url and --webhook-url. The API key and the API URL are required by every\n"
       "command except help and version.\n"
       "\n"
       "The configuration file holds one JSON object:\n"
       "  {\"api_key\": \"sk_live_...\", \"api_url\": \"https://api.example.com\",\n"
       "   \"webhook_url\": \"https://platform.example.com/hooks\"}\n"
       "\n"
       "A missing default file is no error; a missing file named with --config is. The webhook URL\n"
       "is only shown by config and never sent: create-reservation takes its own --webhook-url.\n"
       "config shows what was loaded with the API key masked; -v shows the same on standard error\n"
       "before any command runs.",
       {}},
      {"OUTPUT",
       "Standard output carries only the result: the server's JSON answer re-indented with two\n"
       "spaces, every string and number as the server wrote it (echo prints only the answer's\n"
       "message member), or the report of config or version. Diagnostics go to standard error:\n"
       "with --trace the full request and answer of every attempt and the retry notices, with\n"
       "--dump a curl command line for every attempt, and for every answer outside 2xx a debug\n"
       "report. The API key is never shown in clear.\n"
       "\n"
       "Transport failures and the statuses 429, 500, 502, 503 and 504 are retried up to three\n"
       "times, after 200, 400 and 800 ms, each attempt with a fresh X-Request-ID and a 30-second\n"
       "limit.",
       {}},
      {"ENVIRONMENT",
       "",
       Items{{"DELIVERY_API_KEY", "The API key; overrides the configuration file."},
             {"DELIVERY_API_URL", "The base URL of the API; overrides the configuration file."},
             {"DELIVERY_WEBHOOK_URL", "The webhook URL that config shows; overrides the configuration file."},
             {"HTTP_PROXY, HTTPS_PROXY, NO_PROXY",
              "The proxy for plain HTTP, the proxy for HTTPS, and the hosts reached directly; either letter\n"
              "case. Loopback addresses are never proxied."},
             {"SSL_CERT_FILE, SSL_CERT_DIR",
              "Trusted certificate authorities: a PEM file, or a folder of hashed certificates. Certificates\n"
              "are always verified."}}},
      {"EXIT STATUS", "", Items{{"0", "Success, also for help and version."}, {"1", "Any error; the message is on standard error."}}},
      {"FILES",
       "",
       Items{{"./env.config.json", "The default configuration file, in the current directory."},
             {"share/bash-completion/completions/quaylock",
              "Completion for bash (with the bash-completion package), under the installation prefix:\n"
              "/usr for the Debian and RPM packages, the tarball's folder, /usr/local by default from source."},
             {"share/zsh/vendor-completions/_quaylock", "Completion for zsh."},
             {"share/fish/vendor_completions.d/quaylock.fish", "Completion for fish."}}},
      {"EXAMPLES",
       "  export DELIVERY_API_URL=https://api.example.com DELIVERY_API_KEY=sk_live_...\n"
       "  quaylock config\n"
       "  quaylock echo --message \"Hello\"\n"
       "  quaylock search-machines --latitude 37.7749 --longitude -122.4194 --radius 2000\n"
       "  quaylock get-reservation --reservation-id res-123 --trace",
       {}},
  };
}

cli::ManPageText SandboxPage(const std::vector<packaging::Embedded>& embedded) {
  cli::ManPageText page;
  page.name = "quaylock-sandbox";
  page.summary = "a local, stateful stand-in for the delivery API";
  page.synopsis = "quaylock-sandbox [options]";
  page.sections.push_back(
      {"DESCRIPTION",
       "quaylock-sandbox answers every operation that quaylock calls, at the same paths, from an\n"
       "in-memory world of seeded locker machines: reservations with their lifecycle, paging, machine\n"
       "search, maintenance tickets, door opening and echo, with the error bodies of the real service.\n"
       "It listens on 127.0.0.1, on a free port, unless --listen names another address, and never\n"
       "opens a connection of its own. Its world lives in memory and is lost when it stops, unless\n"
       "--data FILE keeps it (and the request log) in a file, where a restart finds it again.\n"
       "POST /_sandbox/reset returns to the seeded world. The console and the operator endpoints\n"
       "under /_sandbox/ answer this machine only, unless --operator-from admits a network's\n"
       "peers too (the container image admits the private networks). sandbox.md in the\n"
       "documentation folder (share/doc/quaylock-sandbox) describes the world, every operation, the error\n"
       "bodies and the container image.",
       {}});
  cli::ManSection options{"OPTIONS", "Options take their value as the next argument or after \"=\".", {}};
  for (const auto& o : quaylock::sandbox::Options())
    options.items.emplace_back(std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value)), std::string(o.text));
  page.sections.push_back(std::move(options));
  page.sections.push_back({"THE CLOCK, THE KEYPADS AND THE AUTOPILOT", std::string(quaylock::sandbox::kWorldTime), {}});
  page.sections.push_back({"FAULT RULES", std::string(quaylock::sandbox::kFaultRules), {}});
  page.sections.push_back({"START AND STOP", std::string(quaylock::sandbox::kStartAndStop), {}});
  page.sections.push_back({"EXIT STATUS",
                           "",
                           Items{{"0", "Stopped by SIGINT or SIGTERM, --help, or --health-check found the sandbox answering."},
                                 {"1", "The address could not be bound, or --health-check found no sandbox answering."},
                                 {"2", "An unknown option or a bad value."}}});
  page.sections.push_back({"EXAMPLES",
                           "  quaylock-sandbox --api-key my-test-key &\n"
                           "  export DELIVERY_API_URL=http://127.0.0.1:PORT DELIVERY_API_KEY=my-test-key\n"
                           "  quaylock echo --message \"Hello\"\n"
                           "\n"
                           "In a container, the operator endpoints open to the container network, and a health check:\n"
                           "  quaylock-sandbox --listen 0.0.0.0:8080 --operator-from 172.16.0.0/12\n"
                           "  quaylock-sandbox --health-check 127.0.0.1:8080",
                           {}});
  for (cli::ManSection& section : packaging::SystemSections("quaylock-sandbox", embedded))
    page.sections.push_back(std::move(section));
  page.sections.push_back(packaging::EmbeddedSection("quaylock-sandbox", embedded));
  page.sections.push_back(packaging::InstallationSection());
  page.see_also = {"quaylock"};
  return page;
}

bool ReadEmbedded(const char* path, std::vector<packaging::Embedded>& out) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  if (!file || !packaging::ParseEmbedded(text.str(), out)) {
    std::cerr << "quaylock-install-files: cannot read the list of embedded libraries " << path << "\n";
    return false;
  }
  return true;
}

bool WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  f.close();
  if (!f) std::cerr << "quaylock-install-files: cannot write " << path.string() << ": " << std::strerror(errno) << "\n";
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: quaylock-install-files DIR EMBEDDED SANDBOX_EMBEDDED\n";
    return 2;
  }
  std::vector<packaging::Embedded> embedded, sandbox_embedded;
  if (!ReadEmbedded(argv[2], embedded) || !ReadEmbedded(argv[3], sandbox_embedded)) return 1;
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir / "man", ec);
  std::filesystem::create_directories(dir / "completions", ec);

  auto root = quaylock::commands::NewRootCommand(stamps::Version, stamps::Commit, stamps::BuildTime);
  cli::ManPageInfo info;
  info.date = std::string(stamps::BuildTime).substr(0, 10);
  info.source = "quaylock " + std::string(stamps::Version);
  info.root_sections = RootSections();
  info.see_also = {"quaylock-sandbox"};
  packaging::AddManTexts(info, embedded);

  bool ok = true;
  for (const cli::ManPage& page : cli::ManPages(*root, info)) ok &= WriteFile(dir / "man" / (page.name + ".1"), page.text);
  ok &= WriteFile(dir / "man" / "quaylock-sandbox.1", cli::RenderManPage(SandboxPage(sandbox_embedded), info));

  const std::string name = root->Name();
  ok &= WriteFile(dir / "completions" / (name + ".bash"), cli::CompletionScript("bash", name, true));
  ok &= WriteFile(dir / "completions" / ("_" + name), cli::CompletionScript("zsh", name, true));
  ok &= WriteFile(dir / "completions" / (name + ".fish"), cli::CompletionScript("fish", name, true));
  return ok ? 0 : 1;
}
