// The public JSON parsing suite: every file's verdict must match expected.tsv, and every
// accepted file must survive re-indentation with its tokens and meaning unchanged.

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"
#include "json/token_list.h"

namespace json {
namespace {

const std::filesystem::path kSuite = std::filesystem::path(QL_TEST_DATA_DIR) / "json-test-suite";

// Binary mode keeps the bytes exactly as stored. An unreadable file fails the running test without
// stopping it, and the caller gets an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::string data;
  if (FILE* f = std::fopen(path.string().c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);
  } else {
    ADD_FAILURE() << "cannot read " << path;
  }
  return data;
}

// file name -> true for accept
std::map<std::string, bool> Expected() {
  std::map<std::string, bool> verdicts;
  std::string tsv = ReadFile(kSuite / "expected.tsv");
  size_t pos = 0;
  while (pos < tsv.size()) {
    size_t eol = tsv.find('\n', pos);
    // A last line without a newline runs to the end of the text; pos then becomes size + 1, which
    // ends the loop.
    if (eol == std::string::npos) eol = tsv.size();
    std::string line = tsv.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.empty()) continue;
    size_t tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << line;
    std::string verdict = line.substr(tab + 1);
    EXPECT_TRUE(verdict == "accept" || verdict == "reject") << line;
    // A name listed twice collapses into one entry, the later verdict winning.
    verdicts[line.substr(0, tab)] = verdict == "accept";
  }
  return verdicts;
}

class StringSink : public Sink {
 public:
  void Append(std::string_view piece) override { text += piece; }
  std::string text;
};

TEST(Conformance, EveryFileIsListedAndGetsItsVerdict) {
  std::map<std::string, bool> expected = Expected();
  // Pins the list size before the loops below: an empty or cut-off list would otherwise leave them
  // little or nothing to check.
  ASSERT_EQ(expected.size(), 318u);

  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(kSuite)) {
    if (entry.path().extension() == ".json") files.insert(entry.path().filename().string());
  }
  for (const auto& f : files) EXPECT_TRUE(expected.contains(f)) << f << " is missing from expected.tsv";
  for (const auto& [f, accept] : expected) EXPECT_TRUE(files.contains(f)) << f << " is listed but absent";

  int accepted = 0;
  for (const auto& [name, accept] : expected) {
    // Already reported above as absent; going on would just add more failures for the same cause.
    if (!files.contains(name)) continue;
    std::string text = ReadFile(kSuite / name);
    auto verdict = Validate(text);
    EXPECT_EQ(verdict.has_value(), accept)
        << name << (verdict ? "" : ": " + verdict.error().message());
    // The value readers agree with the validator.
    EXPECT_EQ(Parse(text).has_value(), accept) << name;
    EXPECT_EQ(Indent(text).has_value(), accept) << name;
    // A bool adds 0 or 1, so this counts the accept entries whose files exist.
    accepted += accept;
  }
  EXPECT_EQ(accepted, 126);
}

TEST(Conformance, AcceptedFilesSurviveReindentation) {
  // Goes by the listed verdict, not by what Validate says, so a wrongly rejected file fails here
  // as well.
  for (const auto& [name, accept] : Expected()) {
    if (!accept) continue;
    std::string text = ReadFile(kSuite / name);
    auto indented = Indent(text);
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(indented.has_value()) << name;
    ASSERT_TRUE(Validate(*indented).has_value()) << name << ":\n" << *indented;
    EXPECT_EQ(detail::TokenList(*indented), detail::TokenList(text)) << name;
    auto before = Parse(text);
    auto after = Parse(*indented);
    ASSERT_TRUE(before.has_value() && after.has_value()) << name;
    EXPECT_TRUE(detail::SameValue(*before, *after)) << name;
    // A second pass changes nothing, and streaming gives the same bytes.
    EXPECT_EQ(Indent(*indented).value(), *indented) << name;
    // A chunk this small splits longer strings and line indents across pieces; joined in order,
    // the pieces must still equal the text built in one buffer.
    StringSink sink;
    IndentTo(text, sink, 5);
    EXPECT_EQ(sink.text, *indented) << name;
  }
}

}  // namespace
}  // namespace json
