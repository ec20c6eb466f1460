#include "client/pem_bundle.h"

#include <algorithm>
#include <cstdint>

#include "base/base64.h"

namespace quaylock::client {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
// OpenSSL reads a line in pieces of at most 254 bytes, and a piece may start a block: longer
// lines are not vouched for. Data lines are never longer than 76 characters in practice.
constexpr size_t kMaxTextLine = 200;
constexpr size_t kMaxDataLine = 76;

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
// it; sets the subject and its key.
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
  cert.subject = subject.whole;
  cert.subject_key = std::move(*key);
  return true;
}

// The base64 of a block's data lines, without their line breaks, appended to `out`.
void JoinLines(std::string_view lines, std::string& out) {
  while (!lines.empty()) {
    const size_t eol = lines.find('\n');
    std::string_view line = lines.substr(0, eol);
    lines.remove_prefix(eol == std::string_view::npos ? lines.size() : eol + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out += line;
  }
}

}  // namespace

std::optional<std::string> NameKey(std::string_view der) {
  Element name, rdn, ava, oid, value;
  if (!Take(der, kSequence, name) || !der.empty()) return std::nullopt;
  std::string key;
  key.reserve(name.content.size());
  std::vector<std::string> attributes;
  for (std::string_view rdns = name.content; !rdns.empty();) {
    if (!Take(rdns, kSet, rdn) || rdn.content.empty()) return std::nullopt;
    attributes.clear();
    const size_t start = key.size();
    for (std::string_view avas = rdn.content; !avas.empty();) {
      if (!Take(avas, kSequence, ava)) return std::nullopt;
      std::string_view fields = ava.content;
      if (!Take(fields, kOID, oid) || !Next(fields, value) || !fields.empty()) return std::nullopt;
      // Nearly every relative name has one attribute: its key goes straight into the name's,
      // and only a second one sends them through the sort.
      if (attributes.empty() && key.size() == start && avas.empty()) {
        key += oid.whole;
        AppendValueKey(value, key);
        key += '\x02';
        continue;
      }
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

std::string BundleCertificate::Der(std::string_view text) const {
  std::string base64, der;
  JoinLines(text.substr(text_offset, text_size), base64);
  if (!base::DecodeBase64(base64, der, base::Base64::Standard)) der.clear();
  return der;
}

std::optional<std::vector<BundleCertificate>> ReadPemBundle(std::string_view text) {
  if (text.starts_with("\xef\xbb\xbf") || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<BundleCertificate> certs;
  std::string base64, der;  // one block's, their room kept for the next
  const std::string_view all = text;
  size_t block = 0;  // where the block's data lines start
  bool in_block = false;
  while (!text.empty()) {
    const size_t at = all.size() - text.size();
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!in_block) {
      if (line == kBegin) {
        in_block = true;
        base64.clear();
        block = all.size() - text.size();
      } else if (line.starts_with("-----") || line.size() > kMaxTextLine) {
        return std::nullopt;
      }
      continue;
    }
    if (line == kEnd) {
      BundleCertificate cert;
      der.clear();
      if (base64.empty() || !base::DecodeBase64(base64, der, base::Base64::Standard) ||
          !WalkCertificate(der, cert)) {
        return std::nullopt;
      }
      cert.text_offset = block;
      cert.text_size = at - block;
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
