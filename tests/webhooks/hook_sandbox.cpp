#include "webhooks/hook_sandbox.h"

#include <httplib.h>

#include "base/api_path.h"

namespace webhook_tests {
namespace {

const std::string kReservations = std::string(base::kAPIPrefix) + "/reservations";

Answer From(const httplib::Result& res) {
  Answer a;
  if (!res) return a;
  a.status = res->status;
  a.body = res->body;
  if (auto v = json::Parse(res->body)) a.json = std::move(*v);
  return a;
}

std::vector<std::string> WithSecret(std::vector<std::string> args, bool with_secret) {
  if (with_secret) {
    args.insert(args.begin(), {"--webhook-secret", std::string(kSecret)});
  }
  return args;
}

}  // namespace

std::string Text(const json::Value& v, std::string_view path) {
  const json::Value* at = &v;
  while (at != nullptr) {
    const size_t dot = path.find('.');
    at = at->Find(path.substr(0, dot));
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return at != nullptr ? at->text : "";
}

Answer SandboxApi::Get(const std::string& path) const {
  httplib::Client cli("127.0.0.1", port_);
  cli.set_read_timeout(90);
  return From(cli.Get(path, {{"X-API-Key", key_}}));
}

Answer SandboxApi::Post(const std::string& path, const std::string& body) const {
  httplib::Client cli("127.0.0.1", port_);
  cli.set_read_timeout(90);
  return From(cli.Post(path, {{"X-API-Key", key_}}, body, "application/json"));
}

Answer SandboxApi::Delete(const std::string& path) const {
  httplib::Client cli("127.0.0.1", port_);
  return From(cli.Delete(path, {{"X-API-Key", key_}}));
}

Answer SandboxApi::Create(const std::string& order, const std::string& webhook_url,
                          const std::string& machine, const std::string& extra) const {
  std::string body = R"({"machine_id":")" + machine + R"(","platform_order_id":")" + order +
                     R"(","packaging":{"width":100,"height":80,"depth":60,"weight":700})";
  if (!webhook_url.empty()) {
    std::string quoted;
    json::AppendQuoted(quoted, webhook_url);
    body += R"(,"webhook_url":)" + quoted;
  }
  if (!extra.empty()) body += "," + extra;
  return Post(kReservations, body + "}");
}

Answer SandboxApi::Reservation(const std::string& id) const { return Get(kReservations + "/" + id); }

Answer SandboxApi::Act(const std::string& id, const std::string& action, const std::string& body) const {
  return Post(kReservations + "/" + id + "/" + action, body);
}

Answer SandboxApi::Keypad(const std::string& machine, const std::string& code) const {
  return Post("/_sandbox/machines/" + machine + "/keypad", R"({"code":")" + code + R"("})");
}

Answer SandboxApi::Advance(long seconds) const {
  return Post("/_sandbox/clock", R"({"advance_seconds":)" + std::to_string(seconds) + "}");
}

std::vector<json::Value> SandboxApi::Deliveries(const std::string& query) const {
  Answer a = Get("/_sandbox/webhooks" + (query.empty() ? "" : "?" + query));
  const json::Value* list = a.json.Find("deliveries");
  return list != nullptr ? list->items : std::vector<json::Value>{};
}

HookSandbox::HookSandbox(std::vector<std::string> args, bool with_secret)
    : process_(std::make_unique<testing_support::SandboxProcess>(WithSecret(std::move(args), with_secret))),
      api_(process_->port(), process_->api_key()) {}

}  // namespace webhook_tests
