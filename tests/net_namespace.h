// A private network for network tests and benches: the program re-executes
// itself under "unshare -rnmu" (its own user, network, mount and host-name
// namespaces; see private_namespace.h), brings the loopback up there and
// answers name lookups from a hosts file of its own, so no packet can leave for
// another machine and no lookup reaches a name server. Where the namespace
// cannot be made the program runs as it is and net_namespace_active() says so.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "private_namespace.h"

namespace net_namespace_detail {

inline bool& active() {
  static bool flag = false;
  return flag;
}

inline std::string scratch_file(const char* name) {
  return "/tmp/torvane-netns-" + std::to_string(getpid()) + "-" + name;
}

inline bool bind_file(const std::string& text, const char* scratch_name, const char* target) {
  std::string path = scratch_file(scratch_name);
  { std::ofstream(path) << text; }
  umount2(target, MNT_DETACH);
  bool ok = mount(path.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
  unlink(path.c_str());
  return ok;
}

}  // namespace net_namespace_detail

// Runs a shell command inside the namespace; true when it exits 0.
inline bool net_namespace_run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The host name and the hosts file that lookups read from now on.
inline bool net_namespace_hosts(const std::string& host_name, const std::string& hosts_text) {
  return sethostname(host_name.c_str(), host_name.size()) == 0 &&
         net_namespace_detail::bind_file(hosts_text, "hosts", "/etc/hosts");
}

// Puts an extra address (e.g. "10.0.0.2/32") on the namespace's loopback.
inline bool net_namespace_add_address(const std::string& address) {
  return net_namespace_run("ip addr add " + address + " dev lo 2>/dev/null");
}

inline bool net_namespace_active() { return net_namespace_detail::active(); }

// Call first in main. Returns only in the process that runs the program: the
// one inside the namespace, or the original one when no namespace can be made.
inline void net_namespace_enter(int argc, char** argv) {
  if (!private_namespace_enter(argc, argv, "-rnmu", "TORVANE_NETNS", "network tests are skipped")) return;
  bool ok = net_namespace_run("ip link set lo up") &&
            net_namespace_hosts("torvane-test", "127.0.0.1 localhost torvane-test\n::1 localhost\n") &&
            net_namespace_detail::bind_file("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n", "resolv",
                                            "/etc/resolv.conf");
  if (!ok) std::fprintf(stderr, "net namespace: the loopback or the hosts file could not be set up\n");
  net_namespace_detail::active() = ok;
}
