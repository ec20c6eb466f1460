/*
 * Cleans paths purely as text, with one algorithm for Unix and Windows. Clean reads the input from
 * left to right and builds the output, while a PathRules value supplies the separator test, the
 * separator to write and the length of the volume prefix. CleanPath picks the rules by platform.
 * The file system is not consulted, so symbolic links are not resolved.
 */
#include <cctype>

#include "config/config.h"
#include "platform/platform.h"

namespace quaylock::config {
namespace {

struct PathRules {
  bool (*is_sep)(char);
  char sep;
  size_t (*volume_len)(std::string_view);
};

bool UnixSep(char c) { return c == '/'; }
bool WindowsSep(char c) { return c == '/' || c == '\\'; }
size_t NoVolume(std::string_view) { return 0; }

// "C:" drive letters and "\\host\share" UNC prefixes.
size_t WindowsVolume(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) return 2;
  // A UNC prefix needs both host and share: "\\host\share\a" gives 12, the length of
  // "\\host\share", while "\\host" alone gives 0.
  if (p.size() >= 5 && WindowsSep(p[0]) && WindowsSep(p[1]) && !WindowsSep(p[2]) && p[2] != '.') {
    size_t n = 3;
    while (n < p.size() && !WindowsSep(p[n])) ++n;  // host
    if (n + 1 < p.size() && !WindowsSep(p[n + 1])) {
      ++n;
      while (n < p.size() && !WindowsSep(p[n])) ++n;  // share
      return n;
    }
  }
  return 0;
}

// Removes repeated separators and "." elements and resolves ".." against the element
// before it, purely on the text.
std::string Clean(std::string_view path, const PathRules& rules) {
  size_t vol_len = rules.volume_len(path);
  std::string vol(path.substr(0, vol_len));
  for (char& c : vol)
    if (rules.is_sep(c)) c = rules.sep;
  path.remove_prefix(vol_len);
  if (path.empty()) {
    if (vol.size() > 1 && vol[0] == rules.sep && vol[1] == rules.sep) return vol;  // UNC root
    // An empty rest means the current directory: "" becomes "." and, under Windows rules, "C:"
    // becomes "C:.".
    return vol + ".";
  }
  const bool rooted = rules.is_sep(path[0]);
  const size_t n = path.size();
  std::string out;
  // dotdot is the length of out that ".." must not remove: the root separator or leading ".."
  // elements. In "../a/../../b" the second ".." removes "a", the third finds out at that limit and
  // is appended, and the result is "../../b".
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back(rules.sep);
    r = dotdot = 1;
  }
  while (r < n) {
    if (rules.is_sep(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || rules.is_sep(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || rules.is_sep(path[r + 2]))) {
      r += 2;
      // When a rooted path has nothing left to remove, ".." is dropped: "/../a" becomes "/a".
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != rules.sep) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(rules.sep);
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A rooted out of length 1 is just the root separator, so a second one is not added.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(rules.sep);
      for (; r < n && !rules.is_sep(path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out = ".";
  return vol + out;
}

}  // namespace

std::string CleanPathUnix(std::string_view path) { return Clean(path, {UnixSep, '/', NoVolume}); }

std::string CleanPathWindows(std::string_view path) {
  return Clean(path, {WindowsSep, '\\', WindowsVolume});
}

std::string CleanPath(std::string_view path) {
  return platform::BackslashIsSeparator() ? CleanPathWindows(path) : CleanPathUnix(path);
}

}  // namespace quaylock::config
