#include "commands/operation.h"

#include "base/percent.h"
#include "commands/root.h"

namespace quaylock::commands {
namespace {

// Writes re-indented output as IndentTo hands it over: each full piece straight from the
// re-indenter's own buffer, the short last one together with the closing line break, so a
// small answer is still one write. Collecting the output in a second buffer first would
// cost more in first-touch page faults (a megabyte is 256 of them) than the writes it saves.
// The first write error stops further writes and is kept for the caller.
class OutputSink final : public json::Sink {
 public:
  static constexpr size_t kPieceBytes = 64 << 10;

  explicit OutputSink(base::Output& out) : out_(out) {}

  void Append(std::string_view piece) override {
    if (!result_) return;
    if (piece.size() < kPieceBytes) {
      tail_.append(piece);
      return;
    }
    if (!tail_.empty()) {  // keeps the order should a short piece ever come first
      result_ = out_.Write(tail_);
      tail_.clear();
      if (!result_) return;
    }
    result_ = out_.Write(piece);
  }

  base::Result<> Finish() {
    if (!result_) return result_;
    tail_.push_back('\n');
    return out_.Write(tail_);
  }

 private:
  base::Output& out_;
  std::string tail_;
  base::Result<> result_;
};

}  // namespace

std::string PathSegment(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  base::AppendPathSegmentEscaped(out, id);
  return out;
}

base::Result<> PrintResponse(const RunContext& ctx, const client::RawMessage& response,
                             std::string_view formatFailure) {
  if (response.empty()) {
    return base::FailWrap(formatFailure, base::Error("unexpected end of JSON input"));
  }
  OutputSink sink(ctx.Out());
  json::IndentTo(response.value, sink, OutputSink::kPieceBytes);
  return sink.Finish();
}

base::Result<std::unique_ptr<client::Client>> NewClientFromConfig(const config::Config& cfg,
                                                                  std::string_view version,
                                                                  std::string_view commit,
                                                                  bool trace, bool dump,
                                                                  client::Services services) {
  client::Settings settings;
  settings.Timeout = client::kDefaultTimeout;
  settings.MaxRetries = client::kDefaultMaxRetries;
  settings.BaseURL = cfg.APIURL;
  settings.APIKey = cfg.APIKey;
  settings.WebhookURL = cfg.WebhookURL;
  settings.Trace = trace;
  settings.Dump = dump;
  settings.UserAgent = "quaylock " + std::string(version) + "/" + std::string(commit);
  return client::NewClient(std::move(settings), std::move(services));
}

base::Result<std::unique_ptr<client::Client>> ClientFor(const RunContext& ctx) {
  auto c = GetClientFromCommand(ctx);
  if (!c) return base::FailWrap("failed to create client", std::move(c).error());
  return c;
}

void WriteOptional(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  if (v) w.Key(key).String(*v);
}
void WriteOptional(json::Writer& w, std::string_view key, const std::optional<int64_t>& v) {
  if (v) w.Key(key).Int(*v);
}
void WriteOptional(json::Writer& w, std::string_view key, const std::optional<double>& v) {
  if (v) w.Key(key).Float(*v);
}
void WriteOptional(json::Writer& w, std::string_view key, const std::optional<bool>& v) {
  if (v) w.Key(key).Bool(*v);
}

}  // namespace quaylock::commands
