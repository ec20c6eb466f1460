#include "client/pem_bundle.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quaylock::client {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
// OpenSSL reads a line in pieces of at most 254 bytes, and a piece may start a block: longer
// lines are not vouched for. Data lines are never longer than 76 characters in practice.
constexpr size_t kMaxTextLine = 200;
constexpr size_t kMaxDataLine = 76;

// The value of a base64 character, 64 for '=', 255 for anything else.
constexpr std::array<uint8_t, 256> kBase64 = [] {
  std::array<uint8_t, 256> t{};
  t.fill(255);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  t['='] = 64;
  return t;
}();

// Canonical base64 (padding only at the end, unused bits zero) appended to `out`.
bool DecodeBase64(std::string_view in, std::string& out) {
  if (in.empty() || in.size() % 4 != 0) return false;
  const size_t start = out.size();
  out.resize(start + in.size() / 4 * 3);
  char* o = out.data() + start;
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  const auto* end = p + in.size();
  for (; p != end; p += 4) {
    const uint32_t a = kBase64[p[0]], b = kBase64[p[1]], c = kBase64[p[2]], d = kBase64[p[3]];
    if ((a | b | c | d) < 64) {
      const uint32_t v = a << 18 | b << 12 | c << 6 | d;
      *o++ = static_cast<char>(v >> 16);
      *o++ = static_cast<char>(v >> 8);
      *o++ = static_cast<char>(v);
      continue;
    }
    // Padding, allowed in the last quantum only: "xx==" or "xxx=".
    if (p + 4 != end || a >= 64 || b >= 64 || d != 64 || c > 64) return false;
    *o++ = static_cast<char>(a << 2 | b >> 4);
    if (c == 64) {
      if ((b & 0x0f) != 0) return false;
    } else {
      if ((c & 0x03) != 0) return false;
      *o++ = static_cast<char>((b & 0x0f) << 4 | c >> 2);
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return true;
}

// One DER element: its tag, its content, and the whole element.
struct Element {
  uint8_t tag = 0;
  std::string_view content;
  std::string_view whole;
};

// Takes the next element off `in`: a one-byte tag and a definite length in its shortest form.
bool Next(std::string_view& in, Element& e) {
  if (in.size() < 2) return false;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(in[i]); };
  e.tag = byte(0);
  if ((e.tag & 0x1f) == 0x1f) return false;  // multi-byte tags never occur in certificates
  size_t header = 2;
  size_t length = byte(1);
  if (length & 0x80) {
    const size_t count = length & 0x7f;
    if (count == 0 || count > 4 || in.size() < 2 + count || byte(2) == 0) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | byte(2 + i);
    if (length < 0x80) return false;
    header += count;
  }
  if (in.size() - header < length) return false;
  e.content = in.substr(header, length);
  e.whole = in.substr(0, header + length);
  in.remove_prefix(header + length);
  return true;
}

// Takes the next element off `in` when it has tag `tag`; false leaves `in` as it was.
bool Take(std::string_view& in, uint8_t tag, Element& e) {
  std::string_view rest = in;
  if (!Next(rest, e) || e.tag != tag) return false;
  in = rest;
  return true;
}

constexpr uint8_t kSequence = 0x30, kSet = 0x31, kInteger = 0x02, kBitString = 0x03, kOID = 0x06;

// The width of a character of the string types OpenSSL canonicalises (converted to UTF-8 for
// comparison): 1 for UTF8String (its multi-byte characters have no ASCII bytes) and the
// one-byte types, 2 for BMPString, 4 for UniversalString; 0 for every other type.
size_t CanonicalWidth(uint8_t tag) {
  switch (tag) {
    case 0x0c: case 0x13: case 0x14: case 0x16: case 0x1a: return 1;
    case 0x1e: return 2;
    case 0x1c: return 4;
    default: return 0;
  }
}

// The key of one attribute's value (see NameKey).
void AppendValueKey(const Element& value, std::string& key) {
  const size_t width = CanonicalWidth(value.tag);
  if (width == 0) {
    key += '\x01';
    key += value.whole;
    return;
  }
  const std::string_view v = value.content;
  for (size_t i = 0; i + width <= v.size(); i += width) {
    bool ascii = true;
    for (size_t j = 0; j + 1 < width; ++j) ascii = ascii && v[i + j] == 0;
    char ch = v[i + width - 1];
    if (!ascii) continue;
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) key += ch;
  }
}

