// Session tests' fixture: runtime session records inside the private namespace,
// where this machine's name resolves to 10.0.0.2, an address on the namespace's
// own loopback, so that hosting connects there. Each command runs on the
// session that `on` makes current; everything is stopped and freed afterwards.
#pragma once

#include <set>
#include <string>

#include "core/runtime_state.h"
#include "net/session.h"
#include "net/session_commands.h"
#include "net/socket_commands.h"
#include "net_test_support.h"
#include "services/threads.h"

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_NET_NAMESPACE();
    net_namespace_add_address("10.0.0.2/32");
    ASSERT_TRUE(net_namespace_hosts("torvane-test", "10.0.0.2 torvane-test\n127.0.0.1 localhost\n"));
    host = sess_create();
    joiner = sess_create();
    g_session = host;
  }

  void TearDown() override {
    for (NetSession* s : {joiner, host}) {
      if (!s) continue;
      g_session = s;
      sess_stop();
      mutex_destroy(&s->mutex);
      delete s;
    }
    g_session = nullptr;
    while (sock_start_count() > 0) sock_shutdown();
    net_namespace_hosts("torvane-test", "127.0.0.1 localhost torvane-test\n::1 localhost\n");
  }

  // Makes the session current for the commands that follow.
  void on(NetSession* s) { g_session = s; }

  int32_t player(const std::string& name) {
    Bytes n(name);
    return sess_create_player(n.s);
  }

  int32_t send(int32_t from, int32_t to, const std::string& text) {
    Bytes t(text);
    return sess_send_text(from, to, t.s);
  }

  // The next text for the local player, waiting up to ms for one.
  std::string receive(int32_t id, int ms = 3000) {
    std::string text;
    eventually([&] { return !(text = taken(sess_receive_text(id))).empty(); }, ms);
    return text;
  }

  int32_t join(const std::string& host_name, int32_t port) {
    Bytes h(host_name);
    return sess_join(h.s, port);
  }

  std::string name_of(int32_t id) { return taken(sess_player_name(id)); }

  // After the program took the current session's slots: a listener and a
  // connection to it that the program opens now, one of them in a number the
  // session had, are the program's own through the session's stop. The
  // listener gets its connection and the bytes sent arrive as sent, with
  // nothing of the session's on either end.
  void expect_later_sockets_are_the_programs(const std::set<int>& session_slots, int32_t port) {
    int listener = sock_listen_cmd(port);
    Bytes loopback("127.0.0.1");
    int client = sock_connect_cmd(loopback.s, port, 2000);
    ASSERT_GE(listener, 0);
    ASSERT_GE(client, 0);
    EXPECT_TRUE(session_slots.count(listener) || session_slots.count(client)) << "numbers the session had";
    Bytes peer;
    int server = -1;
    ASSERT_TRUE(eventually([&] { return (server = sock_accept_cmd(listener, peer.s)) >= 0; }))
        << "the program's listener gets its connection";
    EXPECT_EQ(sess_stop(), 1) << "the program's reference is left";
    Bytes ping("ping");
    EXPECT_EQ(sock_send_cmd(client, ping.s), 4);
    Bytes got;
    EXPECT_TRUE(eventually([&] { return sock_receive_cmd(server, got.s, 16) > 0; }));
    EXPECT_EQ(got.str(), "ping");
    EXPECT_EQ(sock_receive_cmd(server, got.s, 16), -2) << "nothing more came";
    EXPECT_EQ(sock_receive_cmd(client, got.s, 16), -2) << "nothing came to the connecting end";
    EXPECT_EQ(sock_slot_port_cmd(listener), port) << "the listener is still open";
  }

  NetSession* host = nullptr;
  NetSession* joiner = nullptr;
};
