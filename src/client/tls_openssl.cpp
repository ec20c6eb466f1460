// libcurl over OpenSSL (the Linux builds).
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/pem_bundle.h"
#include "client/tls.h"
#include "platform/platform.h"

#ifdef QL_DEFER_OPENSSL_INIT
#include <openssl/err.h>

#include <atomic>

// The program is linked with --wrap for OpenSSL's initialisation and its error text
// (CMakeLists.txt), so every call of them comes here first.
//
// libcurl's global initialisation asks for OpenSSL with the built-in engines and the
// configuration file (about 2.3 million instructions, most of a plain-HTTP run) and nothing
// else ever asks for the engines: that call is put off until the first hop over TLS makes it
// itself, with the same options, before any TLS object exists (TlsSetup::Prepare).
//
// The tables of error texts (some 1.5 million instructions and twenty-odd page faults of every
// TLS run) are only read when an error is worded, which libcurl does with ERR_error_string_n:
// they are loaded then, just before, and never by a run that words none. Every other
// request goes straight through.
namespace {
std::atomic<bool> error_texts_wanted{false};
}  // namespace

extern "C" int __real_OPENSSL_init_ssl(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings);
extern "C" int __real_OPENSSL_init_crypto(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings);
extern "C" void __real_ERR_error_string_n(unsigned long e, char* buf, size_t len);

extern "C" int __wrap_OPENSSL_init_ssl(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings) {
  if ((opts & OPENSSL_INIT_ENGINE_ALL_BUILTIN) == OPENSSL_INIT_ENGINE_ALL_BUILTIN) return 1;
  if (!error_texts_wanted.load(std::memory_order_relaxed)) opts &= ~uint64_t{OPENSSL_INIT_LOAD_SSL_STRINGS};
  return __real_OPENSSL_init_ssl(opts, settings);
}

extern "C" int __wrap_OPENSSL_init_crypto(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings) {
  if (!error_texts_wanted.load(std::memory_order_relaxed)) opts &= ~uint64_t{OPENSSL_INIT_LOAD_CRYPTO_STRINGS};
  return __real_OPENSSL_init_crypto(opts, settings);
}

extern "C" void __wrap_ERR_error_string_n(unsigned long e, char* buf, size_t len) {
  if (!error_texts_wanted.exchange(true)) {
    __real_OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  }
  __real_ERR_error_string_n(e, buf, len);
}
#endif

#ifdef QL_DEFER_OPENSSL_CPUID
// OpenSSL's CPU detection (the static program on x86_64 is linked with
// --wrap=OPENSSL_cpuid_setup): libcrypto calls it from the program's .init section, before
// main, and each of its CPUID instructions traps to the hypervisor on a virtual machine, about
// 25 us of every run on the development machine. OpenSSL's initialisation calls it again
// (ossl_init_base), which the first TLS hop goes through before any TLS object exists: that
// call is the one let through. .init runs before every constructor, so the first call is
// always its own. Until then the capability vector stays zero, which OpenSSL's assembly reads
// as "no extensions": nothing in the client uses libcrypto before that initialisation.
extern "C" void __real_OPENSSL_cpuid_setup();

extern "C" void __wrap_OPENSSL_cpuid_setup() {
  static bool from_init = true;  // once per process, before main
  if (from_init) {
    from_init = false;
    return;
  }
  __real_OPENSSL_cpuid_setup();
}
#endif

namespace quaylock::client {
namespace {

// What libcurl's global initialisation asks of OpenSSL: its built-in engines and the system's
// configuration (crypto policy: protocol versions, ciphers, security level), loaded from the
// default file or OPENSSL_CONF. libcurl ignores a failure here, and so do we: OpenSSL then
// refuses to make TLS objects, and libcurl reports that.
bool InitOpenSSL() {
#ifdef QL_DEFER_OPENSSL_INIT
  __real_OPENSSL_init_ssl(OPENSSL_INIT_ENGINE_ALL_BUILTIN | OPENSSL_INIT_LOAD_CONFIG, nullptr);
#endif
  return true;
}

// Bundles larger than this are left to OpenSSL whole.
constexpr size_t kMaxBundleBytes = 64 << 20;

// A PEM bundle of trusted certificates, loaded by subject name as a chain is verified: before
// OpenSSL looks for the certificates with some subject in a store (the issuer of a certificate
// being verified, or a certificate's own subject), the bundle's certificates with that subject
// are parsed and added to the store; OpenSSL's own search then runs as it would have. Loading
// the file would parse every certificate in it (about 1.7 million instructions each, mostly
// decoding its public key), where a handshake needs one or two. Every certificate with the
// subject is added, as loading the file would have added it, so that OpenSSL chooses among
// the same candidates (a valid one before an expired duplicate), and finds them in the store
// before it consults the hashed folder, as it did. Names match as OpenSSL matches them
// (X509_NAME_cmp: canonical forms, not DER bytes).
//
// The hooks are the store's issuer and certificate searches rather than an X509_LOOKUP
// method: OpenSSL 3.0 hands a lookup method an uninitialised X509_OBJECT to fill, which the
// public API cannot fill safely.
class BundleIndex {
 public:
  // nullptr when the bundle cannot be read or the light reading does not vouch for it.
  static std::unique_ptr<BundleIndex> Read(const std::string& path) {
    platform::FileContent file = platform::ReadWholeFile(path, kMaxBundleBytes);
    if (file.failed_op != nullptr) return nullptr;
    std::unique_ptr<BundleIndex> index(new BundleIndex);
    index->text_ = std::move(file.data);
    auto certs = ReadPemBundle(index->text_);
    if (!certs) return nullptr;
    index->certs_ = std::move(*certs);
    for (size_t i = 0; i < index->certs_.size(); ++i) {
      index->by_key_.emplace(index->certs_[i].subject_key, i);
    }
    index->subjects_.assign(index->certs_.size(), nullptr);
    index->parsed_.assign(index->certs_.size(), nullptr);
    return index;
  }

