#include "support/browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "support/net.h"
#include "support/process.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Quoted(std::string_view s) {
  std::string out;
  json::AppendQuoted(out, s);
  return out;
}

// Each character adds six bits to acc, and a byte leaves as soon as eight are waiting. For "TW"
// (19, 22) acc is 19 * 64 + 22 = 1238 with 12 bits; shifting out the low 4 gives 77, 'M', and
// those 4 bits wait for the next character. Bits left over at the end are dropped.
std::string Base64Decode(std::string_view in) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    const size_t v = kAlphabet.find(c);
    if (v == std::string::npos) continue;  // padding
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// The caller makes sure that four bytes exist from `at`. Going through uint8_t keeps bytes of 0x80
// and above from being sign-extended over the higher ones.
uint32_t BigEndian32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

}  // namespace

const json::Value& Member(const json::Value& v, std::string_view key) {
  // Static, so the reference returned for a missing key stays valid. Lookups can thus be nested
  // without a check at each level: a key missing half-way simply gives an empty value at the end.
  static const json::Value kNone;
  const json::Value* m = v.Find(key);
  return m ? *m : kNone;
}

Browser::Browser(const std::vector<std::string>& extra_args) {
  const std::string chromium = FindProgram("chromium");
  if (chromium.empty()) throw std::runtime_error("chromium is not installed (scripts/deps installs it)");
  const std::string profile = MakeTempDir();
  // Without the networking switches Chromium phones home, and those connections are refused
  // here; the sandbox switch is needed when running as root.
  std::vector<std::string> args{chromium, "--headless", "--no-sandbox", "--disable-gpu",
                                "--disable-quic", "--no-first-run",
                                "--disable-background-networking", "--disable-component-update",
                                "--disable-sync", "--disable-dev-shm-usage",
                                "--user-data-dir=" + profile, "--remote-debugging-port=0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  args.push_back("about:blank");
  const std::string log = profile + "/chromium.log";
  child_ = std::make_unique<ChildProcess>(args, OutputTo(log));

  // Chromium writes the port it chose, then the browser's WebSocket path, into the profile.
  int port = 0;
  std::string path;
  for (auto until = Clock::now() + 60s; Clock::now() < until && port == 0;) {
    std::ifstream f(profile + "/DevToolsActivePort");
    if (!(f >> port >> path)) port = 0;
    if (port == 0) std::this_thread::sleep_for(50ms);
  }
  if (port == 0) {
    std::ifstream f(log);
    std::stringstream text;
    text << f.rdbuf();
    throw std::runtime_error("chromium did not open its DevTools port:\n" + text.str());
  }
  fd_ = ConnectLoopback(port);
  if (fd_ < 0) throw std::runtime_error("cannot connect to chromium's DevTools port");
  const std::string handshake = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: cXVheWxvY2stY29uc29sZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
  if (::write(fd_, handshake.data(), handshake.size()) != static_cast<ssize_t>(handshake.size())) {
    throw std::runtime_error("cannot send the WebSocket handshake");
  }
  for (auto until = Clock::now() + 10s; buf_.find("\r\n\r\n") == std::string::npos;) {
    pollfd p{fd_, POLLIN, 0};
    char chunk[4096];
    ssize_t n = 0;
    if (Clock::now() > until || ::poll(&p, 1, 1000) < 0 || (p.revents && (n = ::read(fd_, chunk, sizeof chunk)) <= 0)) {
      throw std::runtime_error("no WebSocket handshake answer from chromium");
    }
    buf_.append(chunk, static_cast<size_t>(n));
  }
  if (!buf_.starts_with("HTTP/1.1 101")) throw std::runtime_error("WebSocket refused: " + buf_);
  buf_.erase(0, buf_.find("\r\n\r\n") + 4);

  // One page of our own, its commands sent over this connection with its session id.
  const json::Value target = Call("Target.createTarget", R"({"url":"about:blank"})", false);
  const json::Value attached = Call(
      "Target.attachToTarget",
      R"({"targetId":)" + Quoted(Member(target, "targetId").text) + R"(,"flatten":true})", false);
  session_ = Member(attached, "sessionId").text;
  Call("Page.enable", "{}");
  Call("Runtime.enable", "{}");
  Call("Log.enable", "{}");
}

Browser::~Browser() {
  try {
    // Call throws when the browser has already gone, and an exception leaving a destructor would
    // end the test program, hence the catch.
    if (fd_ >= 0) Call("Browser.close", "{}", false);
  } catch (const std::exception&) {
    // Closing the connection or the signal below ends it as well.
  }
  if (fd_ >= 0) ::close(fd_);
  // Browser.close ends it; the destructor of child_ kills it only if it does not.
  if (child_ && !child_->WaitFor(10s)) child_->Signal(SIGKILL);
}

void Browser::SendFrame(const std::string& text) {
  std::string frame;
  frame += static_cast<char>(0x81);  // final text frame
  // The length takes the shortest of three forms: 7 bits, or the marker 126 and 16 bits, or the
  // marker 127 and 64 bits, high byte first. A text of 300 bytes starts 0x81 0xFE 0x01 0x2C, where
  // 0xFE is the mask bit plus 126.
  const uint64_t n = text.size();
  if (n < 126) {
    frame += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xff);
  }
  // Clients must mask what they send; the key needs no secrecy here.
  static std::mt19937 rng(std::random_device{}());
  const uint32_t key = rng();
  const char mask[4] = {char(key >> 24), char(key >> 16), char(key >> 8), char(key)};
  frame.append(mask, 4);
  // The four mask bytes repeat over the text; the receiver applies the same XOR to get it back.
  for (size_t i = 0; i < n; ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
  // write may take only part of a large frame, so it goes on from where the last one stopped.
  for (size_t sent = 0; sent < frame.size();) {
    const ssize_t w = ::write(fd_, frame.data() + sent, frame.size() - sent);
    if (w <= 0) throw std::runtime_error("cannot write to chromium");
    sent += static_cast<size_t>(w);
  }
}

// Puts one message together from as many frames as it was split into. The deadline is fixed once
// at the start, so the timeout covers the whole message and does not start again with each read.
std::string Browser::ReadMessage(std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  // Makes sure buf_ holds at least n bytes. A read may bring more than that; the surplus stays in
  // buf_ for the next frame or the next call.
  auto need = [&](size_t n) {
    while (buf_.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() < 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        throw std::runtime_error("timed out waiting for chromium");
      }
      char chunk[65536];
      const ssize_t r = ::read(fd_, chunk, sizeof chunk);
      if (r <= 0) throw std::runtime_error("chromium closed the connection");
      buf_.append(chunk, static_cast<size_t>(r));
    }
  };
  std::string message;
  for (;;) {
    need(2);
    const int opcode = buf_[0] & 0x0f;
    const bool fin = (buf_[0] & 0x80) != 0;
    // The length's low seven bits; 126 and 127 are markers for a longer field. The bytes 0x7E 0x01
    // 0x2C give n = 300 and a payload starting at offset 4. No mask is looked for, since servers
    // send their frames unmasked.
    uint64_t n = buf_[1] & 0x7f;
    size_t head = 2;
    if (n == 126) {
      need(4);
      n = (uint64_t(uint8_t(buf_[2])) << 8) | uint8_t(buf_[3]);
      head = 4;
    } else if (n == 127) {
      need(10);
      n = 0;
      for (int i = 2; i < 10; ++i) n = (n << 8) | uint8_t(buf_[i]);
      head = 10;
    }
    need(head + n);
    std::string payload = buf_.substr(head, n);
    // Removes exactly this frame, so that buf_ begins at a frame header again.
    buf_.erase(0, head + n);
    if (opcode == 0x8) throw std::runtime_error("chromium closed the WebSocket");
    // Control frames may come between the fragments of a message; skipping them here keeps what
    // `message` has gathered so far.
    if (opcode == 0x9 || opcode == 0xA) continue;  // the browser does not ping its clients
    message += payload;
    if (fin) return message;
  }
}

