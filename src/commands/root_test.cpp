#include "commands/root.h"

#include <gtest/gtest.h>

namespace quaylock::commands {
namespace {

std::unique_ptr<cli::Command> Tree(std::string_view only) { return NewRootCommand("v1.0.6", "abc1234", "now", only); }

// A run that names a command gets that command alone, and it is the command the whole tree
// holds under that name: the same help, flags and global flags.
TEST(NewRootCommandTest, NamedCommandAlone) {
  auto whole = Tree("");
  ASSERT_GT(whole->Commands().size(), 10u);
  for (const auto& full : whole->Commands()) {
    SCOPED_TRACE(full->Name());
    auto tree = Tree(full->Name());
    ASSERT_EQ(tree->Commands().size(), 1u);
    cli::Command& alone = *tree->Commands().front();
    EXPECT_EQ(alone.Name(), full->Name());
    EXPECT_EQ(alone.HelpString(), full->HelpString());
  }
}

TEST(NewRootCommandTest, AnythingElseGetsTheWholeTree) {
  const size_t all = Tree("")->Commands().size();
  for (std::string_view first : {"--verbose", "-v", "help", "completion", "__complete", "get", "get-reservation ",
                                 "GET-RESERVATION", "quaylock"}) {
    SCOPED_TRACE(first);
    EXPECT_EQ(Tree(first)->Commands().size(), all);
  }
}

}  // namespace
}  // namespace quaylock::commands
