#include "sandbox/routes/faults.h"

#include <algorithm>
#include <array>

#include "sandbox/routes/body.h"

namespace quaylock::sandbox {
namespace {

constexpr std::array<int, 5> kStatuses = {429, 500, 502, 503, 504};
constexpr int kDefaultRetryAfter = 1;
constexpr int64_t kMaxDelay = 600000;  // as --latency
constexpr int64_t kMaxRetryAfter = 86400;

Error Bad(const std::string& message) { return StatusError(400, message); }

// The segment of `path` at `pos` (after a '/'), and where the next one starts (npos: none).
std::string_view Segment(std::string_view path, size_t& pos) {
  const size_t slash = path.find('/', pos);
  std::string_view s = path.substr(pos, slash == std::string_view::npos ? slash : slash - pos);
  pos = slash == std::string_view::npos ? slash : slash + 1;
  return s;
}

Result<std::string> ParsePath(const Members& m) {
  std::string path = QL_TRY(m.String("path")).value_or("/**");
  if (!path.starts_with('/')) return base::Fail(Bad("path must start with /"));
  for (size_t pos = 1; pos != std::string::npos;) {
    const std::string_view s = Segment(path, pos);
    if (s.find("**") != std::string_view::npos && (s != "**" || pos != std::string::npos)) {
      return base::Fail(Bad("path may hold ** only as its whole last segment"));
    }
  }
  return path;
}

Result<std::string> ParseMethod(const Members& m) {
  std::string method = QL_TRY(m.String("method")).value_or("*");
  const bool token = !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    return c >= 'A' && c <= 'Z';
  });
  if (method != "*" && !token) {
    return base::Fail(Bad("method must be * or a method in capitals, such as POST"));
  }
  return method;
}

// "answer": a status of kStatuses, "drop" or "reset".
Result<> ParseAnswer(const Members& m, FaultRule& r) {
  const json::Value* a = m.Get("answer");
  if (a == nullptr) return {};
  if (a->kind == json::Kind::String && (a->text == "drop" || a->text == "reset")) {
    r.cut = a->text == "drop" ? Cut::Drop : Cut::Reset;
    return {};
  }
  const std::optional<int64_t> status =
      a->kind == json::Kind::Number ? QL_TRY(m.Integer("answer")) : std::nullopt;
  if (!status || std::find(kStatuses.begin(), kStatuses.end(), *status) == kStatuses.end()) {
    return base::Fail(Bad("answer must be 429, 500, 502, 503, 504, \"drop\" or \"reset\""));
  }
  r.status = static_cast<int>(*status);
  return {};
}

}  // namespace

Reply Fault::ToReply() const {
  Reply r;
  switch (status) {
    case 429: r = ErrorReply(429, "too many requests (simulated)"); break;
    case 500: r = ErrorReply(500, "internal error (simulated)"); break;
    case 502: r = ErrorReply(502, "bad gateway (simulated)"); break;
    case 503: r = ErrorReply(503, "service temporarily unavailable (simulated failure)"); break;
    case 504: r = ErrorReply(504, "gateway timeout (simulated)"); break;
    default: r = ErrorReply(503, "connection cut (simulated)"); break;
  }
  r.injected = true;
  r.fault = rule;
  r.retry_after_s = retry_after_s;
  r.cut = cut;
  return r;
}

bool MatchFaultPath(std::string_view pattern, std::string_view path) {
  if (!pattern.starts_with('/') || !path.starts_with('/')) return false;
  size_t p = 1;
  size_t s = 1;
  for (;;) {
    const std::string_view want = Segment(pattern, p);
    if (want == "**" && p == std::string_view::npos) return true;
    if (s == std::string_view::npos) return false;
    const std::string_view got = Segment(path, s);
    if (want != "*" && want != got) return false;
    if (p == std::string_view::npos) return s == std::string_view::npos;
  }
}