// Sorts one incoming message by its method; those that match no branch are ignored. The prefix of
// each entry in errors_ tells which kind of event it came from.
void Browser::Record(const json::Value& event) {
  const std::string& method = Member(event, "method").text;
  const json::Value& params = Member(event, "params");
  if (method == "Page.loadEventFired") {
    loaded_ = true;
  } else if (method == "Runtime.exceptionThrown") {
    const json::Value& details = Member(params, "exceptionDetails");
    const std::string& description = Member(Member(details, "exception"), "description").text;
    // The description is preferred; the text of the details stands in when the thrown thing has
    // none.
    errors_.push_back("exception: " + (description.empty() ? Member(details, "text").text : description));
  } else if (method == "Runtime.consoleAPICalled" &&
             (Member(params, "type").text == "error" || Member(params, "type").text == "assert")) {
    std::string text = "console.error:";
    for (const json::Value& a : Member(params, "args").items) {
      const json::Value& value = Member(a, "value");
      // Arguments without a text value, such as objects, are shown by their description.
      // console.error("bad") is recorded as "console.error: bad".
      text += " " + (value.text.empty() ? Member(a, "description").text : value.text);
    }
    errors_.push_back(text);
  } else if (method == "Log.entryAdded") {
    const json::Value& entry = Member(params, "entry");
    if (Member(entry, "level").text == "error") {
      errors_.push_back("log: " + Member(entry, "text").text + " " + Member(entry, "url").text);
    }
  }
}

