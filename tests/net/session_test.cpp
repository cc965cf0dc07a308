// Two runtime instances, a host and a joiner, in one process: players and their
// ids, texts to one player and to everybody, counts, ids by index, names and
// leave notices; the port rules, failed joins, stops that balance the socket
// layer's references, and texts too long for a packet.
#include <set>

#include "session_fixture.h"

namespace {

constexpr int32_t PORT = 27000;

TEST_F(SessionTest, HostAndJoinerExchangePlayersTextsAndAnswers) {
  on(host);
  ASSERT_EQ(sess_host(PORT), 1) << "error " << sock_last_error();
  EXPECT_EQ(sess_is_running(), 1);
  EXPECT_EQ(sess_next_left_player(), 0);
  int32_t hana = player("hana");
  EXPECT_EQ(hana, 101);

  on(joiner);
  ASSERT_EQ(join("10.0.0.2", PORT), 1);
  EXPECT_EQ(joiner->own_player_id, 102) << "the join's query player";
  int32_t bob = player("bob");
  int32_t cleo = player("cleo");
  EXPECT_EQ(bob, 103);
  EXPECT_EQ(cleo, 104) << "ids in the order the players were posted";

  EXPECT_EQ(send(bob, hana, "hi hana"), 1);
  on(host);
  EXPECT_EQ(receive(hana), "hi hana");
  EXPECT_EQ(sess_last_sender(), bob);

  // To everybody: every named player but the sender, on both instances.
  EXPECT_EQ(send(hana, 0, "from hana"), 1);
  on(joiner);
  EXPECT_EQ(receive(bob), "from hana");
  EXPECT_EQ(receive(cleo), "from hana");
  EXPECT_EQ(send(bob, 0, "from bob"), 1);
  EXPECT_EQ(receive(cleo), "from bob") << "the sender's own instance too";
  on(host);
  EXPECT_EQ(receive(hana), "from bob");
  on(joiner);
  EXPECT_EQ(receive(bob, 300), "") << "not the sender";
  EXPECT_EQ(receive(102, 100), "") << "no query player";
  EXPECT_EQ(sess_last_sender(), bob) << "an empty inbox keeps the last sender";

  // Inboxes give the oldest text first.
  on(host);
  send(hana, cleo, "one");
  send(hana, cleo, "two");
  on(joiner);
  EXPECT_EQ(receive(cleo), "one");
  EXPECT_EQ(receive(cleo), "two");

  EXPECT_EQ(sess_player_count(), 3);
  EXPECT_EQ(sess_player_id_at(0), hana);
  EXPECT_EQ(sess_player_id_at(1), bob);
  EXPECT_EQ(sess_player_id_at(2), cleo);
  EXPECT_EQ(sess_player_id_at(3), 0) << "past the named players";
  EXPECT_EQ(name_of(bob), "bob");
  EXPECT_EQ(name_of(102), "query");
  EXPECT_EQ(name_of(999), "NO_DATA");
  on(host);
  EXPECT_EQ(sess_player_count(), 3) << "the host's own query player is not counted";
  EXPECT_EQ(host->own_player_id, 105);

  on(joiner);
  sess_player_leave(cleo);
  on(host);
  EXPECT_TRUE(eventually([&] { return sess_player_count() == 2; }));
  EXPECT_EQ(sess_next_left_player(), cleo);
  EXPECT_EQ(sess_next_left_player(), 0);
  on(joiner);
  EXPECT_EQ(sess_next_left_player(), 0) << "only the host keeps who left";

  // A closed connection takes every player announced on it.
  EXPECT_EQ(sess_stop(), 1) << "the host's reference is left";
  EXPECT_EQ(sess_is_running(), 0);
  on(host);
  EXPECT_TRUE(eventually([&] { return sess_player_count() == 1; }));
  EXPECT_EQ(sess_next_left_player(), bob) << "newest first";
  EXPECT_EQ(sess_next_left_player(), 102);
  EXPECT_EQ(sess_next_left_player(), 0);
}

TEST_F(SessionTest, ThePortsLowSixteenBitsOrTheDefaultPort) {
  const struct {
    int32_t asked;
    uint16_t listened;
  } cases[] = {{0, SESS_DEFAULT_PORT}, {-3, SESS_DEFAULT_PORT}, {0x10000 + 27001, 27001}};
  for (const auto& c : cases) {
    on(host);
    ASSERT_EQ(sess_host(c.asked), 1) << c.asked;
    EXPECT_EQ(sock_addr_port(sock_slot_address(host->listen_slot)), c.listened);
    on(joiner);
    EXPECT_EQ(join("127.0.0.1", c.listened), 1) << c.asked;
  }
}

TEST_F(SessionTest, FailedJoinsLeaveNothingRunning) {
  auto start = std::chrono::steady_clock::now();
  on(joiner);
  EXPECT_EQ(join("127.0.0.1", PORT + 1), 0) << "nobody listens";
  EXPECT_LT(seconds_since(start), 5.5);
  EXPECT_EQ(sess_is_running(), 0);
  EXPECT_EQ(join("no-such-host.invalid", PORT), 0);

  on(host);
  ASSERT_EQ(sess_host(PORT), 1);
  sess_set_accepting(0);
  start = std::chrono::steady_clock::now();
  on(joiner);
  EXPECT_EQ(join("10.0.0.2", PORT), 0) << "the host takes no players";
  double took = seconds_since(start);
  EXPECT_GE(took, 4.9);
  EXPECT_LT(took, 7.0);
  EXPECT_EQ(sess_is_running(), 0);
  EXPECT_EQ(sess_player_count(), 0) << "not running: nothing asked";
  EXPECT_EQ(name_of(101), "NO_DATA");
}

TEST_F(SessionTest, StoppingReleasesOnlyTheSessionsOwnReference) {
  ASSERT_TRUE(sock_startup()) << "the program's own reference";
  on(host);
  EXPECT_EQ(sess_stop(), 1) << "nothing running: nothing released";
  EXPECT_EQ(sess_stop(), 1);
  ASSERT_EQ(sess_host(PORT), 1);
  EXPECT_EQ(sock_start_count(), 2);
  on(joiner);
  ASSERT_EQ(join("10.0.0.2", PORT), 1);
  EXPECT_EQ(sock_start_count(), 3);
  on(host);
  sess_stop();
  // The host's end closed the joiner's connection: its worker ended and let go of its reference.
  on(joiner);
  EXPECT_TRUE(eventually([&] { return sess_is_running() == 0; }));
  EXPECT_EQ(sock_start_count(), 1);
  EXPECT_EQ(sess_stop(), 1);
  EXPECT_EQ(join("127.0.0.1", PORT), 0);
  EXPECT_EQ(sock_start_count(), 2) << "a failed join keeps its reference until the next stop";
  EXPECT_EQ(sess_stop(), 1);
  // A stop at once after the start is never lost.
  on(host);
  auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(sess_host(PORT), 1);
    EXPECT_EQ(sess_stop(), 1);
  }
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_EQ(sock_start_count(), 1);
}

