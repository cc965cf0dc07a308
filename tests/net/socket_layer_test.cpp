// The socket layer on the private namespace's loopback: listen, connect (refused,
// timed out and answered late), accept, sends and receives in every outcome
// (one held while its slot is released among them), UDP, the full table, free
// and out-of-range slots, the start count, lookups and the address list from
// the namespace's own hosts file, and address texts checked against the
// system's own formatter.
#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "net_test_support.h"

namespace {

const uint8_t IPV4_LOOPBACK[4] = {127, 0, 0, 1};
const uint8_t IPV6_LOOPBACK[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

std::string ipv6_text(const uint8_t bytes[16]) {
  char out[64];
  sock_ipv6_to_text(bytes, out);
  return out;
}

// The text is copied into the returned string before the local buffer goes away; INET6_ADDRSTRLEN
// has room for the longest address and its end byte.
std::string system_ipv6_text(const uint8_t bytes[16]) {
  char out[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, bytes, out, sizeof out);
}

TEST(AddressText, Ipv6TextAsTheSystemWritesIt) {
  struct Case {
    std::vector<uint16_t> groups;
    const char* text;
  };
  // The rules behind these texts: the longest run of zero groups becomes "::", the first one if
  // two are equally long (2001:db8::1:0:0:1), and a single zero group is never shortened
  // (1:0:2:0:3:0:4:0). The last 32 bits are written dotted when exactly six zero groups come
  // before them, or five and then ffff; with seven zero groups the text is "::1".
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, "2001:db8::1:0:0:1"},
      {{0, 0, 0, 0, 0, 0xffff, 0x102, 0x304}, "::ffff:1.2.3.4"},
      {{0, 0, 0, 0, 0, 0, 0x102, 0x304}, "::1.2.3.4"},
      {{1, 0, 2, 0, 3, 0, 4, 0}, "1:0:2:0:3:0:4:0"},
      {{0xfe80, 0, 0, 0, 0, 0, 0, 1}, "fe80::1"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
      {{1, 0, 0, 2, 0, 0, 0, 3}, "1:0:0:2::3"},
  };
  for (const Case& c : cases) {
    uint8_t bytes[16];
    for (int i = 0; i < 8; ++i) {
      // Groups go in high byte first, the order of an address on the wire: 0x2001 becomes 0x20,
      // 0x01.
      bytes[2 * i] = static_cast<uint8_t>(c.groups[i] >> 8);
      bytes[2 * i + 1] = static_cast<uint8_t>(c.groups[i]);
    }
    EXPECT_EQ(ipv6_text(bytes), c.text);
    EXPECT_EQ(ipv6_text(bytes), system_ipv6_text(bytes));
  }
  // Groups that are mostly zero, with the mapped form's ffff now and then.
  std::mt19937 random(7);
  // The fixed seed gives the same addresses on every run, so a failing round can be repeated.
  for (int round = 0; round < 5000; ++round) {
    uint8_t bytes[16] = {};
    for (int i = 0; i < 8; ++i) {
      uint32_t pick = random() % 4;
      // A group is random for one pick in four and otherwise zero, except that pick 1 makes group
      // 5 ffff. Five leading zero groups and that ffff come together in about 6% of the rounds,
      // some 300 of the 5000, which is enough to exercise the mapped form.
      uint16_t group = pick == 0 ? static_cast<uint16_t>(random()) : pick == 1 && i == 5 ? 0xffff : 0;
      bytes[2 * i] = static_cast<uint8_t>(group >> 8);
      bytes[2 * i + 1] = static_cast<uint8_t>(group);
    }
    ASSERT_EQ(ipv6_text(bytes), system_ipv6_text(bytes)) << "round " << round;
  }
}

TEST(AddressText, Ipv4HelperStoresTheBytesReversed) {
  NetAddress a = sock_addr_ipv4(1, 2, 3, 4, 80);
  EXPECT_STREQ(sock_addr_to_text(a), "4.3.2.1");
  EXPECT_EQ(sock_addr_port(a), 80);
  EXPECT_EQ(a.port, htons(80));
  char out[64];
  const uint8_t bytes[4] = {192, 168, 0, 1};
  sock_addr_bytes_to_text(NET_FAMILY_IPV4, bytes, out);
  EXPECT_STREQ(out, "192.168.0.1");
  sock_addr_bytes_to_text(NET_FAMILY_IPV6, IPV6_LOOPBACK, out);
  EXPECT_STREQ(out, "::1");
}

// Builds the target address for a connect or a UDP send. Any version but 6 gets the IPv4 bytes,
// and the port is given in host byte order.
NetAddress loopback(int version, uint16_t port) {
  NetAddress a{};
  sock_addr_make(a, sock_family_code(version), version == 6 ? IPV6_LOOPBACK : IPV4_LOOPBACK, port);
  return a;
}

// A connected pair: the listener's accepted end and the connecting end.
struct Pair {
  // -1 is no slot, the same value that the calls filling these return on failure.
  int listener = -1, client = -1, server = -1;
};

// One thread can do both ends because the system completes the connection while it waits in the
// listener's queue; accept only collects it. The listener takes its family from the current
// setting, so version has to agree with that. The checks are EXPECT because ASSERT cannot be used
// in a function that returns a value.
Pair connected(int version, uint16_t port) {
  Pair p;
  p.listener = sock_tcp_listen(port);
  p.client = sock_tcp_connect(loopback(version, port), 2000);
  EXPECT_TRUE(eventually([&] { return sock_readable(p.listener) == 1; }));
  p.server = sock_tcp_accept(p.listener, nullptr);
  EXPECT_GE(p.server, 0) << "error " << sock_last_error();
  return p;
}

// The namespace's count of SYNs dropped because a listener's queue was full.
long listen_overflows() {
  std::ifstream in("/proc/net/netstat");
  std::string names, values;
  // The file comes in pairs of lines, names and then their values in the same order, so both are
  // read together and matched by position.
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream name_words(names), value_words(values);
    std::string name, value;
    while (name_words >> name && value_words >> value) {
      if (name == "ListenOverflows") return std::stol(value);
    }
  }
  // If the counter is not found, the count never rises above this -1, and the test that waits for
  // a dropped SYN fails instead of passing unproved.
  return -1;
}

