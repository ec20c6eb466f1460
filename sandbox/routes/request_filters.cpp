#include "sandbox/routes/request_filters.h"

#include "sandbox/routes/body.h"

namespace quaylock::sandbox {
namespace {

constexpr std::string_view kBodyPrefix = "body.";
constexpr std::string_view kAnswerPrefix = "answer.";

Result<> ParseStatus(const std::string& text, RequestQuery& q) {
  const std::string tail = text.size() == 3 ? text.substr(1) : "";
  if (text[0] >= '1' && text[0] <= '5' && (tail == "xx" || tail == "XX")) {
    q.status_class = text[0] - '0';
    return {};
  }
  const int64_t v = QL_TRY(ParseQueryInteger("status", text));
  if (v < 100 || v > 599) {
    return base::Fail(StatusError(400, "status must be 100 to 599 or a class such as 4xx"));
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
    } else if (name == "fault") {
      q.fault = value;
    } else if (name.starts_with(kBodyPrefix) && name.size() > kBodyPrefix.size()) {
      if (q.body_member) return base::Fail(StatusError(400, "only one body member can be filtered on"));
      q.body_member = name.substr(kBodyPrefix.size());
      q.body_value = value;
    } else if (name.starts_with(kAnswerPrefix) && name.size() > kAnswerPrefix.size()) {
      if (q.answer_member) {
        return base::Fail(StatusError(400, "only one answer member can be filtered on"));
      }
      q.answer_member = name.substr(kAnswerPrefix.size());
      q.answer_value = value;
    } else if (name == "seq" || name == "after" || name == "limit") {
      const int64_t v = QL_TRY(ParseQueryInteger(name, value));
      if (v < 0) return base::Fail(StatusError(400, name + " must not be negative"));
      if (name == "seq") q.seq = static_cast<uint64_t>(v);
      if (name == "after") q.after = static_cast<uint64_t>(v);
      if (name == "limit" && v > 0) q.limit = static_cast<size_t>(v);
    } else {
      return base::Fail(StatusError(400, "unknown parameter " + name + "; filter by method, path, "
                                      "status, request_id, key, fault, seq, body.MEMBER, "
                                      "answer.MEMBER, after or limit"));
    }
  }
  return q;
}

}  // namespace quaylock::sandbox
