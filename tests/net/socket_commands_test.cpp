// The socket commands: binary address strings (bad lengths raise error 4),
// family selection, receive into runtime strings with zero bytes, accept and
// the peer's address string, slot addresses and ports, the address list text
// and error texts, on the private namespace's loopback.
#include <cstring>

#include "core/rt_error.h"
#include "net/socket_commands.h"
#include "net_test_support.h"

namespace {

// The length is given because the bytes hold zeros: without it the string would stop at the first
// one and be a single byte long.
const std::string IPV4_LOOPBACK("\x7f\x00\x00\x01", 4);

class SocketCommands : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // g_last_error is shared by the whole process, so it is cleared before each of these tests;
    // one of them ends by expecting it to be 0.
    rt_clear_last_error();
  }
};

// Opens no socket and runs without the fixture, so it clears g_last_error itself, before its first
// check and again at its end.
TEST(SocketCommandsOffline, FamilySelectionAndAddressTexts) {
  rt_clear_last_error();
  EXPECT_EQ(sock_select_family(6), NET_FAMILY_IPV6);
  EXPECT_EQ(g_last_error, 0);
  // An unsupported version does more than raise the error: the setting falls back to IPv4, so the
  // IPv6 chosen just before is gone.
  EXPECT_EQ(sock_select_family(5), NET_FAMILY_IPV4);
  EXPECT_EQ(g_last_error, ERR_ADDRESS_FAMILY);
  EXPECT_EQ(g_socket_family, NET_FAMILY_IPV4);

  struct Case {
    std::string blob;
    const char* text;
    int32_t error;
  };
  const Case cases[] = {
      {std::string("\xc0\xa8\x00\x01", 4), "192.168.0.1", 0},
      {std::string(15, '\0') + "\x01", "::1", 0},
      {std::string(10, '\0') + "\xff\xff\x01\x02\x03\x04", "::ffff:1.2.3.4", 0},
      {std::string("\x01\x02\x03\x04\x05", 5), "0.0.0.0", ERR_ADDRESS_FAMILY},
      {"", "0.0.0.0", ERR_ADDRESS_FAMILY},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that an error seen below was raised by this case's conversion and
    // not by an earlier one.
    rt_clear_last_error();
    Bytes blob(c.blob);
    EXPECT_EQ(taken(sock_blob_to_text_cmd(blob.s)), c.text);
    EXPECT_EQ(g_last_error, c.error) << c.text;
  }
  Bytes four(IPV4_LOOPBACK);
  NetAddress a = sock_addr_from_blob(four.s, 0x12345);
  EXPECT_EQ(sock_addr_port(a), 0x2345) << "the port's low 16 bits";
  EXPECT_EQ(taken(sock_addr_to_blob(a)), IPV4_LOOPBACK);
  EXPECT_EQ(taken(sock_addr_to_blob(g_net_no_address)), std::string(4, '\0'));
  // A string of three bytes gives port 0 and not the 80 passed in: a bad length spoils the whole
  // address, not just its bytes.
  Bytes bad("abc");
  EXPECT_EQ(sock_addr_from_blob(bad.s, 80).port, 0);
  rt_clear_last_error();
}

TEST_F(SocketCommands, ReceiveKeepsZeroBytesAndEmptiesTheStringOnEveryOtherResult) {
  int listener = sock_listen_cmd(5100);
  ASSERT_GE(listener, 0);
  EXPECT_EQ(sock_slot_port_cmd(listener), 5100);
  // Filled beforehand, so that an emptied string can be told from one that was never written.
  Bytes peer("stale");
  EXPECT_EQ(sock_accept_cmd(listener, peer.s), -1);
  EXPECT_EQ(peer.s.length, 0u) << "no pending connection empties the string";

  Bytes localhost("localhost");
  // 5100 + 65536 is 70636, whose low 16 bits are 5100 again, so the connect reaches the listener
  // above.
  int client = sock_connect_cmd(localhost.s, 5100 + 0x10000, 2000);
  ASSERT_GE(client, 0) << taken(sock_error_text_cmd());
  ASSERT_TRUE(eventually([&] { return sock_readable(listener) == 1; }));
  int server = sock_accept_cmd(listener, peer.s);
  ASSERT_GE(server, 0);
  EXPECT_EQ(peer.str(), IPV4_LOOPBACK);
  EXPECT_EQ(taken(sock_slot_addr_cmd(client)), IPV4_LOOPBACK);

  Bytes data("old text");
  EXPECT_EQ(sock_receive_cmd(server, data.s, 16), -2);
  EXPECT_EQ(data.s.length, 0u);
  EXPECT_EQ(data.s.buf[0], 0);

  Bytes message(std::string("A\0B", 3));
  EXPECT_EQ(sock_send_cmd(client, message.s), 3);
  ASSERT_TRUE(eventually([&] { return sock_readable(server) == 1; }));
  // A count of zero or less returns 0 and empties the string but takes nothing from the
  // connection: the three bytes sent are still there for the next two receives, as 2 and then 1.
  Bytes none("kept?");
  EXPECT_EQ(sock_receive_cmd(server, none.s, 0), 0);
  EXPECT_EQ(none.s.length, 0u);
  EXPECT_EQ(sock_receive_cmd(server, none.s, -4), 0);
  EXPECT_EQ(sock_receive_cmd(server, data.s, 2), 2) << "at most n bytes";
  EXPECT_EQ(data.str(), std::string("A\0", 2));
  EXPECT_EQ(sock_receive_cmd(server, data.s, 100), 1);
  EXPECT_EQ(data.str(), "B");
  EXPECT_EQ(data.s.buf[1], 0);

  // The command answers 1 for a slot it closed and 0 for one already free, unlike sock_close,
  // which answers 0 and -1.
  EXPECT_EQ(sock_close_cmd(client), 1);
  EXPECT_EQ(sock_close_cmd(client), 0);
  ASSERT_TRUE(eventually([&] { return sock_readable(server) == 1; }));
  EXPECT_EQ(sock_receive_cmd(server, data.s, 16), 0);
  EXPECT_EQ(data.s.length, 0u);
  EXPECT_EQ(sock_slot_port_cmd(client), 0) << "a free slot";
  EXPECT_EQ(taken(sock_slot_addr_cmd(client)), std::string(4, '\0'));
  EXPECT_EQ(sock_set_blocking_cmd(server, 1), 0);
  EXPECT_EQ(sock_set_blocking_cmd(client, 1), SOCK_ERR_NOT_SOCKET);
}

