/*
 * Checks URL parsing in both directions, and the header and status-line helpers of client/http.h.
 * The URL tests run tables of inputs through ParseURL: good ones are compared part by part and
 * then as rebuilt text, bad ones by their complete error message. The header tests compare
 * spellings that must end up as the same key.
 */
#include "client/url.h"

#include <gtest/gtest.h>

#include "client/http.h"

namespace quaylock::client {
namespace {

TEST(URLTest, ParsesTheParts) {
  const struct {
    std::string raw;
    std::string scheme, opaque, userinfo, host, hostname, port, path, query, request_uri, text;
  } cases[] = {
      {"http://api.test:8080/v1//a?x=1&y=2", "http", "", "", "api.test:8080", "api.test", "8080",
       "/v1//a", "x=1&y=2", "/v1//a?x=1&y=2", "http://api.test:8080/v1//a?x=1&y=2"},
      {"HTTPS://Api.Test", "https", "", "", "Api.Test", "Api.Test", "", "", "", "/",
       "https://Api.Test"},
      {"http://[::1]:9/p", "http", "", "", "[::1]:9", "::1", "9", "/p", "", "/p",
       "http://[::1]:9/p"},
      {"http://u:pw@h/p#frag", "http", "", "u:pw", "h", "h", "", "/p", "", "/p",
       "http://u:pw@h/p#frag"},
      {"http://h:/p?", "http", "", "", "h", "h", "", "/p", "", "/p?", "http://h/p?"},
      {"http://h/a%2Fb c", "http", "", "", "h", "h", "", "/a%2Fb c", "", "/a%2Fb%20c",
       "http://h/a%2Fb%20c"},
      // No "//" after the scheme: everything else is opaque (and not sendable).
      {"localhost:8080/api/x", "localhost", "8080/api/x", "", "", "", "", "", "", "8080/api/x",
       "localhost:8080/api/x"},
      {"/api/x", "", "", "", "", "", "", "/api/x", "", "/api/x", "/api/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto u = ParseURL(c.raw);
    // Has to be an ASSERT, because the lines below read the parsed value, which a failed parse
    // does not have.
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->opaque, c.opaque);
    EXPECT_EQ(u->userinfo, c.userinfo);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->Port(), c.port);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->raw_query, c.query);
    EXPECT_EQ(u->RequestURI(), c.request_uri);
    EXPECT_EQ(u->String(), c.text);
  }
}

TEST(URLTest, RefusesMalformedURLs) {
  const struct {
    std::string raw;
    // Compared in full, quoting included. These are raw literals, so the "\n" in one of them is a
    // backslash and an n, the quoted form of the real line break in `raw`.
    std::string error;
  } cases[] = {
      {"http://h:abc/x", R"(parse "http://h:abc/x": invalid port ":abc" after host)"},
      {"http://[::1/x", R"(parse "http://[::1/x": missing ']' in host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://h/a\nb", R"(parse "http://h/a\nb": invalid control character in URL)"},
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/%4", R"(parse "http://h/%4": invalid URL escape "%4")"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://h%41/", R"(parse "http://h%41/": invalid URL escape "%41")"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"1.2.3.4:80/x", R"(parse "1.2.3.4:80/x": first path segment in URL cannot contain colon)"},
      {"http://a\"b@h/", R"(parse "http://a\"b@h/": invalid userinfo)"},
      // The error names the URL without its fragment, unless the fragment is at fault.
      {"http://h:x/#f", R"(parse "http://h:x/": invalid port ":x" after host)"},
      {"http://h/#%zz", R"(parse "http://h/#%zz": invalid URL escape "%zz")"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.raw);
    ASSERT_FALSE(u) << c.raw;
    EXPECT_EQ(u.error().message(), c.error);
  }
}

// Without a colon in the userinfo there is no password, and the user name must stay readable.
TEST(URLTest, RedactedHidesOnlyThePassword) {
  EXPECT_EQ(ParseURL("http://user:secret@h/p")->Redacted(), "http://user:***@h/p");
  EXPECT_EQ(ParseURL("http://user@h/p")->Redacted(), "http://user@h/p");
}

// Each part after a hyphen starts with a capital and goes on in lower case, an underscore starts
// no new part, and a name with a space comes back unchanged.
TEST(HeaderTest, CanonicalNames) {
  const struct {
    std::string in, out;
  } cases[] = {{"x-api-key", "X-Api-Key"},   {"X-API-Key", "X-Api-Key"},
               {"X-Request-ID", "X-Request-Id"}, {"content-TYPE", "Content-Type"},
               {"www-authenticate", "Www-Authenticate"}, {"-x--y", "-X--Y"},
               {"a1-b2", "A1-B2"},           {"bad name", "bad name"},
               {"x_y", "X_y"},               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.out) << c.in;

  Headers h;
  SetHeader(h, "x-api-key", "a");
  AddHeader(h, "X-API-KEY", "b");
  // Both spellings must share one entry, with the values in the order they were added.
  EXPECT_EQ(h, (Headers{{"X-Api-Key", {"a", "b"}}}));
  SetHeader(h, "X-Api-Key", "c");
  // Had SetHeader appended to the list instead of replacing it, "a" would still be in front of
  // "c".
  EXPECT_EQ(GetHeader(h, "x-api-key"), "c");
  EXPECT_EQ(GetHeader(h, "missing"), "");
}

TEST(HeaderTest, StatusTexts) {
  EXPECT_EQ(StatusLine(404, ""), "404 Not Found");
  EXPECT_EQ(StatusLine(404, "Nope"), "404 Nope");  // a reason received is kept
  // A code without a known text still keeps the space after the number.
  EXPECT_EQ(StatusLine(599, ""), "599 ");
  EXPECT_EQ(StatusLine(200, ""), "200 OK");
}

}  // namespace
}  // namespace quaylock::client
