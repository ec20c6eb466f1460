// libcurl's c-ares channels, made when a name is first looked up (the build links libcurl's
// calls here with --wrap, CMakeLists.txt).
//
// libcurl makes a channel for every handle (ours, and the one its connection cache keeps for
// closing connections), and c-ares reads resolv.conf, nsswitch.conf and /dev/urandom for each
// and lays out its query tables, then takes them down again at exit: a quarter of a small
// GET's instructions. A URL whose host is an IP literal never looks a name up, so until the
// first lookup the channel is only its options; from then on every call goes to c-ares as
// before. The channel also gets the resolver's timeout and attempts as glibc reads them
// (resolver_timing.h), where libcurl set none.

#ifdef QL_CURL_ARES

#include <ares.h>

#include <new>

#include "base/resolver_timing.h"

extern "C" {
int __real_ares_init_options(ares_channel* channel, struct ares_options* options, int optmask);
void __real_ares_destroy(ares_channel channel);
void __real_ares_cancel(ares_channel channel);
int __real_ares_getsock(ares_channel channel, ares_socket_t* socks, int numsocks);
struct timeval* __real_ares_timeout(ares_channel channel, struct timeval* maxtv, struct timeval* tv);
void __real_ares_process(ares_channel channel, fd_set* read_fds, fd_set* write_fds);
void __real_ares_process_fd(ares_channel channel, ares_socket_t read_fd, ares_socket_t write_fd);
void __real_ares_gethostbyname(ares_channel channel, const char* name, int family,
                               ares_host_callback callback, void* arg);
void __real_ares_getaddrinfo(ares_channel channel, const char* node, const char* service,
                             const struct ares_addrinfo_hints* hints,
                             ares_addrinfo_callback callback, void* arg);
int __real_ares_set_servers_csv(ares_channel channel, const char* servers);
int __real_ares_set_servers_ports_csv(ares_channel channel, const char* servers);
void __real_ares_set_local_dev(ares_channel channel, const char* local_dev_name);
void __real_ares_set_local_ip4(ares_channel channel, unsigned int local_ip);
void __real_ares_set_local_ip6(ares_channel channel, const unsigned char* local_ip6);
}

namespace quaylock::client {
namespace {

// What libcurl holds as its ares_channel.
struct LazyChannel {
  struct ares_options options;
  int optmask;
  ares_channel real = nullptr;
  int status = ARES_SUCCESS;  // of making `real`, once tried
};

LazyChannel* Lazy(ares_channel channel) { return reinterpret_cast<LazyChannel*>(channel); }

int InitWithTiming(ares_channel* channel, struct ares_options options, int optmask) {
  const base::ResolverTiming t = base::ResolverTiming::Read();
  if (!(optmask & (ARES_OPT_TIMEOUT | ARES_OPT_TIMEOUTMS))) {
    options.timeout = t.timeout_ms;
    optmask |= ARES_OPT_TIMEOUTMS;
  }
  if (!(optmask & ARES_OPT_TRIES)) {
    options.tries = t.attempts;
    optmask |= ARES_OPT_TRIES;
  }
  return __real_ares_init_options(channel, &options, optmask);
}

// The c-ares channel, made now if it was not yet; null when making it failed.
ares_channel Real(ares_channel channel) {
  LazyChannel* lazy = Lazy(channel);
  if (lazy->real == nullptr && lazy->status == ARES_SUCCESS) {
    lazy->status = InitWithTiming(&lazy->real, lazy->options, lazy->optmask);
    if (lazy->status != ARES_SUCCESS) lazy->real = nullptr;
  }
  return lazy->real;
}

}  // namespace
}  // namespace quaylock::client

using quaylock::client::Lazy;
using quaylock::client::Real;