Result<FaultRule> ParseFaultRule(std::string_view body) {
  json::Value v = QL_TRY(ParseObjectBody(body, false));
  static constexpr std::string_view kKnown[] = {"method", "path",  "answer", "retry_after",
                                                "delay_ms", "count", "rate"};
  for (const auto& [key, value] : v.members) {
    if (std::find(std::begin(kKnown), std::end(kKnown), key) == std::end(kKnown)) {
      return base::Fail(Bad("unknown member " + key + " (a rule takes method, path, answer, "
                            "retry_after, delay_ms, count and rate)"));
    }
  }
  Members m(v);
  FaultRule r;
  r.method = QL_TRY(ParseMethod(m));
  r.path = QL_TRY(ParsePath(m));
  QL_TRY_VOID(ParseAnswer(m, r));

  const std::optional<int64_t> retry = QL_TRY(m.Integer("retry_after"));
  if (retry && r.status != 429) return base::Fail(Bad("retry_after goes with answer 429 only"));
  if (retry && (*retry < 0 || *retry > kMaxRetryAfter)) {
    return base::Fail(Bad("retry_after must be 0 to 86400 seconds"));
  }
  if (r.status == 429) r.retry_after_s = static_cast<int>(retry.value_or(kDefaultRetryAfter));

  const std::optional<int64_t> delay = QL_TRY(m.Integer("delay_ms"));
  if (delay && (*delay < 0 || *delay > kMaxDelay)) {
    return base::Fail(Bad("delay_ms must be 0 to 600000"));
  }
  r.delay_ms = static_cast<int>(delay.value_or(0));
  if (r.status == 0 && r.cut == Cut::None && r.delay_ms == 0) {
    return base::Fail(Bad("a rule needs an answer, a delay_ms above 0, or both"));
  }

  r.count = QL_TRY(m.Integer("count"));
  r.rate = QL_TRY(m.Number("rate"));
  if (r.count && r.rate) return base::Fail(Bad("a rule takes count or rate, not both"));
  if (r.count && *r.count < 1) return base::Fail(Bad("count must be 1 or more"));
  if (r.rate && !(*r.rate >= 0 && *r.rate <= 1)) return base::Fail(Bad("rate must be 0 to 1"));
  return r;
}

void WriteFaultRule(json::Writer& w, const FaultRule& r) {
  w.BeginObject().Key("id").String(r.id).Key("method").String(r.method).Key("path").String(r.path);
  if (r.status != 0) w.Key("answer").Int(r.status);
  if (r.cut != Cut::None) w.Key("answer").String(r.cut == Cut::Drop ? "drop" : "reset");
  if (r.status == 429) w.Key("retry_after").Int(r.retry_after_s);
  w.Key("delay_ms").Int(r.delay_ms);
  if (r.count) w.Key("count").Int(*r.count);
  if (r.rate) w.Key("rate").Float(*r.rate);
  w.EndObject();
}

// The constant keeps the draws of --fail-rate what they were before there were rules.
Faults::Faults(uint64_t seed) : rng_(seed ^ 0xbb67ae8584caa73bULL) {}

FaultRule Faults::Add(FaultRule r) {
  std::lock_guard<std::mutex> lock(mu_);
  r.id = "f-" + std::to_string(next_id_++);
  rules_.push_back(r);
  return r;
}

std::vector<FaultRule> Faults::List() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rules_;
}

void Faults::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.clear();
}

bool Faults::Remove(std::string_view id) {
  std::lock_guard<std::mutex> lock(mu_);
  return std::erase_if(rules_, [&](const FaultRule& r) { return r.id == id; }) > 0;
}

std::optional<Fault> Faults::Take(std::string_view method, std::string_view path) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    FaultRule& r = *it;
    // GET takes HEAD too, as the routes do.
    if (r.method != "*" && r.method != method && !(r.method == "GET" && method == "HEAD")) continue;
    if (!MatchFaultPath(r.path, path)) continue;
    if (r.rate && !rng_.Chance(*r.rate)) continue;
    Fault f{r.id, r.status, r.cut, r.retry_after_s, r.delay_ms};
    if (r.count && --*r.count == 0) rules_.erase(it);
    return f;
  }
  Fault standing;
  standing.delay_ms = trouble_.latency_ms;
  if (const double rate = trouble_.fail_rate; rate > 0 && rng_.Chance(rate)) {
    standing.rule = kFailRateFault;
    standing.status = 503;
  }
  if (!standing.Answers() && standing.delay_ms == 0) return std::nullopt;
  return standing;
}

}  // namespace quaylock::sandbox
