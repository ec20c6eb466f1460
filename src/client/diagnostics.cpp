#include "client/diagnostics.h"

#include "base/quote.h"
#include "config/config.h"

namespace quaylock::client {
namespace {

constexpr std::string_view kAPIKeyHeader = "X-Api-Key";

std::string_view Shown(std::string_view name, const std::string& value, std::string& masked) {
  if (name != kAPIKeyHeader) return value;
  masked = maskAPIKey(value);
  return masked;
}

bool SendsBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

std::string CurlLine(const Request& req, std::string_view body) {
  std::string line = "curl";
  if (req.method != "GET") {
    line += " -X ";
    line += req.method;
  }
  std::string masked;
  for (const auto& [name, values] : req.header) {
    for (const auto& value : values) {
      line += " -H ";
      line += name;
      line += ": ";
      line += Shown(name, value, masked);
    }
  }
  if (!body.empty()) {
    line += " -d ";
    line += body;
  }
  line += ' ';
  line += base::Quote(req.parsed.String());
  return line;
}

void WriteCurlBlock(base::Output& out, const Request& req, std::string_view body) {
  std::string block = "=== Curl Command ===\n";
  block += CurlLine(req, body);
  block += "\n\n";
  (void)out.Write(block);
}

}  // namespace

std::string maskAPIKey(std::string_view key) { return config::maskString(key); }

base::Result<std::string> RenderRequest(const Request& req) {
  const URL& u = req.parsed;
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
    for (const auto& value : ua->second) {
      out += "User-Agent: ";
      out += value;
      out += "\r\n";
    }
  }
  if (req.body || SendsBody(req.method)) {
    out += "Content-Length: ";
    out += std::to_string(req.body ? req.body->size() : 0);
    out += "\r\n";
  }
  std::string masked;
  for (const auto& [name, values] : req.header) {
    if (name == "User-Agent" || name == "Host" || name == "Content-Length" ||
        name == "Accept-Encoding") {
      continue;
    }
    for (const auto& value : values) {
      out += name;
      out += ": ";
      out += Shown(name, value, masked);
      out += "\r\n";
    }
  }
  out += "Accept-Encoding: gzip\r\n\r\n";
  if (req.body) out += *req.body;
  return out;
}

base::Result<std::string> RenderResponse(const Response& resp) {
  if (resp.body_error) return base::Fail(*resp.body_error);
  std::string out = resp.proto;
  out += ' ';
  out += resp.status;
  out += "\r\n";
  for (const auto& [name, values] : resp.header) {
    for (const auto& value : values) {
      out += name;
      out += ": ";
      out += value;
      out += "\r\n";
    }
  }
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
  WriteCurlBlock(out, req, req.body.value_or(std::string_view()));
}

void dumpCurlCommandForFailure(base::Output& out, const Request& req,
                               std::string_view requestBodyBytes) {
  WriteCurlBlock(out, req, requestBodyBytes);
}

void dumpFailureDetails(base::Output& out, const Request& req, const Response& resp,
                        std::string_view responseBody, std::string_view requestBodyBytes) {
  (void)out.Write("\n=== REQUEST FAILED - DUMPING DEBUG INFO ===\n");
  if (std::string id = GetHeader(req.header, "X-Request-ID"); !id.empty()) {
    (void)out.Write("X-Request-ID: " + id + "\n\n");
  }
  dumpCurlCommandForFailure(out, req, requestBodyBytes);

  std::string text = "=== Request Details ===\n";
  text += req.method;
  text += ' ';
  text += req.parsed.String();
  text += ' ';
  text += req.proto;
  text += "\nHeaders:\n";
  std::string masked;
  for (const auto& [name, values] : req.header) {
    for (const auto& value : values) {
      text += "  ";
      text += name;
      text += ": ";
      text += Shown(name, value, masked);
      text += '\n';
    }
  }
  if (!requestBodyBytes.empty()) {
    text += "Body:\n";
    text += requestBodyBytes;
    text += '\n';
  }
  text += "\n=== Response Details ===\nStatus: ";
  text += resp.status;
  text += "\nHeaders:\n";
  for (const auto& [name, values] : resp.header) {
    for (const auto& value : values) {
      text += "  ";
      text += name;
      text += ": ";
      text += value;
      text += '\n';
    }
  }
  text += "Body:\n";
  text += responseBody;
  text += "\n=== END DEBUG INFO ===\n\n";
  (void)out.Write(text);
}

}  // namespace quaylock::client