// params_json goes into the message as it is, so it must be a complete JSON object with its
// strings already quoted by the caller.
json::Value Browser::Call(const std::string& method, const std::string& params_json, bool in_page) {
  const int id = next_id_++;
  std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":" + Quoted(method) +
                        ",\"params\":" + params_json;
  if (in_page) message += ",\"sessionId\":" + Quoted(session_);
  SendFrame(message + "}");
  for (;;) {
    // The 60 seconds apply to each message, not to the whole call, so a steady flow of events
    // keeps it waiting.
    auto parsed = json::Parse(ReadMessage(60s));
    if (!parsed) throw std::runtime_error("chromium sent bad JSON: " + parsed.error().message());
    const json::Value& id_value = Member(*parsed, "id");
    // Numbers are compared by their text. Events carry no id and so fall through to Record.
    if (id_value.kind == json::Kind::Number && id_value.text == std::to_string(id)) {
      const json::Value& error = Member(*parsed, "error");
      if (error.kind != json::Kind::Null) {
        throw std::runtime_error(method + " failed: " + Member(error, "message").text);
      }
      // Returned by value, because `parsed` ends with this iteration.
      return Member(*parsed, "result");
    }
    Record(*parsed);
  }
}

void Browser::Drain() {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    // buf_ is checked first, since a whole frame may be waiting there while the socket has nothing
    // new. The poll does not wait. Once a message has begun, ReadMessage allows five seconds for
    // the rest; a closed connection also counts as readable and makes it throw.
    if (buf_.empty() && ::poll(&p, 1, 0) <= 0) return;
    auto parsed = json::Parse(ReadMessage(5s));
    if (parsed) Record(*parsed);
  }
}

void Browser::Resize(int width, int height, bool mobile) {
  Call("Emulation.setDeviceMetricsOverride",
       "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
           ",\"deviceScaleFactor\":1,\"mobile\":" + (mobile ? "true" : "false") + "}");
}

void Browser::Open(const std::string& url) {
  // Cleared before the command is sent: the load event can arrive while Call still waits for the
  // reply, and clearing the flag afterwards would lose it.
  loaded_ = false;
  Call("Page.navigate", "{\"url\":" + Quoted(url) + "}");
  for (auto until = Clock::now() + 30s; !loaded_;) {
    if (Clock::now() > until) throw std::runtime_error("page did not load: " + url);
    auto parsed = json::Parse(ReadMessage(30s));
    if (parsed) Record(*parsed);
  }
}

json::Value Browser::Eval(const std::string& expression) {
  const json::Value r = Call("Runtime.evaluate", "{\"expression\":" + Quoted(expression) +
                                                     ",\"returnByValue\":true,\"awaitPromise\":true}");
  const json::Value& details = Member(r, "exceptionDetails");
  // An exception in the script still comes as a successful reply with exceptionDetails in it, so
  // Call does not throw for it. An expression without a value, such as undefined, gives an empty
  // value below.
  if (details.kind != json::Kind::Null) {
    throw std::runtime_error("script error in " + expression + ": " +
                             Member(Member(details, "exception"), "description").text);
  }
  return Member(Member(r, "result"), "value");
}

bool Browser::WaitFor(const std::string& expression, std::chrono::milliseconds timeout) {
  for (auto until = Clock::now() + timeout;;) {
    // The double negation turns any truthy result, such as an element, into a real boolean, and
    // the parentheses keep an expression like `a || b` whole. It is evaluated at least once, even
    // with a timeout of zero, and a script error is thrown instead of being retried.
    if (Eval("!!(" + expression + ")").boolean) return true;
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(100ms);
  }
}

