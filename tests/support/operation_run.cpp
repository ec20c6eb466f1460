#include "support/operation_run.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>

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
  static const std::regex kAgent("quaylock v1\\.0\\.6/([0-9a-f]{7}|unknown)");
  return std::regex_match(s, kAgent);
}

std::string FailureReport(const RecordedRequest& req, const std::string& url,
                          const std::string& status, const std::string& responseBody) {
  const std::string id = req.Header("X-Request-Id");
  const std::string agent = req.Header("User-Agent");
  // Header names are visited in ascending byte order, in the curl line and the details alike.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Accept", "application/json"},
      {"Content-Type", "application/json"},
      {"User-Agent", agent},
      {"X-Api-Key", kMaskedTestAPIKey},
      {"X-Request-Id", id},
  };
  std::string curl = "curl";
  if (req.method != "GET") curl += " -X " + req.method;
  for (const auto& [k, v] : headers) curl += " -H " + k + ": " + v;
  if (!req.body.empty()) curl += " -d " + req.body;
  curl += " \"" + url + "\"";

  std::string out = "\n=== REQUEST FAILED - DUMPING DEBUG INFO ===\n";
  out += "X-Request-ID: " + id + "\n\n";
  out += "=== Curl Command ===\n" + curl + "\n\n";
  out += "=== Request Details ===\n" + req.method + " " + url + " HTTP/1.1\nHeaders:\n";
  for (const auto& [k, v] : headers) out += "  " + k + ": " + v + "\n";
  if (!req.body.empty()) out += "Body:\n" + req.body + "\n";
  out += "\n=== Response Details ===\nStatus: " + status + "\nHeaders:\n";
  out += "  Content-Length: " + std::to_string(responseBody.size()) + "\n";
  out += "  Content-Type: application/json\n";
  out += "Body:\n" + responseBody + "\n=== END DEBUG INFO ===\n\n";
  return out;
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
  const std::string kStart = "\nExamples:\n";
  size_t begin = help.out.find(kStart);
  size_t end = help.out.find("\n\nFlags:\n");
  EXPECT_NE(begin, std::string::npos) << help.out;
  EXPECT_NE(end, std::string::npos) << help.out;
  if (begin == std::string::npos || end == std::string::npos || end < begin) return {};
  std::string text = help.out.substr(begin + kStart.size(), end - begin - kStart.size()) + "\n";

  std::vector<std::vector<std::string>> commands;
  std::string logical;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    logical += line;
    if (!line.empty() && line.back() == '\\') {
      logical += '\n';  // a continuation: the splitter drops the backslash and line break
      continue;
    }
    size_t first = logical.find_first_not_of(" \t");
    if (first != std::string::npos && logical[first] != '#') {
      std::vector<std::string> words = ShellSplit(logical);
      EXPECT_EQ(words.front(), "quaylock") << logical;
      words.erase(words.begin());
      commands.push_back(std::move(words));
    }
    logical.clear();
  }
  return commands;
}

}  // namespace testing_support