TEST_F(SessionTest, ATextMustFitOnePacket) {
  on(host);
  ASSERT_EQ(sess_host(PORT), 1);
  int32_t hana = player("hana");
  int32_t ivo = player("ivo");
  EXPECT_EQ(send(hana, ivo, std::string(1025, 'x')), 0);
  EXPECT_EQ(send(hana, ivo, std::string(1024, 'y')), 1);
  EXPECT_EQ(receive(ivo), std::string(1024, 'y'));
  EXPECT_EQ(send(hana, ivo, std::string("a\0b", 3)), 1);
  EXPECT_EQ(receive(ivo), "a") << "a text ends at its first zero byte";
}

// A program that gives up the socket layer under a running session (a release
// without a start, or a close of a slot number it no longer holds) takes the
// session's sockets: the session ends as when its connection closes, and
// neither its worker nor its stop touches the sockets that the program opens
// next in the freed slots.
TEST_F(SessionTest, ASessionWhoseSocketsAreTakenEndsAndLeavesTheProgramsLaterSockets) {
  constexpr int32_t PROGRAM_PORT = PORT + 10;
  for (bool by_close : {false, true}) {
    SCOPED_TRACE(by_close ? "the program closes the session's connection slot" : "a release without a start");
    on(host);
    if (by_close) {
      ASSERT_EQ(sock_init_cmd(), 1) << "the program's own reference";
    }
    ASSERT_EQ(sess_host(PORT), 1);
    const std::set<int> session_slots{host->listen_slot, host->connection_slot};
    if (by_close) {
      sock_close_cmd(host->connection_slot);
    } else {
      EXPECT_EQ(sock_shutdown_cmd(), 0) << "every slot closed";
      ASSERT_EQ(sock_init_cmd(), 1) << "the program starts the layer again";
    }
    EXPECT_TRUE(eventually([] { return sess_is_running() == 0; }, 1000)) << "the session ended";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(player("late"), 0);
    EXPECT_LT(seconds_since(start), 1.0) << "no wait for a worker that is gone";
    expect_later_sockets_are_the_programs(session_slots, PROGRAM_PORT);
    EXPECT_EQ(sock_shutdown_cmd(), 0);
  }
}

TEST_F(SessionTest, TheHostTakesAtMost128Connections) {
  on(host);
  ASSERT_EQ(sess_host(PORT), 1);
  NetAddress to{};
  const uint8_t loopback[4] = {127, 0, 0, 1};
  sock_addr_make(to, NET_FAMILY_IPV4, loopback, PORT);
  uint8_t announce[SESS_HEADER_SIZE + SESS_ANNOUNCE_SIZE] = {};
  sess_header_write({SESS_PACKET_ANNOUNCE, SESS_ANNOUNCE_SIZE, 0, 0}, announce);
  uint8_t answer[SESS_HEADER_SIZE];
  // The host's connection to itself is the first of them; each further one is
  // served (announced and answered) before the next is made.
  std::vector<int> slots;
  for (int i = 0; i < SESS_MAX_CONNECTIONS - 1; ++i) {
    slots.push_back(sock_tcp_connect(to, 3000));
    ASSERT_GE(slots.back(), 0) << i;
    ASSERT_EQ(sock_send(slots.back(), announce, sizeof announce, nullptr), static_cast<int>(sizeof announce));
    ASSERT_TRUE(eventually([&] { return sock_receive(slots.back(), answer, sizeof answer, false) == 7; })) << i;
    EXPECT_EQ(answer[0], SESS_PACKET_ID_ASSIGNED);
  }
  int extra = sock_tcp_connect(to, 3000);
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(eventually([&] { return sock_receive(extra, answer, sizeof answer, false) == 0; }))
      << "one more is closed at once";
  EXPECT_EQ(sock_receive(slots.front(), answer, sizeof answer, false), -2) << "the others stay";
}

}  // namespace