extern "C" {

// Only options without memory of their own can wait (libcurl passes the socket callback and
// its argument); anything else makes the channel at once.
int __wrap_ares_init_options(ares_channel* channel, struct ares_options* options, int optmask) {
  if (optmask & ~ARES_OPT_SOCK_STATE_CB) {
    return quaylock::client::InitWithTiming(channel, *options, optmask);
  }
  auto* lazy = new (std::nothrow) quaylock::client::LazyChannel{*options, optmask};
  if (lazy == nullptr) return ARES_ENOMEM;
  *channel = reinterpret_cast<ares_channel>(lazy);
  return ARES_SUCCESS;
}

void __wrap_ares_destroy(ares_channel channel) {
  if (Lazy(channel)->real != nullptr) __real_ares_destroy(Lazy(channel)->real);
  delete Lazy(channel);
}

// A channel not yet made has no query, socket or timer: these have nothing to do.
void __wrap_ares_cancel(ares_channel channel) {
  if (Lazy(channel)->real != nullptr) __real_ares_cancel(Lazy(channel)->real);
}
int __wrap_ares_getsock(ares_channel channel, ares_socket_t* socks, int numsocks) {
  return Lazy(channel)->real != nullptr ? __real_ares_getsock(Lazy(channel)->real, socks, numsocks) : 0;
}
struct timeval* __wrap_ares_timeout(ares_channel channel, struct timeval* maxtv, struct timeval* tv) {
  return Lazy(channel)->real != nullptr ? __real_ares_timeout(Lazy(channel)->real, maxtv, tv) : maxtv;
}
void __wrap_ares_process(ares_channel channel, fd_set* read_fds, fd_set* write_fds) {
  if (Lazy(channel)->real != nullptr) __real_ares_process(Lazy(channel)->real, read_fds, write_fds);
}
void __wrap_ares_process_fd(ares_channel channel, ares_socket_t read_fd, ares_socket_t write_fd) {
  if (Lazy(channel)->real != nullptr) __real_ares_process_fd(Lazy(channel)->real, read_fd, write_fd);
}

// Lookups make the channel; when that fails, the lookup fails with the reason, as a failed
// lookup does.
void __wrap_ares_gethostbyname(ares_channel channel, const char* name, int family,
                               ares_host_callback callback, void* arg) {
  if (ares_channel real = Real(channel)) return __real_ares_gethostbyname(real, name, family, callback, arg);
  callback(arg, Lazy(channel)->status, 0, nullptr);
}
void __wrap_ares_getaddrinfo(ares_channel channel, const char* node, const char* service,
                             const struct ares_addrinfo_hints* hints,
                             ares_addrinfo_callback callback, void* arg) {
  if (ares_channel real = Real(channel)) {
    return __real_ares_getaddrinfo(real, node, service, hints, callback, arg);
  }
  callback(arg, Lazy(channel)->status, 0, nullptr);
}

// Settings make the channel, to hold them.
int __wrap_ares_set_servers_csv(ares_channel channel, const char* servers) {
  ares_channel real = Real(channel);
  return real != nullptr ? __real_ares_set_servers_csv(real, servers) : Lazy(channel)->status;
}
int __wrap_ares_set_servers_ports_csv(ares_channel channel, const char* servers) {
  ares_channel real = Real(channel);
  return real != nullptr ? __real_ares_set_servers_ports_csv(real, servers) : Lazy(channel)->status;
}
void __wrap_ares_set_local_dev(ares_channel channel, const char* local_dev_name) {
  if (ares_channel real = Real(channel)) __real_ares_set_local_dev(real, local_dev_name);
}
void __wrap_ares_set_local_ip4(ares_channel channel, unsigned int local_ip) {
  if (ares_channel real = Real(channel)) __real_ares_set_local_ip4(real, local_ip);
}
void __wrap_ares_set_local_ip6(ares_channel channel, const unsigned char* local_ip6) {
  if (ares_channel real = Real(channel)) __real_ares_set_local_ip6(real, local_ip6);
}

}  // extern "C"

#endif  // QL_CURL_ARES
