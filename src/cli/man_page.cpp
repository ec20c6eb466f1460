// Manual pages in roff from the command tree.

#include "cli/man_page.h"

#include <algorithm>

#include "cli/internal.h"

namespace cli {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string TrimRight(std::string_view s) {
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(TrimRight(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// Text as roff prints it: backslashes, minus signs and quotes that copy and paste as typed,
// and no line that roff would take for a request.
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\e"; break;
      case '-': out += "\\-"; break;
      case '\'': out += "\\(aq"; break;
      case '`': out += "\\(ga"; break;
      case '\n': out += "\n\\&"; break;
      default: out += c;
    }
  }
  return out.starts_with('.') ? "\\&" + out : out;
}

// Arguments of requests such as .TH sit in double quotes.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : Escape(text)) out += c == '"' ? std::string("\\(dq") : std::string(1, c);
  return out + "\"";
}

void AppendText(std::string& out, std::string_view text) {
  std::vector<std::vector<std::string>> paragraphs(1);
  for (std::string& line : Lines(text)) {
    if (line.empty()) {
      if (!paragraphs.back().empty()) paragraphs.emplace_back();
    } else {
      paragraphs.back().push_back(std::move(line));
    }
  }
  for (const auto& para : paragraphs) {
    if (para.empty()) continue;
    out += ".PP\n";
    enum { kText, kList, kVerbatim } mode = kText;
    for (size_t i = 0; i < para.size(); ++i) {
      const std::string& l = para[i];
      if (IsBlank(l[0])) {
        // A run of indented lines is shown verbatim, less the indentation they share.
        size_t end = i;
        while (end < para.size() && IsBlank(para[end][0])) ++end;
        size_t indent = l.size();
        for (size_t j = i; j < end; ++j) {
          size_t k = 0;
          while (k < para[j].size() && k < indent && para[j][k] == l[k] && IsBlank(l[k])) ++k;
          indent = k;
        }
        out += ".RS 4\n.nf\n";
        for (size_t j = i; j < end; ++j) out += Escape(std::string_view(para[j]).substr(indent)) + "\n";
        out += ".fi\n.RE\n";
        i = end - 1;
        mode = kVerbatim;
      } else if (l.starts_with("- ")) {
        out += ".IP \\(bu 2\n" + Escape(l.substr(2)) + "\n";
        mode = kList;
      } else {
        if (mode == kList) out += ".PP\n";
        mode = kText;
        out += Escape(l) + "\n";
      }
    }
  }
}

std::string Term(std::string_view term) {
  std::string out;
  size_t start = 0, n = 0;
  while (start < term.size()) {
    size_t end = term.find(' ', start);
    if (end == std::string_view::npos) end = term.size();
    std::string_view word = term.substr(start, end - start);
    std::string_view tail = word.ends_with(',') ? "," : "";
    word.remove_suffix(tail.size());
    if (n++ > 0) out += ' ';
    out += (n == 1 || word.starts_with('-') ? "\\fB" : "\\fI") + Escape(word) + "\\fR" + std::string(tail);
    start = end + 1;
  }
  return out;
}

// "quaylock create-reservation [flags]": the words of the command bold, the rest as written.
std::string SynopsisLine(std::string_view line) {
  const size_t cut = std::min(line.find(" ["), line.size());
  std::string out = "\\fB" + Escape(line.substr(0, cut)) + "\\fR";
  if (cut < line.size()) out += Escape(line.substr(cut));
  return out;
}

