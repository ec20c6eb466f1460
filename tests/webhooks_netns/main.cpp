// The blocked-address tests run in a network and mount namespace of this program's own, entered
// before anything else starts a thread: its loopback interface holds a private, a public and
// an IPv6 address besides 127.0.0.1, where the tests' receivers listen, its /etc/hosts
// (bound over the system's) names them, and its /etc/resolv.conf sends every other name to a
// name server the tests run on 127.0.0.1. A sandbox that called an address it should have
// blocked reaches one of those receivers, never another machine. Where no namespace can be
// made (not root, no `ip`), the tests skip and say why ($QL_WEBHOOK_NETNS).

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/net.h"

namespace {

// "" once inside, otherwise why not.
std::string EnterOwnNetwork() {
  if (::geteuid() != 0) return "needs root (a network namespace)";
  const std::string ip = testing_support::FindProgram("ip");
  if (ip.empty()) return "ip is not installed (iproute2)";
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return "cannot make a network namespace";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "cannot make mounts private";
  for (const char* cmd : {" link set lo up", " addr add 10.7.0.2/32 dev lo", " addr add 192.0.2.2/32 dev lo",
                          " addr add fd07::2/128 dev lo nodad"}) {
    if (std::system((ip + cmd).c_str()) != 0) return "ip" + std::string(cmd) + " failed";
  }
  char hosts[] = "/tmp/ql-hooks-hosts-XXXXXX";
  const int fd = ::mkstemp(hosts);
  if (fd < 0) return "cannot write a hosts file";
  ::close(fd);
  std::ofstream(hosts) << "127.0.0.1 localhost\n"
                          "::1 localhost ip6-localhost\n"
                          "10.7.0.2 hooks.private.test\n"
                          "127.0.0.1 hooks.loop.test\n"
                          "127.0.0.1 hooks.mixed.test\n"
                          "10.7.0.2 hooks.mixed.test\n";
  const bool bound = ::mount(hosts, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
  ::unlink(hosts);  // the mount keeps it
  if (!bound) return "cannot bind a hosts file over /etc/hosts";
  // Other names go to the tests' own name server on this namespace's loopback.
  char resolv[] = "/tmp/ql-hooks-resolv-XXXXXX";
  const int rfd = ::mkstemp(resolv);
  if (rfd < 0) return "cannot write a resolv.conf";
  ::close(rfd);
  std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n";
  const bool resolv_bound = ::mount(resolv, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  ::unlink(resolv);
  if (!resolv_bound) return "cannot bind a resolv.conf over /etc/resolv.conf";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const bool listing = ::testing::GTEST_FLAG(list_tests);
  const std::string why_not = listing ? "listing only" : EnterOwnNetwork();
  ::setenv("QL_WEBHOOK_NETNS", why_not.empty() ? "inside" : why_not.c_str(), 1);
  return RUN_ALL_TESTS();
}
