#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 for tests: it answers each request with the next
// reply of its script (or a responder function, or the default reply), and records what it
// received. Written on plain sockets so that a reply can be anything a faulty server might
// send: a dropped connection, a body cut short, an HTTP/1.0 status line, a delay.
//
//   ScriptedServer server;
//   server.Enqueue(Reply::JSON(503, R"({"message":"busy"})"));
//   server.Enqueue(Reply::JSON(200, R"({"ok":true})"));
//   ... send to server.url() + "/api/..." ...
//   EXPECT_EQ(server.requests().size(), 2u);

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/net.h"

namespace testing_support {

// One answer of the script.
struct Reply {
  int status = 200;
  std::string reason;               // empty: the usual phrase for `status`
  std::string proto = "HTTP/1.1";   // "HTTP/1.0" closes the connection after the answer
  std::string content_type = "application/json";  // empty: no Content-Type header
  std::vector<std::pair<std::string, std::string>> headers;  // more headers, as written
  std::string body;
  bool gzip = false;                // send the body gzip-compressed with Content-Encoding
  std::chrono::milliseconds delay{0};  // wait before answering
  std::chrono::milliseconds body_delay{0};  // wait between the header block and the body

  enum class Fault {
    None,
    Drop,     // close the connection without answering
    CutBody,  // announce the whole body, send `cut_after` bytes of it, then close
  };
  Fault fault = Fault::None;
  size_t cut_after = 0;

  static Reply JSON(int status, std::string body);
  static Reply Text(int status, std::string body);  // text/plain
  static Reply Redirect(int status, std::string location);
  static Reply Drop();
  static Reply CutBody(int status, std::string body, size_t cut_after);
};

// What the server received.
struct RecordedRequest {
  std::string method;
  std::string target;   // as on the request line: path and query, or an absolute URL
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // names as received, in order
  std::string body;
  int connection = 0;   // which connection it came on: 1 for the first one accepted, ...

  // The first value of the header `name` (any letter case), or "" when absent.
  std::string Header(const std::string& name) const;
  // How many times the header `name` (any letter case) came.
  size_t HeaderCount(const std::string& name) const;
  // Whether a header with exactly this spelling of its name came.
  bool HasHeaderSpelled(const std::string& exact_name) const;
};

class ScriptedServer {
 public:
  // Starts listening on 127.0.0.1 (or `at`) at once; the destructor stops the server.
  explicit ScriptedServer(const ListenAt& at = {});
  ~ScriptedServer();

  // Adds a reply to the end of the script.
  void Enqueue(Reply reply);
  // The reply when the script is empty; 200 with "{}" unless set.
  void SetDefault(Reply reply);
  // Computes the reply from the request when the script is empty (before the default).
  void SetResponder(std::function<Reply(const RecordedRequest&)> responder);

  int port() const;
  // "http://<address>:<port>"
  std::string url() const;
  // Everything received so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  // Connections accepted so far, whether or not a request came on them.
  int connection_count() const;
  // Waits until `done(requests())` holds or `timeout` passes; whether it held.
  bool WaitUntil(const std::function<bool(const std::vector<RecordedRequest>&)>& done,
                 std::chrono::milliseconds timeout);
  // Stops accepting and closes every connection (also done by the destructor).
  void Stop();

 private:
  void Serve(Conn& conn);
  Reply Next(const RecordedRequest& req);

  mutable std::mutex mu_;
  std::condition_variable arrived_;
  std::string address_;
  std::deque<Reply> script_;
  Reply default_reply_;
  std::function<Reply(const RecordedRequest&)> responder_;
  std::vector<RecordedRequest> requests_;
  int connections_ = 0;
  std::unique_ptr<LoopbackListener> listener_;
};

// `data` compressed as a gzip member (for tests that build their own answers).
std::string Gzip(const std::string& data);

// The usual reason phrase for an HTTP status code ("Not Found"), "" when unknown.
std::string ReasonPhrase(int status);

}  // namespace testing_support