class Sockets : public NetTest {};

TEST_F(Sockets, ListenConnectAndAcceptOnBothFamilies) {
  for (int version : {4, 6}) {
    SCOPED_TRACE(version);
    EXPECT_EQ(sock_set_family(version), sock_family_code(version));
    int listener = sock_tcp_listen(5000);
    ASSERT_GE(listener, 0) << "error " << sock_last_error();
    NetAddress bound = sock_slot_address(listener);
    EXPECT_EQ(bound.family, g_socket_family);
    EXPECT_EQ(bound.port, htons(5000));
    // -2 means nothing is waiting yet and 1 means ready. The listener does not block, so the
    // accept below fails at once with "would block" instead of waiting for a client.
    EXPECT_EQ(sock_readable(listener), -2);
    EXPECT_EQ(sock_tcp_accept(listener, nullptr), -1);
    EXPECT_EQ(sock_last_error(), SOCK_ERR_WOULD_BLOCK);

    NetAddress target = loopback(version, 5000);
    int client = sock_tcp_connect(target, 2000);
    ASSERT_GE(client, 0) << "error " << sock_last_error();
    // A connecting slot reports the address it connected to, an accepted one its peer's, and a
    // listener the address it is bound to.
    EXPECT_TRUE(sock_addr_equal(sock_slot_address(client), target));
    ASSERT_TRUE(eventually([&] { return sock_readable(listener) == 1; }));
    NetAddress peer{};
    int server = sock_tcp_accept(listener, &peer);
    ASSERT_GE(server, 0) << "error " << sock_last_error();
    EXPECT_EQ(peer.family, target.family);
    // The peer's port is one the system picked for the client, so only the family and the address
    // bytes can be compared with the target.
    EXPECT_EQ(std::memcmp(peer.address, target.address, 16), 0);
    EXPECT_TRUE(sock_addr_equal(sock_slot_address(server), peer));
    EXPECT_EQ(sock_send(client, "ping", 4, nullptr), 4);
    // Zeroed and larger than the message, so the four bytes received read as a terminated string.
    char got[8] = {};
    ASSERT_TRUE(eventually([&] { return sock_readable(server) == 1; }));
    EXPECT_EQ(sock_receive(server, got, sizeof got, false), 4);
    EXPECT_STREQ(got, "ping");
    for (int slot : {client, server, listener}) EXPECT_EQ(sock_close(slot), 0);
  }
}

