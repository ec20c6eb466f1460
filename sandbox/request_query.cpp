#include "sandbox/request_query.h"

#include "base/mask.h"
#include "json/json.h"
#include "sandbox/body.h"
#include "sandbox/route.h"

namespace quaylock::sandbox {
namespace {

constexpr std::string_view kBodyPrefix = "body.";

// The member at the dotted `path` of a JSON body, as text: a string's own text, any other
// value as written. None when the body is no JSON or has no such member.
std::optional<std::string> BodyMember(std::string_view body, std::string_view path) {
  Result<json::Value> parsed = json::Parse(body);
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

Result<> ParseStatus(const std::string& text, RequestQuery& q) {
  const std::string tail = text.size() == 3 ? text.substr(1) : "";
  if (text[0] >= '1' && text[0] <= '5' && (tail == "xx" || tail == "XX")) {
    q.status_class = text[0] - '0';
    return {};
  }
  const int64_t v = QL_TRY(ParseQueryInteger("status", text));
  if (v < 100 || v > 599) {
    return base::Fail(ApiError(400, "status must be 100 to 599 or a class such as 4xx"));
  }
  q.status = static_cast<int>(v);
  return {};
}

}  // namespace

Result<RequestQuery> ParseRequestQuery(std::string_view query) {
  RequestQuery q;
  for (const auto& [name, value] : QL_TRY(ParseQuery(query))) {
    if (name == "method") {
      q.method = value;
    } else if (name == "path") {
      q.path = value;
    } else if (name == "status") {
      QL_TRY_VOID(ParseStatus(value, q));
    } else if (name == "request_id") {
      q.request_id = value;
    } else if (name == "key") {
      q.key = value;
    } else if (name.starts_with(kBodyPrefix) && name.size() > kBodyPrefix.size()) {
      if (q.body_member) return base::Fail(ApiError(400, "only one body member can be filtered on"));
      q.body_member = name.substr(kBodyPrefix.size());
      q.body_value = value;
    } else if (name == "after" || name == "limit") {
      const int64_t v = QL_TRY(ParseQueryInteger(name, value));
      if (v < 0) return base::Fail(ApiError(400, name + " must not be negative"));
      if (name == "after") q.after = static_cast<uint64_t>(v);
      if (name == "limit" && v > 0) q.limit = static_cast<size_t>(v);
    } else {
      return base::Fail(ApiError(400, "unknown parameter " + name + "; filter by method, path, "
                                      "status, request_id, key or body.MEMBER"));
    }
  }
  return q;
}

bool Matches(const RequestQuery& q, const LoggedRequest& r, std::optional<int> platform) {
  if (q.method && *q.method != r.method) return false;
  if (q.path && *q.path != SplitTarget(r.target).path) return false;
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
