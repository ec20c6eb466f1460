#include "sandbox/log/request_query.h"

#include <cstdlib>

#include "base/mask.h"
#include "json/json.h"

namespace quaylock::sandbox {
namespace {

// Whether the member at the dotted `path` of a JSON body is `want`: a number the same number
// however either is written ("300" is "300.0" is "3e2"), anything else by its text (a
// string's own text, true, false, null). Objects, arrays, a missing member or a body that is
// no JSON match nothing.
bool MemberIs(std::string_view body, std::string_view path, const std::string& want) {
  base::Result<json::Value> parsed = json::Parse(body);
  if (!parsed) return false;
  const json::Value* v = &*parsed;
  for (;;) {
    const size_t dot = path.find('.');
    v = v->Find(path.substr(0, dot));
    if (v == nullptr) return false;
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  switch (v->kind) {
    case json::Kind::String: return v->text == want;
    case json::Kind::Number: {
      // Only a JSON number is read as one: strtod alone would take "0x12C" or "inf".
      base::Result<json::Value> number = json::Parse(want);
      if (!number || number->kind != json::Kind::Number) return v->text == want;
      return std::strtod(v->text.c_str(), nullptr) == std::strtod(number->text.c_str(), nullptr);
    }
    case json::Kind::Bool: return want == (v->boolean ? "true" : "false");
    case json::Kind::Null: return want == "null";
    default: return false;
  }
}

}  // namespace

bool Matches(const RequestQuery& q, const LoggedRequest& r, std::optional<int> platform) {
  if (q.method && *q.method != r.method) return false;
  if (q.path && *q.path != std::string_view(r.target).substr(0, r.target.find('?'))) return false;
  if (q.status && *q.status != r.status) return false;
  if (q.status_class && *q.status_class != r.status / 100) return false;
  if (q.request_id && *q.request_id != r.request_id) return false;
  if (q.fault && *q.fault != r.fault) return false;
  if (q.seq && *q.seq != r.seq) return false;
  if (q.key) {
    const bool same = platform ? r.platform == *platform
                               : r.api_key == *q.key || r.api_key == base::maskString(*q.key);
    if (!same) return false;
  }
  if (q.body_member && !MemberIs(r.body, *q.body_member, q.body_value)) return false;
  if (q.answer_member && !MemberIs(r.answer_body, *q.answer_member, q.answer_value)) return false;
  return true;
}

}  // namespace quaylock::sandbox
