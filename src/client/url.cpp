/*
 * Splits URL text into its parts, checks them, and builds text back from them. ParseURL cuts off
 * the fragment and hands the remainder to Parse, which takes the scheme, query, authority and path
 * off one shrinking view, so each step relies on the one before having removed its piece. The
 * parts are stored with their escapes undecoded, and escaping happens only when text is built.
 * ShouldEscape serves both directions: CheckEscapes uses it to refuse host characters,
 * AppendEscaped to decide what to escape. Parse fails with a bare reason, and ParseURL puts the
 * quoted URL in front.
 */
#include "client/url.h"

#include "base/percent.h"
#include "base/quote.h"
#include "base/hex.h"

namespace quaylock::client {
namespace {

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

enum class Part { Path, Host, Fragment };

// Whether byte `c` must be percent-escaped in `part`.
bool ShouldEscape(unsigned char c, Part part) {
  if (IsAlnum(c)) return false;
  if (part == Part::Host) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?':
    case '@':
      // In a path only '?' of this group must be escaped, since written raw it would start the
      // query.
      return part == Part::Path ? c == '?' : false;
    default:
      break;
  }
  if (part == Part::Fragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

// Checks the percent escapes of `s` (and, in a host, its characters).
base::Result<> CheckEscapes(std::string_view s, Part part) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // For "%4", i + 2 equals the size, so the check fails before s[i + 2] is read, and substr
      // clips the quoted text to "%4".
      if (i + 2 >= s.size() || !base::IsHexDigit(s[i + 1]) || !base::IsHexDigit(s[i + 2])) {
        return base::Fail("invalid URL escape " + base::Quote(s.substr(i, 3)));
      }
      // In a host only "%25" (the zone separator) and escapes of non-ASCII bytes may appear.
      if (part == Part::Host && base::HexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return base::Fail("invalid URL escape " + base::Quote(s.substr(i, 3)));
      }
      i += 3;
      continue;
    }
    // Bytes from 0x80 up pass unescaped in a host. Outside a host no plain character is refused: a
    // space in a path passes here and becomes "%20" on output.
    if (part == Part::Host && c < 0x80 && ShouldEscape(c, part)) {
      return base::Fail("invalid character " + base::Quote(s.substr(i, 1)) + " in host name");
    }
    ++i;
  }
  return {};
}

// Accepts nothing, a bare ":" or ":" and digits. The bare colon must pass, because Parse removes
// it from the host afterwards.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

base::Result<> CheckHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // In a bracketed address the colons belong to the address, so only what follows the last ']'
    // is tested as a port: "[::1]:9" leaves ":9", and "[::1]x" leaves "x", which is refused.
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return base::Fail("missing ']' in host");
    std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return base::Fail("invalid port " + base::Quote(colon_port) + " after host");
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return base::Fail("invalid port " + base::Quote(colon_port) + " after host");
    }
  }
  return CheckEscapes(host, Part::Host);
}

// Lets '%' through without looking at what follows it; Parse runs CheckEscapes on the same text
// for that.
bool ValidUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
      case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Splits off the scheme: letters first, then letters, digits, "+", "-", "."; a ":" ends it.
base::Result<> GetScheme(std::string_view raw, std::string& scheme, std::string_view& rest) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return base::Fail("missing protocol scheme");
      scheme.assign(raw.substr(0, i));
      rest = raw.substr(i + 1);
      return {};
    }
    break;
  }
  rest = raw;
  return {};
}

base::Result<URL> Parse(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return base::Fail("invalid control character in URL");
  }
  URL u;
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  std::string_view rest;
  QL_TRY_VOID(GetScheme(raw, u.scheme, rest));
  for (char& c : u.scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }

  // Holds only if the first '?' is also the last byte: "/p?" sets force_query, while "/p?a?" has
  // the query "a?". Without the flag, Build could not tell "/p?" from "/p".
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  // Without a leading slash the rest is opaque if a scheme was found, and a relative path
  // otherwise.
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque.assign(rest);
      return u;
    }
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return base::Fail("first path segment in URL cannot contain colon");
    }
  }

  if (rest.starts_with("//") && (!u.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    std::string_view host = authority;
    // The last '@' ends the userinfo, so "a@b@h" splits into "a@b" and "h".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      host = authority.substr(at + 1);
      QL_TRY_VOID(CheckHost(host));
      std::string_view userinfo = authority.substr(0, at);
      if (!ValidUserinfo(userinfo)) return base::Fail("invalid userinfo");
      QL_TRY_VOID(CheckEscapes(userinfo, Part::Path));
      u.userinfo.assign(userinfo);
      u.has_userinfo = true;
    } else {
      QL_TRY_VOID(CheckHost(host));
    }
    u.host.assign(host);
    // An empty port ("host:") means the default one.
    if (!u.host.empty() && u.host.back() == ':') {
      u.host.pop_back();
    }
  }
  QL_TRY_VOID(CheckEscapes(rest, Part::Path));
  u.path.assign(rest);
  return u;
}

