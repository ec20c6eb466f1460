// The C library's name-service calls, as the static programs have them (cmake/static.cmake
// links them in place of glibc's with --wrap). glibc's own go through NSS, which a static
// program can only do by loading the system's NSS modules, built for that system's glibc and
// not ours. Nothing here looks a name up: host names are c-ares' (the client's libcurl), and
// what remains is numeric.
//
// - getaddrinfo, freeaddrinfo, getnameinfo: numeric addresses and ports only (the sandbox's
//   listen address; OpenSSL's BIO_lookup, which neither program calls). A name is EAI_NONAME.
// - gethostbyname: finds nothing (OpenSSL's BIO_gethostbyname, never called).
// - getservbyname, getservbyport_r: there is no services database. c-ares would ask for a
//   service given by name; libcurl hands it the port as a number (ARES_AI_NUMERICSERV).

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One result with room for its address, so that freeing it is one free (and the name, when
// AI_CANONNAME asked for it).
struct Entry {
  addrinfo info;
  sockaddr_storage address;
};

// The port of a service given as digits; -1 for anything else.
int NumericPort(const char* service) {
  if (service == nullptr) return 0;
  if (*service == '\0') return -1;
  long port = 0;
  for (const char* c = service; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return -1;
    port = port * 10 + (*c - '0');
    if (port > 65535) return -1;
  }
  return static_cast<int>(port);
}

bool Append(addrinfo**& tail, int family, const void* address, int port, int socktype, int protocol) {
  auto* e = static_cast<Entry*>(std::calloc(1, sizeof(Entry)));
  if (e == nullptr) return false;
  e->info.ai_family = family;
  e->info.ai_socktype = socktype;
  e->info.ai_protocol = protocol;
  e->info.ai_addr = reinterpret_cast<sockaddr*>(&e->address);
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&e->address);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&a->sin_addr, address, sizeof a->sin_addr);
    e->info.ai_addrlen = sizeof(sockaddr_in);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&e->address);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&a->sin6_addr, address, sizeof a->sin6_addr);
    e->info.ai_addrlen = sizeof(sockaddr_in6);
  }
  *tail = &e->info;
  tail = &e->info.ai_next;
  return true;
}

}  // namespace

extern "C" {

void __wrap_freeaddrinfo(addrinfo* list) {
  while (list != nullptr) {
    addrinfo* next = list->ai_next;
    std::free(list->ai_canonname);
    std::free(list);  // the Entry it starts
    list = next;
  }
}

int __wrap_getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  const int flags = hints ? hints->ai_flags : 0;
  const int family = hints ? hints->ai_family : AF_UNSPEC;
  if (family != AF_UNSPEC && family != AF_INET && family != AF_INET6) return EAI_FAMILY;
  if (node == nullptr && service == nullptr) return EAI_NONAME;
  const int port = NumericPort(service);
  if (port < 0) return (flags & AI_NUMERICSERV) ? EAI_NONAME : EAI_SERVICE;

  // The addresses: the one written, or with no node the wildcard (AI_PASSIVE) or loopback.
  in_addr v4{};
  in6_addr v6{};
  bool have4 = false;
  bool have6 = false;
  if (node == nullptr) {
    v4.s_addr = htonl((flags & AI_PASSIVE) ? INADDR_ANY : INADDR_LOOPBACK);
    v6 = (flags & AI_PASSIVE) ? in6addr_any : in6addr_loopback;
    have4 = family != AF_INET6;
    have6 = family != AF_INET;
  } else if (inet_aton(node, &v4) != 0) {
    have4 = true;
    if (family == AF_INET6) {
      if (!(flags & AI_V4MAPPED)) return EAI_ADDRFAMILY;
      unsigned char* b = v6.s6_addr;  // ::ffff:a.b.c.d
      b[10] = b[11] = 0xff;
      std::memcpy(b + 12, &v4, 4);
      have4 = false;
      have6 = true;
    }
  } else if (inet_pton(AF_INET6, node, &v6) == 1) {
    if (family == AF_INET) return EAI_ADDRFAMILY;
    have6 = true;
  } else {
    return EAI_NONAME;  // a name, which only c-ares resolves
  }

  const int socktype = hints ? hints->ai_socktype : 0;
  const int protocol = hints ? hints->ai_protocol : 0;
  struct Kind {
    int socktype, protocol;
  };
  Kind kinds[2];
  int nkinds = 0;
  if (socktype == 0 || socktype == SOCK_STREAM) kinds[nkinds++] = {SOCK_STREAM, protocol ? protocol : IPPROTO_TCP};
  if (socktype == 0 || socktype == SOCK_DGRAM) kinds[nkinds++] = {SOCK_DGRAM, protocol ? protocol : IPPROTO_UDP};
  if (nkinds == 0) kinds[nkinds++] = {socktype, protocol};

  addrinfo* head = nullptr;
  addrinfo** tail = &head;
  for (int k = 0; k < nkinds; ++k) {
    if ((have6 && !Append(tail, AF_INET6, &v6, port, kinds[k].socktype, kinds[k].protocol)) ||
        (have4 && !Append(tail, AF_INET, &v4, port, kinds[k].socktype, kinds[k].protocol))) {
      __wrap_freeaddrinfo(head);
      return EAI_MEMORY;
    }
  }
  if ((flags & AI_CANONNAME) && node != nullptr) {
    head->ai_canonname = strdup(node);
    if (head->ai_canonname == nullptr) {
      __wrap_freeaddrinfo(head);
      return EAI_MEMORY;
    }
  }
  *res = head;
  return 0;
}

int __wrap_getnameinfo(const sockaddr* sa, socklen_t salen, char* host, socklen_t hostlen, char* serv,
                       socklen_t servlen, int flags) {
  if (flags & NI_NAMEREQD) return EAI_NONAME;  // no name is ever known
  int port = 0;
  if (sa->sa_family == AF_INET && salen >= sizeof(sockaddr_in)) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(sa);
    if (host && hostlen && inet_ntop(AF_INET, &a->sin_addr, host, hostlen) == nullptr) return EAI_OVERFLOW;
    port = ntohs(a->sin_port);
  } else if (sa->sa_family == AF_INET6 && salen >= sizeof(sockaddr_in6)) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(sa);
    if (host && hostlen) {
      if (inet_ntop(AF_INET6, &a->sin6_addr, host, hostlen) == nullptr) return EAI_OVERFLOW;
      if (a->sin6_scope_id != 0) {
        const size_t used = std::strlen(host);
        const int n = std::snprintf(host + used, hostlen - used, "%%%u", a->sin6_scope_id);
        if (n < 0 || static_cast<size_t>(n) >= hostlen - used) return EAI_OVERFLOW;
      }
    }
    port = ntohs(a->sin6_port);
  } else {
    return EAI_FAMILY;
  }
  if (serv && servlen) {
    const int n = std::snprintf(serv, servlen, "%d", port);
    if (n < 0 || static_cast<socklen_t>(n) >= servlen) return EAI_OVERFLOW;
  }
  return 0;
}

hostent* __wrap_gethostbyname(const char*) {
  h_errno = HOST_NOT_FOUND;
  return nullptr;
}

servent* __wrap_getservbyname(const char*, const char*) { return nullptr; }

int __wrap_getservbyport_r(int, const char*, servent*, char*, size_t, servent** result) {
  *result = nullptr;
  return ENOENT;
}

}  // extern "C"
