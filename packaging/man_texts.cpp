#include "man_texts.h"

#include <sstream>
#include <string_view>
#include <utility>

namespace packaging {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

bool Embeds(const std::vector<Embedded>& embedded, std::string_view source) {
  for (const Embedded& e : embedded)
    if (e.source == source) return true;
  return false;
}

}  // namespace

cli::ManSection EmbeddedSection(const std::string& program, const std::vector<Embedded>& embedded) {
  cli::ManSection s{"EMBEDDED LIBRARIES", "", {}};
  if (embedded.empty()) {
    s.text = program == "quaylock"
                 ? "This build declares no embedded libraries: it links the system's libcurl, OpenSSL, nghttp2\n"
                   "and zlib as shared libraries."
                 : "This build declares no embedded libraries: it links the system's cpp-httplib, SQLite and\n"
                   "OpenSSL as shared libraries.";
    return s;
  }
  s.text = Embeds(embedded, "glibc")
               ? program + " is a static program: it carries its own copies of these libraries, the C\n"
                 "library among them, built from Debian's sources (listed as Debian source package and\n"
                 "version), and loads no library at all, so it runs on any Linux system of its\n"
                 "architecture, whatever its C library, or none:"
               : program + " carries its own copies of these libraries, built from Debian's sources (listed as\n"
                 "Debian source package and version), so that it loads nothing but the C library:";
  for (const Embedded& e : embedded)
    s.items.emplace_back(e.what + " " + e.upstream,
                         "Debian source " + e.source + " " + e.version + ", licence " + e.license + ".");
  s.items.emplace_back(
      "Updates",
      "A fix that Debian ships in one of them reaches " + program + " only when it is built again. In\n"
      "the source tree, after apt-get update and apt-get upgrade: scripts/deps (it installs the\n"
      "-dev packages and unpacks Debian's current curl and cpp-httplib sources), then\n"
      "scripts/package, or cmake --build for the programs alone. The package's Static-Built-Using\n"
      "field and /usr/share/doc/quaylock/quaylock.spdx.json (an SPDX bill of materials) name the\n"
      "same versions.");
  return s;
}

std::vector<cli::ManSection> SystemSections(const std::string& program, const std::vector<Embedded>& embedded) {
  std::vector<cli::ManSection> sections;
  if (Embeds(embedded, "c-ares")) {
    sections.push_back(
        {"NAME RESOLUTION",
         (program == "quaylock"
              ? std::string("Host names (of the API URL, of a proxy, of a redirect's target) are resolved by the c-ares\n"
                            "library built into quaylock, not through the C library's Name Service Switch: it reads\n")
              : std::string("The hosts of webhook URLs are resolved, at each attempt, by the c-ares library built into\n"
                            "quaylock-sandbox, not through the C library's Name Service Switch: it reads\n")) +
         "/etc/hosts, then asks the name servers of /etc/resolv.conf, with its search domains and\n"
         "ndots, timeout and attempts options (RES_OPTIONS and LOCALDOMAIN are honoured too). A\n"
         "name that only an NSS module serves is not found: mDNS names (printer.local through\n"
         "nss-mdns), LDAP or NIS hosts, and systemd-resolved's own names when /etc/resolv.conf\n"
         "does not point at its stub. Give such a host as an address, or add it to /etc/hosts.",
         {}});
  }
  if (Embeds(embedded, "glibc")) {
    sections.push_back(
        {"THE SYSTEM",
         program + " asks the system for nothing that a C library would look up elsewhere: no user\n"
         "account and no home folder (" +
             (program == "quaylock" ? std::string("the configuration file is read from the current folder, and HOME\n"
                                                  "may be unset")
                                    : std::string("--listen takes an address or localhost, which is 127.0.0.1,\n"
                                                  "and looks no name up")) +
             "). OpenSSL reads no configuration file (openssl.cnf, OPENSSL_CONF) and loads\n"
             "no provider or engine module: " +
             (program == "quaylock" ? std::string("TLS uses") : std::string("the key digests use")) +
             " OpenSSL's built-in defaults, the same on every\n"
             "system.",
         {}});
  }
  return sections;
}