void AppendEscaped(std::string& out, std::string_view s, Part part) {
  for (unsigned char c : s) {
    // '%' is kept because the stored text already carries its escapes; escaping it again would
    // turn "%2F" into "%252F".
    bool keep = c == '%' || !ShouldEscape(c, part);
    if (part == Part::Path) {
      switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
        case ',': case ';': case '=': case ':': case '@': case '[': case ']':
          keep = true;
          break;
        default:
          break;
      }
    }
    if (keep) {
      out += static_cast<char>(c);
    } else {
      base::AppendPercentByte(out, c);
    }
  }
}

std::string Build(const URL& u, bool redact) {
  std::string out;
  if (!u.scheme.empty()) {
    out += u.scheme;
    out += ':';
  }
  if (!u.opaque.empty()) {
    out += u.opaque;
  } else {
    if ((!u.scheme.empty() || !u.host.empty() || u.has_userinfo) &&
        (!u.host.empty() || !u.path.empty() || u.has_userinfo)) {
      out += "//";
      if (u.has_userinfo) {
        size_t colon = u.userinfo.find(':');
        // Cuts at the first colon, so "user:a:b" becomes "user:***". Userinfo without a colon
        // holds no password and is written whole.
        if (redact && colon != std::string::npos) {
          out.append(u.userinfo, 0, colon);
          out += ":***";
        } else {
          out += u.userinfo;
        }
        out += '@';
      }
      out += u.host;
    }
    std::string path = u.EscapedPath();
    if (!path.empty() && path[0] != '/' && !u.host.empty()) out += '/';
    // A relative path such as "a:b" would be read back with "a" as its scheme; "./a:b" is not.
    if (out.empty() && path.substr(0, path.find('/')).find(':') != std::string::npos) {
      out += "./";
    }
    out += path;
  }
  if (u.force_query || !u.raw_query.empty()) {
    out += '?';
    out += u.raw_query;
  }
  if (!u.fragment.empty()) {
    out += '#';
    AppendEscaped(out, u.fragment, Part::Fragment);
  }
  return out;
}

}  // namespace

std::string URL::Hostname() const {
  std::string_view h = host;
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    if (close != std::string_view::npos) return std::string(h.substr(1, close - 1));
  }
  if (size_t colon = h.rfind(':'); colon != std::string_view::npos) h = h.substr(0, colon);
  return std::string(h);
}

std::string URL::Port() const {
  std::string_view h = host;
  size_t colon = h.rfind(':');
  if (colon == std::string_view::npos) return "";
  // In "[::1]" the last colon is at 2 and the bracket at 4, so that colon is part of the address.
  // In "[::1]:9" the colon at 5 lies past the bracket and starts the port.
  if (h[0] == '[' && h.find(']') > colon) return "";
  std::string_view port = h.substr(colon + 1);
  for (char c : port)
    if (c < '0' || c > '9') return "";
  return std::string(port);
}

std::string URL::EscapedPath() const {
  std::string out;
  AppendEscaped(out, path, Part::Path);
  return out;
}

std::string URL::RequestURI() const {
  std::string out = opaque;
  if (out.empty()) {
    out = EscapedPath();
    if (out.empty()) out = "/";
  } else if (out.starts_with("//")) {
    // Parse never stores opaque text with a leading slash, so this serves a URL whose members were
    // set directly.
    out = scheme + ":" + out;
  }
  if (force_query || !raw_query.empty()) {
    out += '?';
    out += raw_query;
  }
  return out;
}

std::string URL::String() const { return Build(*this, false); }

std::string URL::Redacted() const { return Build(*this, true); }

base::Result<URL> ParseURL(std::string_view raw) {
  std::string_view without_fragment = raw;
  std::string_view fragment;
  bool has_fragment = false;
  // The fragment goes first so that a '?' or '@' inside it is not taken for a query or userinfo:
  // "/p#a?b" has no query.
  if (size_t hash = raw.find('#'); hash != std::string_view::npos) {
    without_fragment = raw.substr(0, hash);
    fragment = raw.substr(hash + 1);
    has_fragment = true;
  }
  auto u = Parse(without_fragment);
  if (!u) {
    return base::Fail("parse " + base::Quote(without_fragment) + ": " + u.error().message());
  }
  if (has_fragment) {
    if (auto ok = CheckEscapes(fragment, Part::Fragment); !ok) {
      return base::Fail("parse " + base::Quote(raw) + ": " + ok.error().message());
    }
    u->fragment.assign(fragment);
  }
  return u;
}

}  // namespace quaylock::client