TEST_F(Sockets, AnIpv6ListenerTakesNoIpv4ConnectionsAndLeavesThePortToIpv4) {
  sock_set_family(6);
  int v6 = sock_tcp_listen(5001);
  ASSERT_GE(v6, 0);
  // If the listener also took IPv4, this connect would succeed and the IPv4 listen below would
  // find the port in use. The connect follows its target's family, not the setting, which is still
  // IPv6 here.
  EXPECT_EQ(sock_tcp_connect(loopback(4, 5001), 2000), -1);
  EXPECT_EQ(sock_last_error(), SOCK_ERR_REFUSED);
  sock_set_family(4);
  EXPECT_GE(sock_tcp_listen(5001), 0) << "error " << sock_last_error();
}

TEST_F(Sockets, ARefusedConnectionNamesItsErrorAndLeavesNoSlot) {
  EXPECT_EQ(sock_tcp_connect(loopback(4, 5999), 2000), -1);
  EXPECT_EQ(sock_last_error(), SOCK_ERR_REFUSED);
  EXPECT_EQ(std::string(sock_last_error_text()).rfind("10061 ", 0), 0u) << sock_last_error_text();
  // Slots are handed out from the lowest free one, so in an empty table the failed connect would
  // have used slot 0.
  EXPECT_TRUE(sock_addr_equal(sock_slot_address(0), g_net_no_address)) << "the failed connect's slot is free";
  EXPECT_EQ(sock_tcp_connect(g_net_no_address, 100), -1);
}

