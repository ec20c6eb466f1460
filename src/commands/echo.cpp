/*
 * Builds the echo command, which posts one message to the API and prints the message that comes
 * back. The factory binds --message to a string it shares with the run handler. The handler checks
 * that string, obtains a client, sends the request, decodes the answer into a struct and prints
 * fresh JSON built from it. A failing step ends the run with an error, so the answer is printed
 * only once everything before it has succeeded.
 */
#include "commands/operation.h"
#include "commands/root.h"

namespace quaylock::commands {
namespace {

struct EchoRequest final : client::Body {
  std::string Message;

  void WriteJSON(json::Writer& w) const override { w.BeginObject().Key("message").String(Message).EndObject(); }
};

// Only the echoed message survives decoding; the output is written anew from it.
struct EchoResponse {
  std::string Message;
};

}  // namespace

std::unique_ptr<cli::Command> newEchoCommand() {
  auto cmd = cli::NewCommand({
      .use = "echo",
      .short_desc = "Send an echo request to the API",
      .long_desc = "Send an echo request to the API server to test connectivity.\n"
      "\t\t\n"
      "The echo command sends a message to the /api/delivery/external/v1/echo endpoint\n"
      "and displays the JSON response.",
      .example = "  # Send an echo message\n"
      "  quaylock echo --message \"Hello, World!\"\n"
      "  \n"
      "  # With trace enabled\n"
      "  quaylock echo --message \"Test\" --trace\n"
      "  \n"
      "  # Export as curl command\n"
      "  quaylock echo --message \"Test\" --dump",
  });
  // The flag set gets a raw pointer to this string, so the handler's shared_ptr copy must keep it
  // alive after the factory returns.
  auto message = std::make_shared<std::string>();
  cmd->Flags().StringVar(message.get(), "message", "", "Message to echo (required)");
  cmd->MarkFlagRequired("message");
  cmd->run = [message](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    RunContext& ctx = ContextOf(c);
    // An empty value, as from --message "", stops here before a client is created.
    if (message->empty()) return base::Fail("message is required");
    auto client = QL_TRY(ClientFor(ctx));
    EchoRequest request;
    request.Message = *message;
    EchoResponse response;
    json::Fields fields("EchoResponse");
    fields.String("message", &response.Message);
    QL_TRY_WRAP(client->POST(std::string(kAPIPrefix) + "/echo", request, fields), "echo request failed");
    auto text = MarshalIndent([&response](json::Writer& w) {
      w.BeginObject().Key("message").String(response.Message).EndObject();
    });
    if (!text) return base::FailWrap("failed to marshal response", std::move(text).error());
    return ctx.Out().Write(*text + "\n");
  };
  return cmd;
}

}  // namespace quaylock::commands
