#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace quaylock::client {

// A parsed absolute or relative URL. Texts are kept as written (escapes not decoded), so
// what we send is what the caller gave us.
struct URL {
  std::string scheme;     // lower-cased
  std::string opaque;     // "localhost:8080/x" has scheme "localhost" and this opaque part
  std::string userinfo;   // before '@', empty when absent
  bool has_userinfo = false;
  std::string host;       // host[:port] as written, brackets of an IPv6 address kept
  std::string path;       // raw path
  std::string raw_query;  // after '?', without it
  bool force_query = false;  // a '?' with nothing after it
  std::string fragment;   // after '#', raw

  // The host without port and brackets.
  std::string Hostname() const;
  // The port after the host, or "" when none is written.
  std::string Port() const;
  // The path, with bytes that may not appear in a path escaped.
  std::string EscapedPath() const;
  // The target of a request line: escaped path (or "/") and the query.
  std::string RequestURI() const;
  // The URL's text form.
  std::string String() const;
  // String() with any password replaced by "***", for error messages.
  std::string Redacted() const;
};

// Parses `raw`; errors read `parse "<raw>": <reason>`, for example
// `parse "http://h:abc/x": invalid port ":abc" after host`.
base::Result<URL> ParseURL(std::string_view raw);

}  // namespace quaylock::client