  ~BundleIndex() {
    for (X509_NAME* name : subjects_) X509_NAME_free(name);
    for (X509* cert : parsed_) X509_free(cert);
  }

  // CURLOPT_SSL_CTX_FUNCTION: hooks the index into a new TLS context's store.
  static CURLcode HookInto(CURL*, void* ssl_ctx, void* self) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!X509_STORE_set_ex_data(store, Slot(), self)) return CURLE_OUT_OF_MEMORY;
    X509_STORE_set_get_issuer(store, &BundleIndex::GetIssuer);
    X509_STORE_set_lookup_certs(store, &BundleIndex::LookupCerts);
    return CURLE_OK;
  }

 private:
  BundleIndex() = default;

  // Where a store keeps its index.
  static int Slot() {
    static const int slot = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
  }

  // Adds the bundle's certificates named `name` to the store of `ctx`. Only the certificates
  // whose subject has the name's key are candidates (all of them when the name has none).
  static void Load(X509_STORE_CTX* ctx, const X509_NAME* name) {
    X509_STORE* store = X509_STORE_CTX_get0_store(ctx);
    auto* self = static_cast<BundleIndex*>(X509_STORE_get_ex_data(store, Slot()));
    if (self == nullptr || name == nullptr) return;
    const unsigned char* der = nullptr;
    size_t size = 0;
    std::optional<std::string> key;
    if (X509_NAME_get0_der(name, &der, &size)) {
      key = NameKey(std::string_view(reinterpret_cast<const char*>(der), size));
    }
    auto consider = [&](size_t i) {
      const X509_NAME* subject = self->Subject(i);
      if (subject == nullptr || X509_NAME_cmp(subject, name) != 0) return;
      // A duplicate of a certificate already in the store is not added twice.
      if (X509* cert = self->Parsed(i); cert != nullptr) X509_STORE_add_cert(store, cert);
    };
    if (!key) {
      for (size_t i = 0; i < self->certs_.size(); ++i) consider(i);
      return;
    }
    // In file order, as loading the file adds them.
    std::vector<size_t> candidates;
    for (auto [it, end] = self->by_key_.equal_range(*key); it != end; ++it) candidates.push_back(it->second);
    std::sort(candidates.begin(), candidates.end());
    for (size_t i : candidates) consider(i);
  }

  static int GetIssuer(X509** issuer, X509_STORE_CTX* ctx, X509* x) {
    Load(ctx, X509_get_issuer_name(x));
    return X509_STORE_CTX_get1_issuer(issuer, ctx, x);
  }

  static STACK_OF(X509)* LookupCerts(X509_STORE_CTX* ctx, const X509_NAME* name) {
    Load(ctx, name);
    return X509_STORE_CTX_get1_certs(ctx, name);
  }

  // The subject of certificate `i`, parsed on first use.
  const X509_NAME* Subject(size_t i) {
    if (subjects_[i] == nullptr) {
      const std::string& der = certs_[i].subject;
      auto* p = reinterpret_cast<const unsigned char*>(der.data());
      subjects_[i] = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
    }
    return subjects_[i];
  }

  // Certificate `i`, parsed on first use; kept for the connections that follow. The light
  // reading vouched for its structure; should OpenSSL still refuse it, it is left out.
  X509* Parsed(size_t i) {
    if (parsed_[i] == nullptr) {
      const std::string der = certs_[i].Der(text_);
      auto* p = reinterpret_cast<const unsigned char*>(der.data());
      parsed_[i] = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    }
    return parsed_[i];
  }

  std::string text_;  // the bundle as it was read, which certs_ refer to
  std::vector<BundleCertificate> certs_;
  std::unordered_multimap<std::string, size_t> by_key_;  // subject key -> certificate
  std::vector<X509_NAME*> subjects_;
  std::vector<X509*> parsed_;
};

// Whether the libcurl in use runs TLS over OpenSSL (a system libcurl may not).
bool CurlUsesOpenSSL() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && info->ssl_version != nullptr &&
         std::string_view(info->ssl_version).starts_with("OpenSSL/");
}

}  // namespace

struct TlsSetup::State {
  bool prepared = false;
  std::unique_ptr<BundleIndex> bundle;  // null: the bundle goes to OpenSSL whole
};

TlsSetup::TlsSetup(TrustRoots roots) : roots_(std::move(roots)), state_(new State) {}
TlsSetup::~TlsSetup() = default;

base::Result<> TlsSetup::Prepare() {
  if (state_->prepared) return {};
  // OpenSSL's initialisation is the process's: once, whatever the number of transports.
  static const bool initialised = InitOpenSSL();
  // Read afresh by every run: a bundle that changed is never seen as it was.
  if (!roots_.file.empty() && CurlUsesOpenSSL()) state_->bundle = BundleIndex::Read(roots_.file);
  state_->prepared = initialised;
  return {};
}

void TlsSetup::Apply(CURL* handle, bool tls_proxy) const {
  // libcurl hands the proxy's TLS context to the same callback; the proxy's trust stays as
  // it is (the bundle is not its), so through a TLS proxy the bundle goes to OpenSSL whole.
  if (state_->bundle != nullptr && !tls_proxy) {
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &BundleIndex::HookInto);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, state_->bundle.get());
  } else if (!roots_.file.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, roots_.file.c_str());
  }
  curl_easy_setopt(handle, CURLOPT_CAPATH, roots_.dir.empty() ? nullptr : roots_.dir.c_str());
}

}  // namespace quaylock::client
