#pragma once

// Manual pages in roff (the man macros), written from a command tree: one page per listed
// command, from its descriptions, flag tables and examples, so the pages never disagree
// with --help.
//
// Texts use the light markup of help texts: paragraphs are separated by lines holding only
// white space; a run of lines starting with a blank or a tab is shown verbatim, less the
// indentation they share; lines starting with "- " are list items. The rest is running text.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"

namespace cli {

struct ManSection {
  std::string title;  // "ENVIRONMENT"
  std::string text;   // shown before the items
  // Tagged paragraphs: a term ("DELIVERY_API_KEY", "--config string") and its text. In the
  // term, words starting with "-" and the first word are bold, the others italic.
  std::vector<std::pair<std::string, std::string>> items;
};

struct ManPageText {
  std::string name;      // "quaylock-create-reservation"
  std::string summary;   // the NAME line's text after the dash
  std::string synopsis;  // lines like "quaylock create-reservation [flags]": up to " [" bold
  std::vector<ManSection> sections;
  std::vector<std::string> see_also;  // page names, all in section 1
};

struct ManPageInfo {
  std::string date;    // "2025-11-13"
  std::string source;  // "quaylock v1.0.6"
  std::string manual = "User Commands";
  std::vector<ManSection> root_sections;  // on the root page, between OPTIONS and SEE ALSO
  std::vector<std::string> see_also;      // extra pages the root page points to
  // By page name: the NAME line's text, in place of the command's short help (which stays as
  // --help shows it), and sections added after the options.
  std::map<std::string, std::string> summaries;
  std::map<std::string, std::vector<ManSection>> sections;
};

// The roff source of one section-1 page.
std::string RenderManPage(const ManPageText& page, const ManPageInfo& info);

struct ManPage {
  std::string name;  // "quaylock" for the root, "quaylock-completion-bash" below it
  std::string text;
};

// A page for the root and for every command listed in help below it (help itself left
// out), root first, then depth first in name order. Adds the framework's own commands and
// flags to the tree, as Execute would.
std::vector<ManPage> ManPages(Command& root, const ManPageInfo& info);

}  // namespace cli
