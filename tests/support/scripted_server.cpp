#include "support/scripted_server.h"

#include <sys/socket.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "base/ascii.h"

namespace testing_support {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Parses a request head into `req`; false when it is not HTTP.
bool ParseHead(const std::string& head, RecordedRequest& req) {
  std::string_view rest = head;
  size_t eol = rest.find("\r\n");
  std::string_view line = rest.substr(0, eol);
  rest.remove_prefix(eol + 2);
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  req.method.assign(line.substr(0, sp1));
  req.target.assign(line.substr(sp1 + 1, sp2 - sp1 - 1));
  req.version.assign(line.substr(sp2 + 1));
  while (!rest.empty()) {
    eol = rest.find("\r\n");
    line = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 2);
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    req.headers.emplace_back(std::string(line.substr(0, colon)),
                             std::string(Trim(line.substr(colon + 1))));
  }
  return true;
}

// Reads a chunked body from `conn` (with `buf` holding what came after the head).
bool ReadChunked(Conn& conn, std::string& buf, std::string& body) {
  for (;;) {
    size_t eol;
    while ((eol = buf.find("\r\n")) == std::string::npos) {
      if (!conn.ReadSome(buf)) return false;
    }
    size_t size = std::strtoul(buf.substr(0, eol).c_str(), nullptr, 16);
    buf.erase(0, eol + 2);
    if (size == 0) {
      // Trailers, then the empty line.
      while ((eol = buf.find("\r\n")) != 0) {
        if (eol == std::string::npos) {
          if (!conn.ReadSome(buf)) return false;
          continue;
        }
        buf.erase(0, eol + 2);
      }
      buf.erase(0, 2);
      return true;
    }
    if (!conn.Fill(buf, size + 2)) return false;
    body.append(buf, 0, size);
    buf.erase(0, size + 2);
  }
}

}  // namespace

std::string ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string Gzip(const std::string& data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(zs.total_out);
  return out;
}

Reply Reply::JSON(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::Text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

Reply Reply::Redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.content_type.clear();
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Reply Reply::Drop() {
  Reply r;
  r.fault = Fault::Drop;
  return r;
}

Reply Reply::CutBody(int status, std::string body, size_t cut_after) {
  Reply r = JSON(status, std::move(body));
  r.fault = Fault::CutBody;
  r.cut_after = cut_after;
  return r;
}

std::string RecordedRequest::Header(const std::string& name) const {
  std::string want = base::LowerASCII(name);
  for (const auto& [k, v] : headers) {
    if (base::LowerASCII(k) == want) return v;
  }
  return "";
}

size_t RecordedRequest::HeaderCount(const std::string& name) const {
  std::string want = base::LowerASCII(name);
  size_t n = 0;
  for (const auto& [k, v] : headers) {
    if (base::LowerASCII(k) == want) ++n;
  }
  return n;
}

bool RecordedRequest::HasHeaderSpelled(const std::string& exact_name) const {
  for (const auto& [k, v] : headers) {
    if (k == exact_name) return true;
  }
  return false;
}

ScriptedServer::ScriptedServer(const ListenAt& at) : address_(at.address) {
  default_reply_ = Reply::JSON(200, "{}");
  listener_ = std::make_unique<LoopbackListener>([this](Conn& conn) { Serve(conn); }, at);
}

ScriptedServer::~ScriptedServer() { Stop(); }

void ScriptedServer::Stop() { listener_->Stop(); }

void ScriptedServer::Enqueue(Reply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  script_.push_back(std::move(reply));
}

void ScriptedServer::SetDefault(Reply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  default_reply_ = std::move(reply);
}

void ScriptedServer::SetResponder(std::function<Reply(const RecordedRequest&)> responder) {
  std::lock_guard<std::mutex> lock(mu_);
  responder_ = std::move(responder);
}

int ScriptedServer::port() const { return listener_->port(); }

std::string ScriptedServer::url() const { return "http://" + address_ + ":" + std::to_string(port()); }

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

size_t ScriptedServer::request_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.size();
}

int ScriptedServer::connection_count() const { return listener_->accepted(); }

bool ScriptedServer::WaitUntil(const std::function<bool(const std::vector<RecordedRequest>&)>& done,
                               std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return arrived_.wait_for(lock, timeout, [&] { return done(requests_); });
}

Reply ScriptedServer::Next(const RecordedRequest& req) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back(req);
  arrived_.notify_all();
  if (!script_.empty()) {
    Reply r = std::move(script_.front());
    script_.pop_front();
    return r;
  }
  if (responder_) return responder_(req);
  return default_reply_;
}

void ScriptedServer::Serve(Conn& conn) {
  int connection;
  {
    std::lock_guard<std::mutex> lock(mu_);
    connection = ++connections_;
  }
  std::string buf;
  for (;;) {
    auto head = conn.ReadHead(buf);
    if (!head) return;
    RecordedRequest req;
    req.connection = connection;
    if (!ParseHead(*head, req)) return;
    std::string length = req.Header("Content-Length");
    if (base::LowerASCII(req.Header("Transfer-Encoding")).find("chunked") != std::string::npos) {
      if (!ReadChunked(conn, buf, req.body)) return;
    } else if (!length.empty()) {
      size_t n = std::strtoul(length.c_str(), nullptr, 10);
      if (!conn.Fill(buf, n)) return;
      req.body = buf.substr(0, n);
      buf.erase(0, n);
    }
    bool close = base::LowerASCII(req.Header("Connection")) == "close" || req.version == "HTTP/1.0";

    Reply reply = Next(req);
    if (reply.delay.count() > 0 && !conn.Wait(reply.delay)) return;
    if (reply.fault == Reply::Fault::Drop) {
      ::shutdown(conn.fd(), SHUT_RDWR);
      return;
    }
    std::string body = reply.gzip ? Gzip(reply.body) : reply.body;
    std::string reason = reply.reason.empty() ? ReasonPhrase(reply.status) : reply.reason;
    std::string out = reply.proto + " " + std::to_string(reply.status) + " " + reason + "\r\n";
    if (!reply.content_type.empty()) out += "Content-Type: " + reply.content_type + "\r\n";
    if (reply.gzip) out += "Content-Encoding: gzip\r\n";
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (reply.proto == "HTTP/1.0") close = true;
    if (close || reply.fault == Reply::Fault::CutBody) out += "Connection: close\r\n";
    out += "\r\n";
    if (reply.fault == Reply::Fault::CutBody) {
      out += body.substr(0, std::min(reply.cut_after, body.size()));
      conn.WriteAll(out);
      ::shutdown(conn.fd(), SHUT_RDWR);
      return;
    }
    if (reply.body_delay.count() > 0) {
      if (!conn.WriteAll(out) || !conn.Wait(reply.body_delay)) return;
      out.clear();
    }
    out += body;
    if (!conn.WriteAll(out) || close) return;
  }
}

}  // namespace testing_support
