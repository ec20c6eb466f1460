#pragma once

// Headless Chromium driven over its DevTools protocol: one page, JavaScript evaluated in it,
// screenshots, and every script error the page reports. The protocol runs over a WebSocket
// that this file speaks itself (text frames only, which is all the protocol uses).

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/child_process.h"

namespace testing_support {

class Browser {
 public:
  // Starts Chromium with a fresh profile and opens one blank page; throws when it cannot.
  // `extra_args` go to Chromium too (a --host-resolver-rules for names of the test's own).
  explicit Browser(const std::vector<std::string>& extra_args = {});
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Sets the page's viewport; `mobile` also makes it a touch device.
  void Resize(int width, int height, bool mobile);
  // Loads `url` and waits for its load event.
  void Open(const std::string& url);
  // The value of a JavaScript expression (promises are awaited); throws on a script error.
  json::Value Eval(const std::string& expression);
  // Evaluates `expression` until it is true or `timeout` passes; whether it became true.
  bool WaitFor(const std::string& expression,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // A PNG of the viewport.
  std::string Screenshot();
  // Uncaught exceptions, console.error calls and errors the browser logged for the page.
  const std::vector<std::string>& Errors();

 private:
  // Sends one command and returns its result, recording the events that arrive meanwhile.
  json::Value Call(const std::string& method, const std::string& params_json, bool in_page = true);
  void SendFrame(const std::string& text);
  // The next text message, or throws after `timeout`.
  std::string ReadMessage(std::chrono::milliseconds timeout);
  void Record(const json::Value& event);
  void Drain();

  std::unique_ptr<ChildProcess> child_;
  int fd_ = -1;
  std::string buf_;
  std::string session_;
  int next_id_ = 1;
  bool loaded_ = false;
  std::vector<std::string> errors_;
};

// What a PNG image shows, enough to tell a page from a blank one.
struct PngSummary {
  int width = 0, height = 0;
  size_t colours = 0;           // distinct colours
  double dominant_share = 1;    // share of pixels in the most common colour
};

// The summary of an 8-bit RGB or RGBA PNG; throws on anything else.
PngSummary SummarisePng(const std::string& png);

// Member `key` of object `v`, or an empty value.
const json::Value& Member(const json::Value& v, std::string_view key);

}  // namespace testing_support