TEST_F(SocketCommands, UdpSendToNeedsAValidAddressString) {
  int a = sock_udp_open_cmd(6100);
  int b = sock_udp_open_cmd(6101);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  Bytes data("hello");
  Bytes five("\x7f\x00\x00\x01\x00");
  // The bad address is refused before anything is sent. The receives on b show it: one datagram of
  // 5 bytes, then -2.
  EXPECT_EQ(sock_send_to_cmd(a, data.s, five.s, 6101), -1);
  EXPECT_EQ(g_last_error, ERR_ADDRESS_FAMILY);
  // Cleared here so that the last check covers the calls from here on: a send without a target
  // fails without raising a runtime error.
  rt_clear_last_error();
  EXPECT_EQ(sock_send_cmd(a, data.s), -1) << "a UDP slot needs a target";
  Bytes to(IPV4_LOOPBACK);
  EXPECT_EQ(sock_send_to_cmd(a, data.s, to.s, 6101), 5);
  Bytes got;
  ASSERT_TRUE(eventually([&] { return sock_readable(b) == 1; }));
  EXPECT_EQ(sock_receive_cmd(b, got.s, 64), 5) << "only the valid datagram arrived";
  EXPECT_EQ(got.str(), "hello");
  EXPECT_EQ(sock_slot_port_cmd(b), 6100) << "the sender's port";
  EXPECT_EQ(sock_receive_cmd(b, got.s, 64), -2);
  EXPECT_EQ(g_last_error, 0);
}

TEST_F(SocketCommands, LookupsAndErrorTexts) {
  Bytes unknown("no-such-host.invalid");
  EXPECT_EQ(taken(sock_resolve_cmd(unknown.s)), std::string(4, '\0'));
  EXPECT_EQ(sock_connect_cmd(unknown.s, 80, 100), -1);
  std::string why = taken(sock_error_text_cmd());
  // rfind with position 0 can match only at the start, so this checks that the text begins with
  // the error number and a space.
  EXPECT_EQ(why.rfind(std::to_string(sock_last_error()) + " ", 0), 0u) << "the lookup's error stays: " << why;

  Bytes localhost("localhost");
  EXPECT_EQ(taken(sock_resolve_cmd(localhost.s)), IPV4_LOOPBACK);
  EXPECT_EQ(sock_connect_cmd(localhost.s, 5199, 2000), -1);
  EXPECT_EQ(taken(sock_error_text_cmd()).rfind("10061 ", 0), 0u);
  Bytes six("::1");
  sock_select_family(6);
  EXPECT_EQ(taken(sock_resolve_cmd(six.s)), std::string(15, '\0') + "\x01");
}

TEST_F(SocketCommands, TheLocalAddressTextHasNoTrailingSeparatorAndBalancesItsReference) {
  ASSERT_TRUE(net_namespace_hosts("torvane-test", "10.0.0.2 torvane-test\n127.0.0.1 torvane-test\n"));
  EXPECT_EQ(taken(sock_local_ip_text()), "10.0.0.2|127.0.0.1");
  EXPECT_EQ(sock_start_count(), 1);
  ASSERT_TRUE(net_namespace_hosts("torvane-test", "127.0.0.1 localhost torvane-test\n::1 localhost\n"));
  EXPECT_EQ(taken(sock_local_ip_text()), "127.0.0.1");
  // Only IPv4 entries are left for this machine's name, and the list does not fall back to them
  // once IPv6 is chosen.
  sock_select_family(6);
  ASSERT_TRUE(net_namespace_hosts("torvane-test", "127.0.0.1 torvane-test\n"));
  EXPECT_EQ(taken(sock_local_ip_text()), "") << "no IPv6 address at all";
  // Puts back a file with both loopbacks, since the hosts file outlives this test and others look
  // up localhost.
  ASSERT_TRUE(net_namespace_hosts("torvane-test", "127.0.0.1 localhost torvane-test\n::1 localhost\n"));
}

}  // namespace
