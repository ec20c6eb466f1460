#include "cli/man_page.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

base::Result<> Nothing(Command&, const std::vector<std::string>&) { return {}; }

// The roff of a one-section page whose description is `text`, from the line after .SH.
std::string Body(const std::string& text) {
  ManPageText page{"prog", "does things", "", {{"DESCRIPTION", text, {}}}, {}};
  const std::string roff = RenderManPage(page, ManPageInfo{"2025-11-13", "prog v1", "User Commands", {}, {}, {}, {}});
  return roff.substr(roff.find(".SH \"DESCRIPTION\"\n") + 18);
}

TEST(ManPage, TextBecomesRoffThatPrintsAsWritten) {
  const struct {
    std::string text, roff;
  } cases[] = {
      // Minus signs, backslashes and quotes copy and paste as typed.
      {"use --api-key 'k' or C:\\x", ".PP\nuse \\-\\-api\\-key \\(aqk\\(aq or C:\\ex\n"},
      // A line that roff would read as a request is escaped.
      {"text\n.SH not a section", ".PP\ntext\n\\&.SH not a section\n"},
      // Blank-only lines separate paragraphs; trailing blanks go.
      {"one  \n\t\t\ntwo", ".PP\none\n.PP\ntwo\n"},
      // Indented runs are verbatim without their shared indentation; items are bullets.
      {"Run:\n  prog a \\\n    --b\nThen:\n- x\n- y\nDone.",
       ".PP\nRun:\n.RS 4\n.nf\nprog a \\e\n  \\-\\-b\n.fi\n.RE\nThen:\n.IP \\(bu 2\nx\n.IP \\(bu 2\ny\n.PP\nDone.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Body(c.text), c.roff) << c.text;
}

TEST(ManPage, OnePagePerListedCommandWithItsFlags) {
  Command root;
  root.use = "prog";
  root.short_desc = "A program";
  root.PersistentFlags().BoolP("verbose", 'v', false, "verbose output");
  auto get = std::make_unique<Command>();
  get->use = "get";
  get->short_desc = "Get a thing";
  get->run = Nothing;
  get->Flags().String("id", "x-1", "thing ID");
  root.AddCommand(std::move(get));
  auto secret = std::make_unique<Command>();
  secret->use = "secret";
  secret->hidden = true;
  secret->run = Nothing;
  root.AddCommand(std::move(secret));

  std::vector<std::string> names;
  std::string get_page;
  for (const ManPage& p : ManPages(root, ManPageInfo{"2025-11-13", "prog v1", "User Commands", {}, {}, {}, {}})) {
    names.push_back(p.name);
    if (p.name == "prog-get") get_page = p.text;
  }
  // help and hidden commands get no page; completion and its shells do.
  EXPECT_EQ(names, (std::vector<std::string>{"prog", "prog-completion", "prog-completion-bash", "prog-completion-fish",
                                             "prog-completion-powershell", "prog-completion-zsh", "prog-get"}));
  EXPECT_NE(get_page.find(".TH \"PROG\\-GET\" 1 \"2025\\-11\\-13\" \"prog v1\" \"User Commands\"\n"), std::string::npos);
  EXPECT_NE(get_page.find(".SH SYNOPSIS\n\\fBprog get\\fR [flags]\n"), std::string::npos) << get_page;
  EXPECT_NE(get_page.find(".SH \"OPTIONS\"\n.TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nhelp for get\n.TP\n"
                          "\\fB\\-\\-id\\fR \\fIstring\\fR\nthing ID (default \"x\\-1\")\n"),
            std::string::npos)
      << get_page;
  EXPECT_NE(get_page.find(".SH \"GLOBAL OPTIONS\"\n.TP\n\\fB\\-v\\fR, \\fB\\-\\-verbose\\fR\nverbose output\n"),
            std::string::npos);
  EXPECT_NE(get_page.find(".SH \"SEE ALSO\"\n.BR prog (1)\n"), std::string::npos);
}

TEST(ManPage, PagesTakeTheirOwnNameLinesAndSections) {
  Command root;
  root.use = "prog";
  root.short_desc = "A PROG tool";
  auto get = std::make_unique<Command>();
  get->use = "get";
  get->short_desc = "Get a thing";
  get->run = Nothing;
  root.AddCommand(std::move(get));

  ManPageInfo info{"2025-11-13", "prog v1", "User Commands", {}, {}, {}, {}};
  info.summaries = {{"prog-get", "fetch one thing by its name"}};
  info.sections["prog-get"] = {{"UNITS", "", {{"--size", "Millimetres."}}}};
  std::string root_page, get_page;
  for (const ManPage& p : ManPages(root, info)) {
    if (p.name == "prog") root_page = p.text;
    if (p.name == "prog-get") get_page = p.text;
  }
  // The listed pages change; the short help, shown in lists and by --help, does not.
  EXPECT_NE(get_page.find(".SH NAME\nprog\\-get \\- fetch one thing by its name\n"), std::string::npos) << get_page;
  EXPECT_NE(get_page.find(".SH \"UNITS\"\n.TP\n\\fB\\-\\-size\\fR\nMillimetres.\n.SH \"SEE ALSO\""), std::string::npos) << get_page;
  EXPECT_NE(root_page.find(".SH NAME\nprog \\- A PROG tool\n"), std::string::npos) << root_page;
  EXPECT_NE(root_page.find("\\fBget\\fR\nGet a thing\n"), std::string::npos) << root_page;
  EXPECT_EQ(root_page.find("UNITS"), std::string::npos);
}

}  // namespace
}  // namespace cli
