#pragma once

// What the manual pages say beyond the command tree's help texts, which --help shows as they
// are: a plain NAME line per page, the units and members of the requests whose numbers have
// them, and on quaylock(1) the libraries built into the program.

#include <string>
#include <vector>

#include "cli/man_page.h"

namespace packaging {

// One source linked into the program, as cmake/embedded.cmake lists it.
struct Embedded {
  std::string source;    // Debian source package: "openssl"
  std::string version;   // its Debian version: "3.0.17-1~deb12u2"
  std::string upstream;  // "3.0.17"
  std::string license;   // SPDX expression
  std::string what;      // "libssl, libcrypto"
};

// The lines of cmake/embedded.cmake's file (tab separated); false when one is malformed.
bool ParseEmbedded(const std::string& text, std::vector<Embedded>& out);

// INSTALLATION: every artefact of a release and how to install it, on quaylock(1) and
// quaylock-sandbox(1).
cli::ManSection InstallationSection();

// A program's EMBEDDED LIBRARIES section, and the sections on what it asks of the system
// (NAME RESOLUTION with c-ares, THE SYSTEM for a static program), from its list.
cli::ManSection EmbeddedSection(const std::string& program, const std::vector<Embedded>& embedded);
std::vector<cli::ManSection> SystemSections(const std::string& program, const std::vector<Embedded>& embedded);

// Adds quaylock's NAME lines and sections to info.
void AddManTexts(cli::ManPageInfo& info, const std::vector<Embedded>& embedded);

}  // namespace packaging
