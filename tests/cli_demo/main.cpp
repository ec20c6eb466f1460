// A small program on our command-line framework, built only for tests: the completion
// scripts are checked against it in real shells (tests/completion/).
//
// Its persistent pre-run stands for a program's configuration hook: it refuses to run
// without --token, which shows that completion queries never go through it.

#include <cstdint>
#include <memory>
#include <string>

#include "base/output.h"
#include "cli/command.h"

namespace {

// Builds a command tree, runs it on the process arguments and turns the result into an exit
// status. Parsing writes flag values into these variables through the addresses NewRoot registers,
// so they sit at namespace scope and outlast the tree. Of them, this code reads back only token,
// in the pre-run check; a command that gets past it answers by printing its path and arguments.
std::string token;
std::string config_path;
int64_t port = 0;
std::string profile;
bool force = false;
std::string key;

std::unique_ptr<cli::Command> NewCommand(std::string use, std::string short_desc) {
  auto c = std::make_unique<cli::Command>();
  c->use = std::move(use);
  c->short_desc = std::move(short_desc);
  return c;
}

// Words are joined with single spaces, so an argument that holds a space looks the same as two
// arguments. Returning the result of Write makes a failed write the command's own error.
base::Result<> Say(cli::Command& cmd, const std::vector<std::string>& args) {
  std::string line = cmd.CommandPath();
  for (const auto& a : args) line += " " + a;
  return cmd.Out().Write(line + "\n");
}

std::unique_ptr<cli::Command> NewRoot() {
  auto root = NewCommand("demo", "A demo program for the command-line framework");
  root->version = "v0.1.0";
  root->PersistentFlags().StringVar(&token, "token", "", "access token");
  root->PersistentFlags().StringVar(&config_path, "config", "demo.json", "config file path");
  root->PersistentFlags().BoolP("verbose", 'v', false, "verbose output");
  // help is let through before the token is looked at, so it needs no flags. The test is for an
  // empty string, so --token= is refused just like a missing flag.
  root->persistent_pre_run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Result<> {
    if (cmd.Name() == "help") return {};
    if (token.empty()) return base::Fail("no token given");
    return {};
  };

  auto serve = NewCommand("serve", "Run the demo server");
  serve->Flags().IntVarP(&port, "port", 'p', 8080, "port to listen on");
  serve->Flags().StringVar(&profile, "profile", "", "profile to use");
  serve->run = Say;
  root->AddCommand(std::move(serve));

  auto set = NewCommand("set", "Change a setting");
  set->Flags().BoolVar(&force, "force", false, "overwrite without asking");
  set->Flags().StringVar(&key, "key", "", "setting to change (required)");
  set->MarkFlagRequired("key");
  set->run = Say;
  root->AddCommand(std::move(set));

  // remote gets children but no run function. Each child is completed before AddCommand, because
  // std::move gives its pointer away.
  auto remote = NewCommand("remote", "Manage remotes");
  auto add = NewCommand("add", "Add a remote");
  add->run = Say;
  remote->AddCommand(std::move(add));
  auto remove = NewCommand("remove", "Remove a remote");
  remove->run = Say;
  remote->AddCommand(std::move(remove));
  root->AddCommand(std::move(remote));

  auto debug = NewCommand("debug", "Internal diagnostics");
  debug->hidden = true;
  debug->run = Say;
  root->AddCommand(std::move(debug));
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  auto root = NewRoot();
  auto r = cli::Execute(*root, {argv + 1, argv + argc}, base::Stdout(), base::Stderr());
  if (!r) {
    (void)base::Stderr().Write(r.error().message() + "\n");
    return 1;
  }
  return 0;
}
