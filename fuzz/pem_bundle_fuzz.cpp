// The light reader of PEM bundles against OpenSSL's own reader, on arbitrary bytes (malformed
// PEM, truncated DER, duplicate subjects, large inputs). Whenever the light reader accepts a
// bundle, OpenSSL must read the same certificates from it, in order, unless OpenSSL refuses one
// of those certificates' contents, which is the one thing the light reader leaves to parsing.
// "The same" means what OpenSSL makes of them: the light reader hands each certificate's bytes
// to d2i_X509, and OpenSSL accepts some encodings that are not DER (a bit string's unused
// bits, say) and writes them back in DER, so the certificate OpenSSL read from the PEM and the
// one it parses from the light reader's bytes must encode alike. And the name key must never tell apart two subjects that OpenSSL holds
// equal.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/pem_bundle.h"
#include "fuzz/check.h"

namespace {

using quaylock::client::BundleCertificate;

X509* Parse(const std::string& der) {
  auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto light = quaylock::client::ReadPemBundle(text);
  if (!light) return 0;  // handed to OpenSSL whole: nothing to compare

  BIO* bio = BIO_new_mem_buf(data, static_cast<int>(size));
  FUZZ_CHECK(bio != nullptr);
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ERR_clear_error();

  std::vector<X509*> parsed;
  bool all_parse = true;
  for (const BundleCertificate& cert : *light) {
    parsed.push_back(Parse(cert.Der(text)));
    all_parse = all_parse && parsed.back() != nullptr;
  }
  ERR_clear_error();
  if (infos == nullptr) {
    FUZZ_CHECK(!all_parse);
  } else {
    FUZZ_CHECK(static_cast<size_t>(sk_X509_INFO_num(infos)) == light->size());
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      X509* x = sk_X509_INFO_value(infos, i)->x509;
      FUZZ_CHECK(x != nullptr && sk_X509_INFO_value(infos, i)->crl == nullptr);
      FUZZ_CHECK(parsed[i] != nullptr);
      unsigned char* der = nullptr;
      unsigned char* ours = nullptr;
      const int n = i2d_X509(x, &der);
      const int m = i2d_X509(parsed[i], &ours);
      FUZZ_CHECK(n > 0 && n == m && std::string_view(reinterpret_cast<char*>(der), n) ==
                                        std::string_view(reinterpret_cast<char*>(ours), m));
      OPENSSL_free(der);
      OPENSSL_free(ours);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }

  // Subjects OpenSSL holds equal share their key.
  for (size_t i = 0; i < parsed.size(); ++i) {
    for (size_t j = i + 1; j < parsed.size(); ++j) {
      if (parsed[i] == nullptr || parsed[j] == nullptr) continue;
      if (X509_NAME_cmp(X509_get_subject_name(parsed[i]), X509_get_subject_name(parsed[j])) == 0) {
        FUZZ_CHECK((*light)[i].subject_key == (*light)[j].subject_key);
      }
    }
  }
  for (X509* x : parsed) X509_free(x);
  return 0;
}