std::string Browser::Screenshot() {
  // The reply is a temporary that lives until the end of this statement, so the reference into it
  // is still valid while it is decoded.
  return Base64Decode(Member(Call("Page.captureScreenshot", R"({"format":"png"})"), "data").text);
}

const std::vector<std::string>& Browser::Errors() {
  // Events that arrived since the last command are still unread, so they are taken in first. The
  // list grows over the browser's whole life and is not emptied between pages.
  Drain();
  return errors_;
}

PngSummary SummarisePng(const std::string& png) {
  // 33 bytes are the 8-byte signature and the whole IHDR chunk: 12 bytes of framing and 13 of
  // data.
  if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
    throw std::runtime_error("not a PNG");
  }
  PngSummary s;
  int channels = 0;
  std::string idat;
  // A chunk is a length, a type, the data and a checksum, 12 bytes besides the data. IHDR at 8
  // with 13 bytes of data puts the next chunk at 8 + 12 + 13 = 33. The checksums are not compared.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = BigEndian32(png, at);
    const std::string type = png.substr(at + 4, 4);
    if (type == "IHDR") {
      s.width = static_cast<int>(BigEndian32(png, at + 8));
      s.height = static_cast<int>(BigEndian32(png, at + 12));
      const int depth = png[at + 16], colour = png[at + 17], interlace = png[at + 20];
      if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0) {
        throw std::runtime_error("unsupported PNG form");
      }
      channels = colour == 6 ? 4 : 3;
    } else if (type == "IDAT") {
      // The IDAT chunks are pieces of one zlib stream, cut at arbitrary places, so they are joined
      // before inflating.
      idat += png.substr(at + 8, len);
    }
    at += 12 + len;
  }
  const size_t stride = static_cast<size_t>(s.width) * channels;
  // Each row has one filter byte before its pixels: a 100-pixel RGB row has a stride of 300 and
  // takes 301 bytes.
  std::string raw((stride + 1) * s.height, '\0');
  uLongf raw_len = raw.size();
  // channels is still 0 when no IHDR was found. The inflated size must match exactly, as the loops
  // below index raw by width and height alone.
  if (channels == 0 || uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_len,
                                  reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      raw_len != raw.size()) {
    throw std::runtime_error("cannot inflate the PNG");
  }
  // Undo the per-row filters in place (each row refers to the one above, already undone).
  std::unordered_map<uint32_t, size_t> counts;
  for (int y = 0; y < s.height; ++y) {
    uint8_t* row = reinterpret_cast<uint8_t*>(raw.data()) + y * (stride + 1);
    const uint8_t* up = y > 0 ? row - (stride + 1) + 1 : nullptr;
    const int filter = row[0];
    uint8_t* px = row + 1;
    for (size_t i = 0; i < stride; ++i) {
      // The same channel's byte in the pixel to the left (a), above (b) and above left (c);
      // outside the image they count as 0.
      const int a = i >= size_t(channels) ? px[i - channels] : 0;
      const int b = up ? up[i] : 0;
      const int c = up && i >= size_t(channels) ? up[i - channels] : 0;
      int add = 0;
      switch (filter) {
        case 1: add = a; break;
        case 2: add = b; break;
        case 3: add = (a + b) / 2; break;
        case 4: {
          // The Paeth predictor takes the neighbour closest to a + b - c, preferring a, then b, on
          // a tie. With a = 10, b = 20, c = 12, p is 18, the distances are 8, 2 and 6, and b is
          // added.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: break;
      }
      // The sum wraps at 256, as the filters require: 250 + 10 becomes 4.
      px[i] = static_cast<uint8_t>(px[i] + add);
    }
    for (size_t x = 0; x < stride; x += channels) {
      // The key packs red, green and blue, so (255, 128, 0) is 0xff8000. Alpha is left out: pixels
      // differing only in it count as one colour.
      ++counts[(uint32_t(px[x]) << 16) | (uint32_t(px[x + 1]) << 8) | px[x + 2]];
    }
  }
  size_t most = 0;
  for (const auto& [colour, n] : counts) most = std::max(most, n);
  s.colours = counts.size();
  // An image without pixels counts as wholly one colour, which also avoids dividing by zero.
  s.dominant_share = s.width && s.height ? double(most) / (double(s.width) * s.height) : 1;
  return s;
}

}  // namespace testing_support
