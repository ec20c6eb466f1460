#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quaylock::client {

// One certificate of a PEM bundle: where its base64 lines lie in the bundle's text, its
// subject name (DER) and the subject's NameKey. The DER encoding of the whole certificate is
// decoded again when it is needed (Der), so that a bundle of a hundred certificates is not
// held twice for the one or two a handshake parses.
struct BundleCertificate {
  size_t text_offset = 0;  // the block's data lines, line breaks included
  size_t text_size = 0;
  std::string subject;
  std::string subject_key;

  // The certificate's DER encoding, from `text`, the bundle this was read from.
  std::string Der(std::string_view text) const;
};

// The certificates of a PEM bundle, in file order, read in one light pass: PEM blocks,
// base64, and each certificate's DER structure walked down to its fields, none of them
// parsed further. They refer to `text`, which must outlive them. A bundle holds a hundred or more certificates of which a TLS handshake needs
// one or two, so parsing happens later, for those only.
//
// nullopt when the text holds anything this reading does not vouch to read exactly as
// OpenSSL's PEM reader would: a block of another kind ("TRUSTED CERTIFICATE", CRLs, keys),
// headers, a line OpenSSL could take for a block boundary, base64 or DER that is malformed,
// truncated or followed by more bytes, or no certificate at all. The caller then hands the
// file to OpenSSL whole, so that the outcome, error messages included, is OpenSSL's own.
std::optional<std::vector<BundleCertificate>> ReadPemBundle(std::string_view text);

// A key of a DER-encoded Name that any two names OpenSSL holds equal share (X509_NAME_cmp
// compares canonical forms: text values as UTF-8 with blanks trimmed and collapsed and ASCII
// letters in lower case); names that differ may share it too. Per relative name, each
// attribute's type with the ASCII letters and digits of its value in lower case (values of the
// types OpenSSL does not canonicalise: tag and bytes as they are), sorted within the relative
// name. nullopt when `der` is not a Name.
std::optional<std::string> NameKey(std::string_view der);

}  // namespace quaylock::client
