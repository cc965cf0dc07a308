// What the network tests share: a fixture that needs the private namespace and
// leaves the socket layer released, runtime strings that may hold zero bytes,
// a deadline-bounded wait, and filling a connection whose peer does not read.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "core/rt_string.h"
#include "net/socket_layer.h"
#include "net_namespace.h"

#define REQUIRE_NET_NAMESPACE()                                                              \
  if (!net_namespace_active())                                                               \
  GTEST_SKIP() << "needs a private network namespace (unshare -rnmu with the loopback up), " \
                  "which cannot be made here"

// Holds one start reference of the socket layer for the test and releases the
// layer completely afterwards, so that no slot outlives the test.
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_NET_NAMESPACE();
    sock_startup();
  }
  void TearDown() override {
    while (sock_start_count() > 0) sock_shutdown();
    sock_set_family(4);
  }
};

// A runtime string owned by the test; its bytes may include zeros.
struct Bytes {
  RtString s;
  explicit Bytes(std::string_view bytes = {}) {
    str_init(s);
    if (bytes.empty()) return;
    str_reserve(s, static_cast<uint32_t>(bytes.size()), false);
    bytes.copy(s.buf, bytes.size());
    s.buf[bytes.size()] = 0;
    s.length = static_cast<uint32_t>(bytes.size());
  }
  ~Bytes() { str_release(s); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  std::string str() const { return std::string(s.buf, s.length); }
};

// Takes a string a command returned: its bytes, the string released.
inline std::string taken(RtString s) {
  std::string bytes(s.buf, s.length);
  str_release(s);
  return bytes;
}

// Polls the condition every 5 ms until it holds or the time is up.
inline bool eventually(const std::function<bool()>& condition, int ms = 3000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sends on the connection until the system takes nothing more, also after a
// pause (the system grows a connection's buffer as it goes); true when full.
inline bool fill_until_full(int slot) {
  static char junk[65536];
  for (int round = 0; round < 100; ++round) {
    int taken = 0;
    for (int n; (n = sock_send_now(slot, junk, sizeof junk)) > 0;) taken += n;
    if (taken == 0 && round > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}
