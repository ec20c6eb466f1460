#include "sandbox/routes/route.h"

#include "sandbox/routes/body.h"
#include "sandbox/routes/render.h"

namespace quaylock::sandbox {

Reply ErrorReply(int status, std::string_view message) {
  Reply r;
  r.status = status;
  r.body = ErrorBody(status, message);
  return r;
}

Target SplitTarget(std::string_view target) {
  const size_t qmark = target.find('?');
  if (qmark == std::string_view::npos) return {target, {}};
  return {target.substr(0, qmark), target.substr(qmark + 1)};
}

Result<std::vector<std::string>> SplitPath(std::string_view path) {
  std::vector<std::string> segments;
  for (;;) {
    const size_t slash = path.find('/');
    std::optional<std::string> s = PercentDecode(path.substr(0, slash), false);
    if (!s) return base::Fail(StatusError(400, "malformed percent-encoding in path"));
    segments.push_back(std::move(*s));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

bool IsConsolePath(std::string_view path) {
  return path == "/" || path == kOpenApiPath || path.starts_with(kConsolePrefix);
}

bool IsConsoleRead(std::string_view method, std::string_view path) {
  return (method == "GET" || method == "HEAD") && IsConsolePath(path);
}

std::optional<std::vector<std::string>> MatchPattern(std::string_view pattern,
                                                     const std::vector<std::string>& segments) {
  std::vector<std::string> params;
  size_t i = 0;
  for (;;) {
    const size_t slash = pattern.find('/');
    const std::string_view want = pattern.substr(0, slash);
    if (i == segments.size()) return std::nullopt;
    if (want == "*") {
      params.push_back(segments[i]);
    } else if (want != segments[i]) {
      return std::nullopt;
    }
    ++i;
    if (slash == std::string_view::npos) break;
    pattern.remove_prefix(slash + 1);
  }
  if (i != segments.size()) return std::nullopt;
  return params;
}

}  // namespace quaylock::sandbox
