#include "support/operation_run.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "support/build_version.h"
#include "support/help_examples.h"

namespace testing_support {

RunResult APIRun::Run(const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env) {
  RunOptions opts;
  opts.env["DELIVERY_API_KEY"] = kTestAPIKey;
  opts.env["DELIVERY_API_URL"] = server.url();
  for (const auto& [k, v] : env) opts.env[k] = v;
  RunResult r = RunQuaylock(args, opts);
  // The key is a secret: no mode of any command may show it in clear.
  EXPECT_EQ(r.out.find(kTestAPIKey), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find(kTestAPIKey), std::string::npos) << r.err;
  return r;
}

std::string UsageOf(const std::string& command) {
  static std::mutex mu;
  static std::map<std::string, std::string> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find(command);
  if (it != cache.end()) return it->second;
  RunResult help = RunQuaylock({command, "--help"});
  size_t at = help.out.find("Usage:\n");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(at, std::string::npos) << help.out;
  std::string usage = at == std::string::npos ? help.out : help.out.substr(at);
  EXPECT_EQ(usage.rfind("Usage:\n  quaylock " + command + " [flags]\n", 0), 0u) << usage;
  cache[command] = usage;
  return usage;
}

std::string Reported(const std::string& message, const std::string& command) {
  return "Error: " + message + "\n" + UsageOf(command) + "\n" + message + "\n";
}

bool IsUUIDv4(const std::string& s) {
  static const std::regex kUUID("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(s, kUUID);
}

bool IsOurUserAgent(const std::string& s) {
  static const std::regex kAgent("quaylock " + RegexLiteral(kBuildVersion) + "/([0-9a-f]{7}|unknown)");
  return std::regex_match(s, kAgent);
}

std::vector<std::string> ShellSplit(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else if (c == '\\' && i + 1 < line.size()) {
      ++i;
      if (line[i] != '\n') {
        word += line[i];
        in_word = true;
      }
    } else if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) end = line.size();
      word += line.substr(i + 1, end - i - 1);
      in_word = true;
      i = end;
    } else if (c == '"') {
      in_word = true;
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size() &&
            std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word += line[i];
      }
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

std::vector<std::vector<std::string>> HelpExamples(const std::string& command) {
  RunResult help = RunQuaylock({command, "--help"});
  std::vector<std::vector<std::string>> commands;
  for (const std::string& line : HelpExampleCommands(help.out)) {
    std::vector<std::string> words = ShellSplit(line);
    EXPECT_EQ(words.front(), "quaylock") << line;
    words.erase(words.begin());
    commands.push_back(std::move(words));
  }
  EXPECT_FALSE(commands.empty()) << help.out;
  return commands;
}

}  // namespace testing_support
