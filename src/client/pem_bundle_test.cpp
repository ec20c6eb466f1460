#include "client/pem_bundle.h"

#include <gtest/gtest.h>

namespace quaylock::client {
namespace {

// A DER element with a definite length in its shortest form.
std::string TLV(unsigned char tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  const size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else if (n < 0x100) {
    out += "\x81";
    out += static_cast<char>(n);
  } else {
    out += "\x82";
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  }
  return out + content;
}
std::string Seq(const std::string& content) { return TLV(0x30, content); }

// A name with one common name.
std::string Name(const std::string& cn) {
  return Seq(TLV(0x31, Seq(TLV(0x06, "\x55\x04\x03") + TLV(0x0c, cn))));
}

// The outline of a certificate; its fields hold placeholder bytes.
std::string Certificate(const std::string& subject, const std::string& tail = "") {
  const std::string alg = Seq(TLV(0x06, "\x2a\x86\x48\xce\x3d\x04\x03\x02"));
  const std::string tbs = Seq(TLV(0xa0, TLV(0x02, "\x02")) + TLV(0x02, "\x01") + alg +
                              Name("issuer") + Seq(TLV(0x17, "250101000000Z")) + subject +
                              Seq(alg + TLV(0x03, std::string("\x00\x04", 2))) +
                              TLV(0xa3, Seq("")) + tail);
  return Seq(tbs + alg + TLV(0x03, std::string("\x00\x01", 2)));
}

std::string Base64(const std::string& in) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < in.size() ? kAlphabet[v >> 6 & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// `der` as a PEM block of `type`, in lines of 64 characters.
std::string Pem(const std::string& der, const std::string& type = "CERTIFICATE") {
  const std::string b64 = Base64(der);
  std::string out = "-----BEGIN " + type + "-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END " + type + "-----\n";
}

TEST(ReadPemBundle, FindsEachCertificateAndItsSubject) {
  const std::string a = Certificate(Name("root A")), b = Certificate(Name(std::string(300, 'b')));
  std::string crlf = Pem(b);
  for (size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.insert(at, "\r");
  std::string no_final_break = Pem(a);
  no_final_break.pop_back();
  const std::string text = "# root A\n" + Pem(a) + "\n  comment\n" + crlf + Pem(a) + no_final_break;
  auto certs = ReadPemBundle(text);
  ASSERT_TRUE(certs);
  ASSERT_EQ(certs->size(), 4u);
  EXPECT_EQ((*certs)[0].Der(text), a);
  EXPECT_EQ((*certs)[0].subject, Name("root A"));
  EXPECT_EQ((*certs)[1].Der(text), b);
  EXPECT_EQ((*certs)[1].subject, Name(std::string(300, 'b')));
  EXPECT_EQ((*certs)[2].Der(text), a);
  EXPECT_EQ((*certs)[3].Der(text), a);
}

// Whatever the light reading does not vouch for goes to OpenSSL whole.
TEST(ReadPemBundle, RefusesWhatItDoesNotVouchFor) {
  const std::string cert = Certificate(Name("root"));
  const std::string good = Pem(cert);
  std::string truncated = cert;
  truncated.pop_back();
  std::string bad_char = good;
  bad_char[40] = '*';
  std::string blank_line = good;
  blank_line.insert(blank_line.find('\n') + 1, "\n");
  std::string long_length = cert;  // the outer length in a longer form than needed
  long_length.insert(1, "\x82\x00");
  const struct {
    std::string label;
    std::string text;
  } cases[] = {
      {"nothing", ""},
      {"text only", "# no certificates here\n"},
      {"trusted certificate", good + Pem(cert, "TRUSTED CERTIFICATE")},
      {"CRL", good + Pem(cert, "X509 CRL")},
      {"key", Pem(cert, "PRIVATE KEY") + good},
      {"header", "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\n" + good.substr(28)},
      {"blank line in a block", blank_line},
      {"bad base64 character", bad_char},
      {"padding inside", Pem(cert).insert(29, "AA==")},
      {"truncated DER", Pem(truncated)},
      {"bytes after the certificate", Pem(cert + "\x05\x00")},
      {"two certificates in one block", Pem(cert + cert)},
      {"non-minimal length", Pem(long_length)},
      {"indefinite length", Pem("\x30\x80" + cert.substr(2) + std::string(2, '\0'))},
      {"unknown field in the certificate", Pem(Certificate(Name("root"), TLV(0x04, "x")))},
      {"not a certificate", Pem(Seq(TLV(0x02, "\x01")))},
      {"unterminated block", good.substr(0, good.size() - 26)},
      {"end line with blanks", good.substr(0, good.size() - 1) + " \n"},
      {"dashes outside a block", "----- not a block -----\n" + good},
      {"long line outside", std::string(300, 'x') + "\n" + good},
      {"byte-order mark", "\xef\xbb\xbf" + good},
      {"NUL byte", good + std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(ReadPemBundle(c.text));
  }
}

// An attribute of a name: an OID and a value of a string type.
std::string Attribute(const std::string& oid, unsigned char type, const std::string& value) {
  return Seq(TLV(0x06, oid) + TLV(type, value));
}
const std::string kCN = "\x55\x04\x03", kO = "\x55\x04\x0a";

TEST(NameKey, SharedByNamesOpenSSLHoldsEqual) {
  auto rdn = [](const std::string& attrs) { return TLV(0x31, attrs); };
  const std::string utf8 = Seq(rdn(Attribute(kCN, 0x0c, "Quay Root")));
  const struct {
    std::string label;
    std::string other;
    bool same;
  } cases[] = {
      {"case and blanks", Seq(rdn(Attribute(kCN, 0x13, "  quay   ROOT "))), true},
      {"BMPString", Seq(rdn(Attribute(kCN, 0x1e, std::string("\0Q\0u\0a\0y\0 \0R\0o\0o\0t", 18)))), true},
      {"other letters", Seq(rdn(Attribute(kCN, 0x0c, "Quay Roots"))), false},
      {"other attribute", Seq(rdn(Attribute(kO, 0x0c, "Quay Root"))), false},
      {"two relative names", Seq(rdn(Attribute(kCN, 0x0c, "Quay")) + rdn(Attribute(kCN, 0x0c, "Root"))), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto a = NameKey(utf8), b = NameKey(c.other);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a == *b, c.same);
  }
  // The attributes of one relative name are a set.
  const std::string ab = Attribute(kCN, 0x0c, "a") + Attribute(kO, 0x0c, "b");
  const std::string ba = Attribute(kO, 0x0c, "b") + Attribute(kCN, 0x0c, "a");
  EXPECT_EQ(NameKey(Seq(rdn(ab))), NameKey(Seq(rdn(ba))));
  EXPECT_FALSE(NameKey(Seq(rdn(""))));
  EXPECT_FALSE(NameKey(utf8 + "x"));
}

}  // namespace
}  // namespace quaylock::client
