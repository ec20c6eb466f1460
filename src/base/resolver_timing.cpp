#include "base/resolver_timing.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/number.h"
#include "platform/platform.h"

namespace base {
namespace {

// Applies the words of one `options` line (or of RES_OPTIONS) that glibc's resolver knows.
void ApplyOptions(std::string_view words, ResolverTiming& t) {
  while (!words.empty()) {
    const size_t start = words.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    words.remove_prefix(start);
    const size_t end = words.find_first_of(" \t");
    const std::string_view word = words.substr(0, end);
    words.remove_prefix(end == std::string_view::npos ? words.size() : end);
    auto value = [&](std::string_view name) -> std::optional<int> {
      if (!word.starts_with(name)) return std::nullopt;
      return ParseNumber<int>(word.substr(name.size()));
    };
    if (auto n = value("timeout:")) t.timeout_ms = std::clamp(*n, 1, 30) * 1000;
    if (auto n = value("attempts:")) t.attempts = std::clamp(*n, 1, 5);
  }
}

}  // namespace

ResolverTiming ResolverTiming::Parse(std::string_view resolv_conf, std::string_view res_options) {
  ResolverTiming t;
  while (!resolv_conf.empty()) {
    const size_t eol = resolv_conf.find('\n');
    std::string_view line = resolv_conf.substr(0, eol);
    resolv_conf.remove_prefix(eol == std::string_view::npos ? resolv_conf.size() : eol + 1);
    if (line.starts_with("options") && line.size() > 7 && (line[7] == ' ' || line[7] == '\t')) {
      ApplyOptions(line.substr(7), t);
    }
  }
  ApplyOptions(res_options, t);
  return t;
}

ResolverTiming ResolverTiming::Read() {
  const ::platform::FileContent conf = ::platform::ReadWholeFile("/etc/resolv.conf", 1 << 16);
  const char* env = ::platform::Getenv("RES_OPTIONS");
  return Parse(conf.failed_op ? "" : conf.data, env ? env : "");
}

}  // namespace base
