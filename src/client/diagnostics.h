#pragma once

// What the client shows on standard error: request and response traces, the curl command
// line of an attempt and the report for an answer outside 2xx. None of these reads client
// state; each renders what it is handed and writes it to `out`, ignoring write errors.
// The value of the X-Api-Key header is masked everywhere.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/output.h"
#include "client/http.h"

namespace quaylock::client {

// The masked form of an API key: first and last 3 bytes of a key longer than 6 bytes with
// one "*" per byte between, else one "*" per byte.
std::string maskAPIKey(std::string_view key);

// The request as our transport writes it on an HTTP/1.1 connection (CRLF line endings, key
// masked), or why it cannot be sent.
base::Result<std::string> RenderRequest(const Request& req);

// The answer in HTTP/1.x message form: status line, canonical headers, empty line, body.
base::Result<std::string> RenderResponse(const Response& resp);

// "=== HTTP Request ===\n<rendering>\n", or "Failed to dump request: <error>\n".
void traceRequest(base::Output& out, const Request& req);

// "=== HTTP Response ===\n<rendering>\n", or "Failed to dump response: <error>\n".
void traceResponse(base::Output& out, const Response& resp);

// The curl block for `req`.
void dumpCurlCommand(base::Output& out, const Request& req);

// The debug report written for an answer outside 200 to 299: the request's body and the
// answer's body as they are held in `req` and `resp`.
void dumpFailureDetails(base::Output& out, const Request& req, const Response& resp);

}  // namespace quaylock::client