TEST_F(Sockets, AConnectThatIsNotAnsweredTimesOutAndOneGivenZeroWaitsForALateAnswer) {
  // The listener's queue takes its backlog and one more; later connections
  // get no answer while nobody accepts: the system drops their SYN and sends
  // it again after a second.
  int listener = sock_tcp_listen(5002);
  ASSERT_GE(listener, 0);
  double took = 0;
  int attempts = 0;
  // The connected slots are deliberately kept open and never accepted, so each one fills a place
  // in the queue; the first connect to get no answer within 300 ms ends the loop.
  for (; attempts < 20; ++attempts) {
    auto start = std::chrono::steady_clock::now();
    int slot = sock_tcp_connect(loopback(4, 5002), 300);
    took = seconds_since(start);
    if (slot < 0) break;
  }
  ASSERT_LT(attempts, 20) << "every connection was answered";
  EXPECT_GE(attempts, 10);
  // A connect that runs out of time reports "in progress", not the "timed out" that a bounded send
  // reports.
  EXPECT_EQ(sock_last_error(), SOCK_ERR_IN_PROGRESS);
  EXPECT_EQ(std::string(sock_last_error_text()).rfind("10036 ", 0), 0u) << sock_last_error_text();
  EXPECT_GE(took, 0.29);
  EXPECT_LT(took, 1.5);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sock_tcp_connect(loopback(4, 5002), 1), -1);
  EXPECT_LT(seconds_since(start), 0.2) << "a 1 ms wait";

  // Room in the queue once the system has dropped the first SYN: only the SYN
  // sent again is answered, so the handshake takes a second or more. 0 waits
  // the default time-out.
  const long overflows = listen_overflows();
  // connected tells the acceptor to stop. dropped is written by the acceptor and read only after
  // the join.
  std::atomic<bool> connected{false}, dropped{false};
  std::thread acceptor([&] {
    // Nothing is accepted until the count of dropped SYNs has risen. Accepting sooner would make
    // room in the queue, the first SYN would be answered, and the late answer would not be tested.
    dropped = eventually([&] { return listen_overflows() > overflows; }, 5000);
    while (!connected) {
      // Each accept frees one place in the queue. It returns at once when nothing is pending, so
      // the thread sleeps a little rather than spin until the connect has returned.
      if (sock_tcp_accept(listener, nullptr) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  start = std::chrono::steady_clock::now();
  int late = sock_tcp_connect(loopback(4, 5002), 0);
  took = seconds_since(start);
  // Set whether or not the connect succeeded, or the join would wait for ever.
  connected = true;
  acceptor.join();
  EXPECT_TRUE(dropped) << "the system never dropped the connect's SYN";
  EXPECT_GE(late, 0) << "error " << sock_last_error() << " after " << took << " s";
  EXPECT_GE(took, 0.9) << "the answer was not late";
  EXPECT_LT(took, 20.0);
}

TEST_F(Sockets, ReceiveOutcomes) {
  Pair p = connected(4, 5003);
  char buffer[64];
  EXPECT_EQ(sock_receive(p.server, buffer, sizeof buffer, false), -2) << "nothing there yet";
  // Waiting for all bytes starts only once some have arrived: on an empty connection this mode
  // also answers -2 at once.
  EXPECT_EQ(sock_receive(p.server, buffer, 7, true), -2) << "wait-all with nothing there";

  ASSERT_EQ(sock_send(p.client, "12345", 5, nullptr), 5);
  ASSERT_TRUE(eventually([&] { return sock_readable(p.server) == 1; }));
  EXPECT_EQ(sock_receive(p.server, buffer, sizeof buffer, false), 5) << "a partial receive";

  // Wait-all gathers a message that arrives in two writes.
  ASSERT_EQ(sock_send(p.client, "abc", 3, nullptr), 3);
  // The first three bytes are there when the receive starts and the other four come about 100 ms
  // later, so a result of 7 shows that it waited in between.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sock_send(p.client, "defg", 4, nullptr);
  });
  // Needed because the wait-all receive would answer -2 if it ran before the first bytes had
  // arrived.
  ASSERT_TRUE(eventually([&] { return sock_readable(p.server) == 1; }));
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(sock_receive(p.server, buffer, 7, true), 7);
  later.join();
  EXPECT_STREQ(buffer, "abcdefg");

  EXPECT_EQ(sock_close(p.client), 0);
  ASSERT_TRUE(eventually([&] { return sock_readable(p.server) == 1; }));
  // The end of the stream makes the socket readable, and the receive answers 0 in both modes,
  // apart from the -2 that means nothing yet.
  EXPECT_EQ(sock_receive(p.server, buffer, sizeof buffer, false), 0) << "closed by the peer";
  EXPECT_EQ(sock_receive(p.server, buffer, 4, true), 0) << "closed, wait-all";
}

TEST_F(Sockets, AResetConnectionReadsAsClosed) {
  int listener = sock_tcp_listen(5004);
  // A peer of the system's own that resets the connection as it closes.
  int peer = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(5004);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  ASSERT_TRUE(eventually([&] { return sock_readable(listener) == 1; }));
  int server = sock_tcp_accept(listener, nullptr);
  ASSERT_GE(server, 0);
  // Lingering switched on with a time of zero makes close send a reset instead of an ordinary end
  // of stream.
  linger reset{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(peer);
  char buffer[16];
  ASSERT_TRUE(eventually([&] { return sock_readable(server) == 1; }));
  // The result is the same 0 as for an orderly close; only the last error tells the two apart.
  EXPECT_EQ(sock_receive(server, buffer, sizeof buffer, false), 0);
  EXPECT_EQ(sock_last_error(), SOCK_ERR_CONN_RESET);
}

TEST_F(Sockets, UdpSendsToAnAddressAndTheReceiverKnowsTheSender) {
  int a = sock_udp_open(6000);
  int b = sock_udp_open(6001);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Before any datagram arrives the slot reports its own port, 6001. The receive below replaces
  // that with the sender's address, so from then on it names where a reply should go.
  EXPECT_EQ(sock_slot_address(b).port, htons(6001));
  NetAddress to_b = loopback(4, 6001);
  EXPECT_EQ(sock_send(a, "datagram", 8, &to_b), 8);
  char buffer[32] = {};
  ASSERT_TRUE(eventually([&] { return sock_readable(b) == 1; }));
  EXPECT_EQ(sock_receive(b, buffer, sizeof buffer, false), 8);
  EXPECT_STREQ(buffer, "datagram");
  EXPECT_TRUE(sock_addr_equal(sock_slot_address(b), loopback(4, 6000))) << "the sender of the last datagram";
  EXPECT_EQ(sock_send(a, "x", 1, nullptr), -1) << "no target";
  EXPECT_EQ(sock_send(a, "x", 1, &g_net_no_address), -1);
  EXPECT_EQ(sock_send(a, "x", 0, &to_b), 0);
  EXPECT_EQ(sock_tcp_accept(a, nullptr), -1);
  // With the last error at 0, this failure can be told from an empty listener ("would block") and
  // from a free slot ("not a socket").
  EXPECT_EQ(sock_last_error(), 0) << "accept on a UDP slot";
  int unbound = sock_udp_open(0);
  EXPECT_GE(unbound, 0);
}

// Counts the directory's entries, which include "." and ".." and the descriptor that opendir
// itself uses. These add the same amount each time, so only a comparison of two results means
// something.
int open_files() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

TEST_F(Sockets, AFullTableRefusesBeforeMakingASocketAndAcceptClosesTheNewConnection) {
  int listener = sock_tcp_listen(5005);
  int client = sock_tcp_connect(loopback(4, 5005), 2000);
  ASSERT_GE(client, 0);
  // The connection has to be pending before the table is filled: the accept below needs one to
  // take, and a connect needs a free slot.
  ASSERT_TRUE(eventually([&] { return sock_readable(listener) == 1; }));
  // Starts at 2 for the listener and the client, so the total reaches SOCK_SLOT_COUNT when the
  // loop stops at the first refusal.
  int opened = 2;
  while (sock_udp_open(0) >= 0) ++opened;
  EXPECT_EQ(opened, SOCK_SLOT_COUNT);
  EXPECT_EQ(sock_last_error(), SOCK_ERR_NO_MEMORY);
  int files = open_files();
  EXPECT_EQ(sock_tcp_listen(5006), -1);
  EXPECT_EQ(sock_tcp_connect(loopback(4, 5005), 100), -1);
  EXPECT_EQ(sock_last_error(), SOCK_ERR_NO_MEMORY);
  EXPECT_EQ(open_files(), files) << "no system socket was made";
  EXPECT_EQ(sock_tcp_accept(listener, nullptr), -1);
  EXPECT_EQ(sock_last_error(), SOCK_ERR_NO_MEMORY);
  char buffer[4];
  // The client reads an end of stream only if the accept took the connection off the queue and
  // closed it; one left pending would stay silent.
  ASSERT_TRUE(eventually([&] { return sock_readable(client) == 1; }));
  EXPECT_EQ(sock_receive(client, buffer, sizeof buffer, false), 0) << "the accepted connection was closed";
}

TEST_F(Sockets, FreeAndOutOfRangeSlotsGiveNeutralResults) {
  int closed = sock_udp_open(0);
  ASSERT_EQ(sock_close(closed), 0);
  char buffer[4];
  for (int slot : {-1, SOCK_SLOT_COUNT, 1 << 30, 700, closed}) {
    SCOPED_TRACE(slot);
    // The call under test runs as the argument, before the last error is read. The error is then
    // set back to 0, so the next call has to store it anew and cannot pass on what an earlier one
    // left.
    auto expect_not_a_socket = [](int result, int neutral) {
      EXPECT_EQ(result, neutral);
      EXPECT_EQ(sock_last_error(), SOCK_ERR_NOT_SOCKET);
      sock_set_last_error(0);
    };
    expect_not_a_socket(sock_send(slot, "x", 1, nullptr), -1);
    expect_not_a_socket(sock_send_now(slot, "x", 1), -1);
    expect_not_a_socket(sock_receive(slot, buffer, 4, false), -1);
    expect_not_a_socket(sock_readable(slot), -1);
    expect_not_a_socket(sock_tcp_accept(slot, nullptr), -1);
    expect_not_a_socket(sock_close(slot), -1);
    // This call returns the error code itself, where the others return -1.
    expect_not_a_socket(sock_set_blocking(slot, 1), SOCK_ERR_NOT_SOCKET);
    EXPECT_TRUE(sock_addr_equal(sock_slot_address(slot), g_net_no_address));
    EXPECT_EQ(sock_wake(slot), -1);
  }
}

TEST_F(Sockets, TheLastReleaseClosesEverySlot) {
  // The fixture holds one reference and the two starts below make three; each shutdown returns how
  // many are left: 2, 1, 0.
  ASSERT_EQ(sock_start_count(), 1);
  sock_startup();
  sock_startup();
  int listener = sock_tcp_listen(5007);
  ASSERT_GE(listener, 0);
  EXPECT_EQ(sock_shutdown(), 2);
  EXPECT_EQ(sock_shutdown(), 1);
  EXPECT_FALSE(sock_addr_equal(sock_slot_address(listener), g_net_no_address));
  EXPECT_EQ(sock_shutdown(), 0);
  EXPECT_TRUE(sock_addr_equal(sock_slot_address(listener), g_net_no_address));
  // A release without a reference closes whatever is open all the same.
  int stray = sock_udp_open(0);
  // A slot can be opened with no reference held. The shutdown that follows closes it, and the
  // count stays at 0 instead of going negative.
  ASSERT_GE(stray, 0);
  EXPECT_EQ(sock_shutdown(), 0);
  EXPECT_EQ(sock_start_count(), 0);
  EXPECT_TRUE(sock_addr_equal(sock_slot_address(stray), g_net_no_address));
}

// A holder of a slot or a start reference that a close or the last release
// took can tell: what the slot number holds later is not its to close or wake,
// and the reference is not given up twice.
TEST_F(Sockets, SerialsAndRoundsTellAHoldersSocketsAndReferenceFromLaterOnes) {
  int first = sock_tcp_listen(5011);
  // A serial belongs to one opening of a slot, and 0 stands for a free or out-of-range slot.
  // Holding the number and serial together is what tells one socket from the next in the same
  // slot.
  uint64_t first_serial = sock_slot_serial(first);
  EXPECT_NE(first_serial, 0u);
  EXPECT_EQ(sock_slot_serial(SOCK_SLOT_COUNT), 0u);
  ASSERT_EQ(sock_close(first), 0);
  EXPECT_EQ(sock_slot_serial(first), 0u) << "a free slot";
  int again = sock_tcp_listen(5011);
  ASSERT_EQ(again, first) << "the first free slot";
  uint64_t again_serial = sock_slot_serial(again);
  EXPECT_NE(again_serial, first_serial);
  // The slot number is right but the serial is that of the earlier socket, so nothing is closed
  // and the call fails as if for a free slot.
  EXPECT_EQ(sock_close({again, first_serial}), -1);
  EXPECT_EQ(sock_last_error(), SOCK_ERR_NOT_SOCKET);
  EXPECT_EQ(sock_wake({again, first_serial}), -1);
  EXPECT_EQ(sock_slot_serial(again), again_serial) << "still open";
  EXPECT_EQ(sock_wake({again, again_serial}), 0);
  EXPECT_EQ(sock_close({again, again_serial}), 0);
  EXPECT_EQ(sock_slot_serial(again), 0u);

  uint32_t round = sock_start_round();
  ASSERT_TRUE(sock_startup());
  // The fixture's reference and the one just taken make two, so giving one up leaves 1 and the
  // round goes on.
  EXPECT_EQ(sock_shutdown_in_round(round), 1) << "a reference of the round in force";
  EXPECT_EQ(sock_start_round(), round);
  ASSERT_TRUE(sock_startup());
  int kept = sock_udp_open(0);
  EXPECT_EQ(sock_shutdown(), 1);
  EXPECT_EQ(sock_shutdown(), 0) << "one release too many closes every slot";
  // The round changes when the count reaches 0, before anyone starts the layer again.
  EXPECT_NE(sock_start_round(), round);
  ASSERT_TRUE(sock_startup());
  int later = sock_udp_open(0);
  EXPECT_EQ(later, kept);
  // The 1 returned is the reference taken just above, left alone because the round is an old one.
  // A plain shutdown here would have brought the count to 0 and closed later, which sits in the
  // very slot that kept had.
  EXPECT_EQ(sock_shutdown_in_round(round), 1) << "that release took the reference already";
  EXPECT_NE(sock_slot_serial(later), 0u) << "and nothing was closed";
}

TEST_F(Sockets, ASendWithATimeBoundGivesUpWhenThePeerTakesNothing) {
  Pair p = connected(4, 5009);
  static char block[65536];
  // A bound of 0 here means no waiting at all, unlike the 0 given to sock_tcp_connect, which
  // stands for the default time-out.
  EXPECT_EQ(sock_send(p.client, block, 100, nullptr, 0), 100) << "room at once needs no wait";
  ASSERT_TRUE(fill_until_full(p.client));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sock_send(p.client, block, sizeof block, nullptr, 300), -1);
  double took = seconds_since(start);
  EXPECT_EQ(sock_last_error(), SOCK_ERR_TIMED_OUT);
  EXPECT_GE(took, 0.29);
  EXPECT_LT(took, 1.0);
  // A reader that takes the bytes lets a bounded send finish.
  std::thread reader([&] {
    char sink[65536];
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end && sock_receive(p.server, sink, sizeof sink, false) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(sock_send(p.client, block, sizeof block, nullptr, 3000), static_cast<int>(sizeof block));
  // Closing gives the reader its end of stream, so the join returns soon instead of after the
  // reader's five seconds.
  sock_close(p.client);
  reader.join();
}

// Another thread (as the session worker does) stores its own results in the
// shared last-error word meanwhile: a full buffer still means "wait" and an
// empty one "nothing yet", never a failure.
TEST_F(Sockets, WouldBlockIsTheCallersOwnOutcomeWhateverAnotherThreadStores) {
  Pair p = connected(4, 5010);
  int other = sock_udp_open(0);
  // Stopped however the test ends, so that a failed check ends it cleanly.
  struct Noise {
    std::atomic<bool> done{false};
    std::thread thread;
    // A failed ASSERT returns from the test at once, and destroying a std::thread that was not
    // joined ends the whole program.
    ~Noise() {
      done = true;
      thread.join();
    }
  } noise;
  // Each call stores its outcome in the shared last-error word, over and over, so that some stores
  // fall between another call's failure and its reading of the reason.
  noise.thread = std::thread([&] {
    while (!noise.done) sock_set_blocking(other, 0);
  });
  char buffer[64];
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(sock_receive(p.server, buffer, sizeof buffer, false), -2) << "receive " << i;
    ASSERT_EQ(sock_receive(p.server, buffer, 7, true), -2) << "wait-all receive " << i;
  }
  ASSERT_TRUE(fill_until_full(p.client));
  // The system may make a little room now and then: -2 or a count, never -1.
  for (int i = 0; i < 20000; ++i) ASSERT_NE(sock_send_now(p.client, buffer, sizeof buffer), -1) << "send " << i;
  // A reader that takes little at a time: the send below has to wait for room.
  std::thread reader([&] {
    // At 4096 bytes a read, the 1 MiB block below needs at least 256 reads with 200 microseconds
    // of sleep after each, over 50 ms in all, so the send finds the buffer full repeatedly.
    char sink[4096];
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end && sock_receive(p.server, sink, sizeof sink, false) != 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  static char block[1 << 20];
  EXPECT_EQ(sock_send(p.client, block, sizeof block, nullptr, 10000), static_cast<int>(sizeof block));
  sock_close(p.client);
  reader.join();
}

TEST_F(Sockets, WakeEndsAWaitOnTheSocketButKeepsTheSlot) {
  Pair p = connected(4, 5008);
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sock_wake(p.server), 0);
  });
  char buffer[4];
  auto start = std::chrono::steady_clock::now();
  // Shows that no data is there before the wait, so the wait has only the wake to end it.
  EXPECT_EQ(sock_receive(p.server, buffer, 4, false), -2);
  SockWaitEntry entry{p.server, SOCK_WAIT_READ, 0};
  EXPECT_EQ(sock_wait(&entry, 1, 3000), 1);
  waker.join();
  // The wait could last 3 seconds; ending well before that shows that the wake ended it and not
  // its time limit.
  EXPECT_LT(seconds_since(start), 2.0);
  // After a wake the connection reads as closed, though the slot and its number still belong to
  // the holder, who has to close it.
  EXPECT_EQ(sock_receive(p.server, buffer, 4, false), 0);
  EXPECT_FALSE(sock_addr_equal(sock_slot_address(p.server), g_net_no_address)) << "the slot stays taken";
  EXPECT_EQ(sock_close(p.server), 0);
}

// Whether the thread sleeps in the kernel: one that has said it is about to
// receive on a blocking socket is then held in that receive.
bool sleeping(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The line has the form "id (name) state ...". The name may itself hold spaces and brackets, so
  // the last closing bracket is the one to look for; the state letter is two places after it.
  size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

// A receive held on a slot that the program closes, or whose last start
// reference it releases, is woken and reads the connection as closed: the
// socket's record lives until that receive lets go of it.
TEST_F(Sockets, AReceiveHeldWhileItsSlotIsReleasedIsWokenAndReadsClosed) {
  for (bool last_release : {false, true}) {
    SCOPED_TRACE(last_release ? "the last release" : "a close");
    Pair p = connected(4, last_release ? 5013 : 5012);
    // Without this the receive would answer -2 at once and never be held.
    ASSERT_EQ(sock_set_blocking(p.server, 1), 0);
    std::atomic<pid_t> receiver{0};
    // A value that no receive outcome here uses, so a receive that never returned a result would
    // show.
    int received = -3;
    std::thread thread([&] {
      receiver = gettid();
      char buffer[4];
      received = sock_receive(p.server, buffer, sizeof buffer, false);
    });
    EXPECT_TRUE(eventually([&] { return receiver != 0 && sleeping(receiver); })) << "the receive waits";
    // Both calls give 0 but mean different things: the shutdown's is the count of references left,
    // the close's is success.
    EXPECT_EQ(last_release ? sock_shutdown() : sock_close(p.server), 0);
    thread.join();
    // A receive that began after the release would have found a free slot and answered -1.
    EXPECT_EQ(received, 0) << "woken in the receive, not turned away from a free slot";
    EXPECT_EQ(sock_slot_serial(p.server), 0u);
  }
}

// The namespace's hosts file decides what this machine's name resolves to.
class Lookups : public NetTest {
 protected:
  // Replaces the whole file, so each call starts from its own lines alone; localhost is added to
  // keep that name resolvable.
  void hosts(const std::string& lines) {
    ASSERT_TRUE(net_namespace_hosts("torvane-test", lines + "127.0.0.1 localhost\n")) << "hosts file";
  }
  // The file would outlive the test, so the usual entries are put back before the fixture's own
  // teardown.
  void TearDown() override {
    net_namespace_hosts("torvane-test", "127.0.0.1 localhost torvane-test\n::1 localhost\n");
    NetTest::TearDown();
  }
};

TEST_F(Lookups, TheLocalListPutsTheLoopbackLastAndAnEmptyNameResolvesTheFirstAddress) {
  hosts("10.0.0.2 torvane-test\n127.0.0.1 torvane-test\n10.0.0.3 torvane-test\n");
  int count = -1;
  // The loopback stands second in the file and is moved to the end, while the others keep their
  // order. Every address is followed by the separator, the last one too, which sock_local_ip_text
  // leaves out.
  EXPECT_STREQ(sock_local_addresses(count, "|"), "10.0.0.2|10.0.0.3|127.0.0.1|");
  EXPECT_EQ(count, 3);
  NetAddress first = sock_resolve("", 7000);
  EXPECT_STREQ(sock_addr_to_text(first), "10.0.0.2");
  EXPECT_EQ(sock_addr_port(first), 7000);
  // A null name is taken like an empty one: as this machine's own.
  EXPECT_STREQ(sock_addr_to_text(sock_resolve(nullptr, 0)), "10.0.0.2");

  hosts("127.0.0.1 torvane-test\n");
  EXPECT_STREQ(sock_local_addresses(count, "|"), "127.0.0.1|");
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(sock_addr_to_text(sock_resolve("", 0)), "127.0.0.1");

  hosts("fd00::2 torvane-test\n::1 torvane-test\n");
  sock_set_family(6);
  EXPECT_STREQ(sock_local_addresses(count, "\n"), "fd00::2\n::1\n");
  EXPECT_EQ(count, 2);
}

TEST_F(Lookups, TheFamilySettingChoosesAmongTheEntries) {
  hosts("fd00::5 sixonly\nfd00::6 sixonly\n10.1.1.1 fouronly\n");
  // With IPv4 the last IPv6 entry, in the system's order, is what remains.
  addrinfo hints{};
  // Without a socket type getaddrinfo would list each address several times, once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  ASSERT_EQ(getaddrinfo("sixonly", nullptr, &hints, &list), 0);
  const addrinfo* last = list;
  while (last->ai_next) last = last->ai_next;
  char expected[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(last->ai_addr)->sin6_addr, expected, sizeof expected);
  freeaddrinfo(list);
  // The IPv4 setting is a preference for this name: having only IPv6 entries, it still resolves.
  // The reverse does not hold, as the IPv6 lookup of fouronly below shows.
  NetAddress six = sock_resolve("sixonly", 80);
  EXPECT_EQ(six.family, NET_FAMILY_IPV6);
  EXPECT_STREQ(sock_addr_to_text(six), expected);
  EXPECT_EQ(sock_addr_port(six), 80);

  sock_set_family(6);
  EXPECT_TRUE(sock_addr_equal(sock_resolve("fouronly", 80), g_net_no_address));
  std::string why = sock_last_error_text();
  EXPECT_EQ(why.rfind(std::to_string(sock_last_error()) + " ", 0), 0u) << why;
  EXPECT_GE(sock_last_error(), 11001);
  // The file has no entry for this machine's name here, and the two IPv6 addresses belong to
  // another name, so the loopback is what is left.
  EXPECT_STREQ(sock_addr_to_text(sock_resolve("", 0)), "::1") << "no IPv6 address but the loopback";
}

}  // namespace
