/*
 * Renders requests and answers as text for people to read and writes it to the given output. The
 * trace functions build a complete HTTP message first and write either that or the reason it could
 * not be built. The curl block and the failure report have no such error path and write what they
 * hold. Header lines all go through one pair of helpers, where request headers are masked and
 * answer headers are not. No state is kept between calls.
 */
#include "client/diagnostics.h"

#include <algorithm>

#include "base/quote.h"
#include "base/mask.h"

namespace quaylock::client {
namespace {

// Appends each value of `name` as <before>name: value<after>, an API key masked when `mask`.
void AppendHeaderValues(std::string& out, std::string_view name,
                        const std::vector<std::string>& values, std::string_view before,
                        std::string_view after, bool mask) {
  for (const auto& value : values) {
    out += before;
    out += name;
    out += ": ";
    // The comparison is exact, so masking relies on the map holding the name in the same spelling
    // as kAPIKeyHeader.
    if (mask && name == kAPIKeyHeader) {
      out += maskAPIKey(value);
    } else {
      out += value;  // appended as it is, not copied first
    }
    out += after;
  }
}

// The same for every header, in the map's order, leaving out the names in `skip`.
void AppendHeaderLines(std::string& out, const Headers& headers, std::string_view before,
                       std::string_view after, bool mask,
                       std::initializer_list<std::string_view> skip = {}) {
  for (const auto& [name, values] : headers) {
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    AppendHeaderValues(out, name, values, before, after, mask);
  }
}

// The methods for which a missing body is still announced as "Content-Length: 0".
bool SendsBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// "-X" is left out for GET, which is curl's default. A missing body and an empty one look the same
// here: neither gives a "-d".
std::string CurlLine(const Request& req) {
  const std::string_view body = req.body.value_or(std::string_view());
  std::string line = "curl";
  if (req.method != "GET") {
    line += " -X ";
    line += req.method;
  }
  AppendHeaderLines(line, req.header, " -H ", "", true);
  if (!body.empty()) {
    line += " -d ";
    line += body;
  }
  line += ' ';
  line += base::Quote(req.parsed.String());
  return line;
}

}  // namespace

std::string maskAPIKey(std::string_view key) { return base::maskString(key); }

base::Result<std::string> RenderRequest(const Request& req) {
  const URL& u = req.parsed;
  // Checked before anything is rendered, so a URL such as "localhost:8080/x", whose scheme reads
  // as "localhost", yields an error and no partial message.
  if (u.scheme != "http" && u.scheme != "https") {
    return base::Fail("unsupported protocol scheme " + base::Quote(u.scheme));
  }
  if (u.host.empty()) return base::Fail("no Host in request URL");

  std::string out = req.method;
  out += ' ';
  out += u.RequestURI();
  out += " HTTP/1.1\r\nHost: ";
  out += u.host;
  out += "\r\n";
  if (auto ua = req.header.find("User-Agent"); ua != req.header.end()) {
    AppendHeaderValues(out, ua->first, ua->second, "", "\r\n", true);
  }
  // A body that is set gets its length under any method, even when empty. Without one, POST, PUT
  // and PATCH get 0 and other methods get no line.
  if (req.body || SendsBody(req.method)) {
    out += "Content-Length: ";
    out += std::to_string(req.body ? req.body->size() : 0);
    out += "\r\n";
  }
  // These four are left out because User-Agent, Host and Content-Length are already written above
  // and Accept-Encoding follows with a fixed value; otherwise they could appear twice.
  AppendHeaderLines(out, req.header, "", "\r\n", true,
                    {"User-Agent", "Host", "Content-Length", "Accept-Encoding"});
  out += "Accept-Encoding: gzip\r\n\r\n";
  if (req.body) out += *req.body;
  return out;
}

base::Result<std::string> RenderResponse(const Response& resp) {
  // A body that could not be read makes the whole rendering fail, so a partial body is not shown
  // as if it were complete.
  if (resp.body_error) return base::Fail(*resp.body_error);
  std::string out = resp.proto;
  out += ' ';
  out += resp.status;
  out += "\r\n";
  // Masking is off for answers: an X-Api-Key header sent by a server is shown as received.
  AppendHeaderLines(out, resp.header, "", "\r\n", false);
  out += "\r\n";
  out += resp.body;
  return out;
}

void traceRequest(base::Output& out, const Request& req) {
  auto text = RenderRequest(req);
  if (!text) {
    (void)out.Write("Failed to dump request: " + text.error().message() + "\n");
    return;
  }
  (void)out.Write("=== HTTP Request ===\n" + *text + "\n");
}

void traceResponse(base::Output& out, const Response& resp) {
  auto text = RenderResponse(resp);
  if (!text) {
    (void)out.Write("Failed to dump response: " + text.error().message() + "\n");
    return;
  }
  (void)out.Write("=== HTTP Response ===\n" + *text + "\n");
}

void dumpCurlCommand(base::Output& out, const Request& req) {
  std::string block = "=== Curl Command ===\n";
  block += CurlLine(req);
  block += "\n\n";
  (void)out.Write(block);
}

void dumpFailureDetails(base::Output& out, const Request& req, const Response& resp) {
  const std::string_view requestBodyBytes = req.body.value_or(std::string_view());
  (void)out.Write("\n=== REQUEST FAILED - DUMPING DEBUG INFO ===\n");
  if (std::string id = GetHeader(req.header, "X-Request-ID"); !id.empty()) {
    (void)out.Write("X-Request-ID: " + id + "\n\n");
  }
  // This writes straight to `out`, so the heading and ID must be written before it and the rest
  // collected only afterwards, or the sections would change order.
  dumpCurlCommand(out, req);

  std::string text = "=== Request Details ===\n";
  text += req.method;
  text += ' ';
  text += req.parsed.String();
  text += ' ';
  text += req.proto;
  text += "\nHeaders:\n";
  AppendHeaderLines(text, req.header, "  ", "\n", true);
  // With no body, or an empty one, the "Body:" heading goes too; the answer's heading below is
  // written in either case.
  if (!requestBodyBytes.empty()) {
    text += "Body:\n";
    text += requestBodyBytes;
    text += '\n';
  }
  text += "\n=== Response Details ===\nStatus: ";
  text += resp.status;
  text += "\nHeaders:\n";
  AppendHeaderLines(text, resp.header, "  ", "\n", false);
  text += "Body:\n";
  text += resp.body;
  text += "\n=== END DEBUG INFO ===\n\n";
  (void)out.Write(text);
}

}  // namespace quaylock::client