cli::ManSection InstallationSection() {
  return {"INSTALLATION",
          "A release offers the artefacts below for x86_64 (Debian's amd64) and aarch64 (arm64), each with\n"
          "its SPDX bill of materials beside it (its name without the extension, then .spdx.json), and\n"
          "SHA256SUMS over them all. Check a download first, in the folder that holds it and SHA256SUMS:\n"
          "  sha256sum -c --ignore-missing SHA256SUMS",
          Items{{"quaylock-VERSION-linux-ARCH.tar.gz",
                 "One folder: quaylock and quaylock-sandbox in bin, the manual pages and completion files in\n"
                 "share, README.md, LICENSE and quaylock.spdx.json. The programs load no library and run on any\n"
                 "Linux of their architecture. Unpack it and put its bin on the PATH, where man finds the pages:\n"
                 "  tar -xzf quaylock-VERSION-linux-x86_64.tar.gz\n"
                 "  export PATH=\"$PWD/quaylock-VERSION-linux-x86_64/bin:$PATH\""},
                {"quaylock_VERSION_ARCH.deb quaylock-sandbox_VERSION_ARCH.deb",
                 "The Debian packages, installed under /usr: quaylock holds the client, its manual pages and\n"
                 "completion files, quaylock-sandbox the sandbox and its page:\n"
                 "  sudo apt install ./quaylock_VERSION_amd64.deb\n"
                 "  sudo apt install ./quaylock-sandbox_VERSION_amd64.deb"},
                {"quaylock-VERSION-1.ARCH.rpm quaylock-sandbox-VERSION-1.ARCH.rpm",
                 "The same two packages for RPM systems (Fedora, RHEL, openSUSE), the same files in the same\n"
                 "places:\n"
                 "  sudo dnf install ./quaylock-VERSION-1.x86_64.rpm\n"
                 "  sudo dnf install ./quaylock-sandbox-VERSION-1.x86_64.rpm"},
                {"quaylock-VERSION-windows-x86_64.zip", "quaylock.exe for 64-bit Windows, with the README and the licence."}}};
}

bool ParseEmbedded(const std::string& text, std::vector<Embedded>& out) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.size() != 5) return false;
    out.push_back({f[0], f[1], f[2], f[3], f[4]});
  }
  return true;
}

void AddManTexts(cli::ManPageInfo& info, const std::vector<Embedded>& embedded) {
  info.summaries = {
      {"quaylock", "reserve parcel lockers, drop parcels off and pick them up through the delivery API"},
      {"quaylock-abandon-pickup", "record that the recipient did not collect a reservation's parcel"},
      {"quaylock-cancel-reservation", "cancel a locker reservation"},
      {"quaylock-completion", "print a shell's completion script for quaylock"},
      {"quaylock-completion-bash", "print quaylock's completion script for bash"},
      {"quaylock-completion-fish", "print quaylock's completion script for fish"},
      {"quaylock-completion-powershell", "print quaylock's completion script for PowerShell"},
      {"quaylock-completion-zsh", "print quaylock's completion script for zsh"},
      {"quaylock-config", "show the settings quaylock has loaded, the API key masked"},
      {"quaylock-create-reservation", "reserve a locker in a machine for one parcel"},
      {"quaylock-dropoff", "record that a reservation's parcel was put into its locker"},
      {"quaylock-echo", "send a message to the API and print what it sends back"},
      {"quaylock-get-machine", "show one locker machine"},
      {"quaylock-get-reservation", "show one reservation and its state"},
      {"quaylock-list-ongoing-reservations", "list the reservations still in progress, page by page"},
      {"quaylock-manually-open-door", "open a reservation's locker door now, for the record with a reason"},
      {"quaylock-pickup", "record that a reservation's parcel was taken out of its locker"},
      {"quaylock-request-maintenance", "report a broken locker or machine to the operations team"},
      {"quaylock-search-machines", "find locker machines within a distance of a point"},
      {"quaylock-version", "print quaylock's version and the system it was built for"},
  };
  for (cli::ManSection& section : SystemSections("quaylock", embedded)) info.root_sections.push_back(std::move(section));
  info.root_sections.push_back(EmbeddedSection("quaylock", embedded));
  info.root_sections.push_back(InstallationSection());
  info.sections["quaylock-create-reservation"] = {
      {"PACKAGING",
       "--packaging takes one JSON object describing the parcel; lengths are millimetres and the\n"
       "weight is grams (the search-machines filters take centimetres and kilograms):",
       Items{{"width, height, depth", "Numbers: the parcel's size in millimetres."},
             {"weight", "A number: the parcel's weight in grams."},
             {"cooling_required, heating_required", "true or false: whether the locker must cool or heat it."}}},
      {"UNITS",
       "",
       Items{{"--eta-minutes", "Minutes until the parcel arrives at the machine."},
             {"--grace-period-dropoff, --grace-period-pickup", "Minutes."}}},
  };
  info.sections["quaylock-search-machines"] = {
      {"UNITS",
       "--latitude and --longitude are decimal degrees. The --packaging-* filters use other units\n"
       "than create-reservation's --packaging (millimetres and grams):",
       Items{{"--radius", "Metres around the point."},
             {"--packaging-width, --packaging-height, --packaging-depth", "Centimetres."},
             {"--packaging-weight", "Kilograms."}}},
  };
  info.sections["quaylock-request-maintenance"] = {
      {"REQUEST",
       "The ticket carries no quantities: identifiers and text only. --machine-id and --notes are\n"
       "required; --cell-id names the locker (cell) at fault, --reservation-id the reservation it\n"
       "concerns, --platform-reference-id your own ticket, and --block-cell-immediately takes the\n"
       "cell out of use at once (left out of the request unless given). To search for machines\n"
       "that fit a parcel, see search-machines (centimetres and kilograms); to reserve, see\n"
       "create-reservation (millimetres and grams).",
       {}},
  };
}

}  // namespace packaging
