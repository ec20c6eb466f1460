#include "sandbox/log/request_query.h"

#include "base/mask.h"
#include "json/json.h"

namespace quaylock::sandbox {
namespace {

// The member at the dotted `path` of a JSON body, as text: a string's own text, any other
// value as written. None when the body is no JSON or has no such member.
std::optional<std::string> BodyMember(std::string_view body, std::string_view path) {
  base::Result<json::Value> parsed = json::Parse(body);
  if (!parsed) return std::nullopt;
  const json::Value* v = &*parsed;
  for (;;) {
    const size_t dot = path.find('.');
    v = v->Find(path.substr(0, dot));
    if (v == nullptr) return std::nullopt;
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  switch (v->kind) {
    case json::Kind::String:
    case json::Kind::Number: return v->text;
    case json::Kind::Bool: return v->boolean ? "true" : "false";
    case json::Kind::Null: return "null";
    default: return std::nullopt;  // objects and arrays are not compared
  }
}

}  // namespace

bool Matches(const RequestQuery& q, const LoggedRequest& r, std::optional<int> platform) {
  if (q.method && *q.method != r.method) return false;
  if (q.path && *q.path != std::string_view(r.target).substr(0, r.target.find('?'))) return false;
  if (q.status && *q.status != r.status) return false;
  if (q.status_class && *q.status_class != r.status / 100) return false;
  if (q.request_id && *q.request_id != r.request_id) return false;
  if (q.key) {
    const bool same = platform ? r.platform == *platform
                               : r.api_key == *q.key || r.api_key == base::maskString(*q.key);
    if (!same) return false;
  }
  if (q.body_member && BodyMember(r.body, *q.body_member) != q.body_value) return false;
  return true;
}

}  // namespace quaylock::sandbox