std::string PageName(const Command& c) {
  std::string name = c.CommandPath();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::vector<Command*> ListedChildren(const Command& c) {
  std::vector<Command*> listed;
  for (const auto& sub : c.Commands())
    if (sub->IsAvailableCommand()) listed.push_back(sub.get());
  std::sort(listed.begin(), listed.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return listed;
}

ManSection FlagSection(std::string title, const FlagSet& flags) {
  std::vector<const Flag*> shown;
  for (const auto& f : flags.All())
    if (!f->Hidden()) shown.push_back(f.get());
  std::sort(shown.begin(), shown.end(), [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
  ManSection s{std::move(title), "", {}};
  for (const Flag* f : shown) {
    std::string term = f->Shorthand() != '\0' ? std::string("-") + f->Shorthand() + ", --" + f->Name() : "--" + f->Name();
    if (!f->ValueWord().empty()) (term += ' ') += f->ValueWord();
    s.items.emplace_back(std::move(term), f->UsageWithDefault());
  }
  return s;
}

void AddPages(Command& c, const ManPageInfo& info, std::vector<ManPage>& pages) {
  Internals::AddDefaultFlags(c);
  const std::vector<Command*> children = ListedChildren(c);
  ManPageText page;
  page.name = PageName(c);
  const auto summary = info.summaries.find(page.name);
  page.summary = summary != info.summaries.end() ? summary->second : c.short_desc;
  if (c.Runnable()) page.synopsis = c.UseLine();
  if (!children.empty()) page.synopsis += (page.synopsis.empty() ? "" : "\n") + c.CommandPath() + " [command]";
  page.sections.push_back({"DESCRIPTION", c.long_desc.empty() ? c.short_desc : c.long_desc, {}});
  if (!children.empty()) {
    ManSection commands{"COMMANDS", "", {}};
    for (const Command* sub : children) commands.items.emplace_back(sub->Name(), sub->short_desc);
    page.sections.push_back(std::move(commands));
  }
  FlagSet local, inherited;
  Internals::ListedFlags(c, local, inherited);
  if (local.HasAvailableFlags()) page.sections.push_back(FlagSection("OPTIONS", local));
  if (inherited.HasAvailableFlags()) page.sections.push_back(FlagSection("GLOBAL OPTIONS", inherited));
  if (c.Parent() == nullptr) page.sections.insert(page.sections.end(), info.root_sections.begin(), info.root_sections.end());
  if (const auto extra = info.sections.find(page.name); extra != info.sections.end())
    page.sections.insert(page.sections.end(), extra->second.begin(), extra->second.end());
  if (!c.example.empty()) page.sections.push_back({"EXAMPLES", c.example, {}});

  for (const Command* up = c.Parent(); up != nullptr; up = up->Parent()) page.see_also.push_back(PageName(*up));
  for (const Command* sub : children) page.see_also.push_back(PageName(*sub));
  if (c.Parent() == nullptr) page.see_also.insert(page.see_also.end(), info.see_also.begin(), info.see_also.end());

  pages.push_back({page.name, RenderManPage(page, info)});
  for (Command* sub : children) AddPages(*sub, info, pages);
}

}  // namespace

std::string RenderManPage(const ManPageText& page, const ManPageInfo& info) {
  std::string upper = page.name;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
  std::string out = ".TH " + Quoted(upper) + " 1 " + Quoted(info.date) + " " + Quoted(info.source) + " " +
                    Quoted(info.manual) + "\n";
  // Flag names and URLs read better unbroken, and ragged right.
  out += ".nh\n.ad l\n";
  out += ".SH NAME\n" + Escape(page.name) + " \\- " + Escape(page.summary) + "\n";
  if (!page.synopsis.empty()) {
    out += ".SH SYNOPSIS\n";
    std::vector<std::string> lines = Lines(page.synopsis);
    for (size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? ".br\n" : "") + SynopsisLine(lines[i]) + "\n";
  }
  for (const ManSection& s : page.sections) {
    out += ".SH " + Quoted(s.title) + "\n";
    AppendText(out, s.text);
    for (const auto& [term, text] : s.items) {
      out += ".TP\n" + Term(term) + "\n";
      for (const std::string& line : Lines(text))
        if (!line.empty()) out += Escape(line) + "\n";
    }
  }
  if (!page.see_also.empty()) {
    out += ".SH \"SEE ALSO\"\n";
    for (size_t i = 0; i < page.see_also.size(); ++i)
      out += ".BR " + Escape(page.see_also[i]) + " (1)" + (i + 1 < page.see_also.size() ? "," : "") + "\n";
  }
  return out;
}

std::vector<ManPage> ManPages(Command& root, const ManPageInfo& info) {
  Internals::AddDefaultCommands(root);
  std::vector<ManPage> pages;
  AddPages(root, info, pages);
  return pages;
}

}  // namespace cli