// The certificate's outline (RFC 5280, 4.1), every field where it must be and nothing after
// it; sets the subject's place in `der`.
bool WalkCertificate(std::string_view der, BundleCertificate& cert) {
  std::string_view in = der;
  Element certificate, tbs, e;
  if (!Take(in, kSequence, certificate) || !in.empty()) return false;
  std::string_view fields = certificate.content;
  if (!Take(fields, kSequence, tbs)) return false;
  if (!Take(fields, kSequence, e) || !Take(fields, kBitString, e) || !fields.empty()) return false;

  std::string_view t = tbs.content;
  if (Take(t, 0xa0, e)) {  // [0] version
    std::string_view v = e.content;
    if (!Take(v, kInteger, e) || !v.empty()) return false;
  }
  if (!Take(t, kInteger, e) || !Take(t, kSequence, e) || !Take(t, kSequence, e) ||
      !Take(t, kSequence, e)) {
    return false;  // serial number, signature algorithm, issuer, validity
  }
  Element subject;
  if (!Take(t, kSequence, subject) || !Take(t, kSequence, e)) return false;  // subject, key
  for (uint8_t tag : {uint8_t{0x81}, uint8_t{0x82}, uint8_t{0xa3}}) Take(t, tag, e);  // optional
  if (!t.empty()) return false;
  auto key = NameKey(subject.whole);
  if (!key) return false;
  cert.subject_offset = static_cast<size_t>(subject.whole.data() - der.data());
  cert.subject_size = subject.whole.size();
  cert.subject_key = std::move(*key);
  return true;
}

}  // namespace

std::optional<std::string> NameKey(std::string_view der) {
  Element name, rdn, ava, oid, value;
  if (!Take(der, kSequence, name) || !der.empty()) return std::nullopt;
  std::string key;
  std::vector<std::string> attributes;
  for (std::string_view rdns = name.content; !rdns.empty();) {
    if (!Take(rdns, kSet, rdn) || rdn.content.empty()) return std::nullopt;
    attributes.clear();
    for (std::string_view avas = rdn.content; !avas.empty();) {
      if (!Take(avas, kSequence, ava)) return std::nullopt;
      std::string_view fields = ava.content;
      if (!Take(fields, kOID, oid) || !Next(fields, value) || !fields.empty()) return std::nullopt;
      std::string& a = attributes.emplace_back(oid.whole);
      AppendValueKey(value, a);
      a += '\x02';
    }
    std::sort(attributes.begin(), attributes.end());
    for (const std::string& a : attributes) key += a;
    key += '\x03';
  }
  return key;
}

std::optional<std::vector<BundleCertificate>> ReadPemBundle(std::string_view text) {
  if (text.starts_with("\xef\xbb\xbf") || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<BundleCertificate> certs;
  std::string base64;
  bool in_block = false;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!in_block) {
      if (line == kBegin) {
        in_block = true;
        base64.clear();
      } else if (line.starts_with("-----") || line.size() > kMaxTextLine) {
        return std::nullopt;
      }
      continue;
    }
    if (line == kEnd) {
      BundleCertificate cert;
      if (!DecodeBase64(base64, cert.der) || !WalkCertificate(cert.der, cert)) return std::nullopt;
      certs.push_back(std::move(cert));
      in_block = false;
      continue;
    }
    // Characters are checked as they are decoded.
    if (line.empty() || line.size() > kMaxDataLine || eol == std::string_view::npos) return std::nullopt;
    base64 += line;
  }
  if (in_block || certs.empty()) return std::nullopt;
  return certs;
}

}  // namespace quaylock::client
