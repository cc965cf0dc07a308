// The runtime's session against an independent peer written in Python from the
// wire protocol (session_peer.py): the runtime as host with raw joiners and as
// joiner of the peer's own host, checked byte for byte; hostile joiners
// (forged senders, oversized, short and split packets, a connection closed in
// the middle of a packet, a peer that stops reading) that must not disturb the
// other players; and a host that stops reading, which a joiner's sends and its
// shutdown wait for only a bounded time.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "gfx2d/device.h"
#include "python_process.h"
#include "services/log.h"
#include "shell/shutdown.h"
#include "session_fixture.h"

namespace {

constexpr int32_t PORT = 27100;

// Hex without the blanks that group the header fields in the tests.
std::string hex(const std::string& grouped) {
  std::string out;
  for (char c : grouped) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

// A field of the peer's one-line JSON answer: a number, or the text of a string.
std::string field(const std::string& json, const std::string& name) {
  size_t at = json.find("\"" + name + "\": ");
  if (at == std::string::npos) return "";
  at += name.size() + 4;
  if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
  return json.substr(at, json.find_first_of(",}", at) - at);
}

// A private temporary folder for the test, so that the log it reads is its own.
class ScratchTemp {
 public:
  ScratchTemp() {
    if (mkdtemp(path_)) setenv("TMPDIR", path_, 1);
  }
  ~ScratchTemp() {
    unsetenv("TMPDIR");
    std::filesystem::remove_all(path_);
  }
  ScratchTemp(const ScratchTemp&) = delete;
  ScratchTemp& operator=(const ScratchTemp&) = delete;

 private:
  char path_[64] = "/tmp/torvane-session-XXXXXX";
};

std::string log_text() {
  std::ifstream in(log_error_path(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> quoted_strings(const std::string& json, size_t from) {
  std::vector<std::string> out;
  for (size_t at = json.find('"', from); at != std::string::npos; at = json.find('"', at + 1)) {
    size_t end = json.find('"', at + 1);
    out.push_back(json.substr(at + 1, end - at - 1));
    at = end;
  }
  return out;
}

class PeerTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    if (IsSkipped()) return;
    peer = std::make_unique<PythonProcess>("session_peer.py", std::vector<std::string>{});
    ASSERT_TRUE(peer->running());
  }

  int connect(int rcvbuf = 0) {
    std::string command = "connect " + std::to_string(PORT) + (rcvbuf ? " " + std::to_string(rcvbuf) : "");
    return std::stoi(field(peer->call(command), "peer"));
  }

  // Announces a player; the answer's bytes through announced, the id as result.
  int announce(int k, const std::string& name, int query, std::string* answer = nullptr) {
    std::string reply = peer->call("announce " + std::to_string(k) + " " + name + " " + std::to_string(query));
    if (answer) *answer = field(reply, "hex");
    return std::stoi(field(reply, "id"));
  }

  void peer_send(int k, int type, int to, int from, const std::string& payload_hex = "") {
    peer->call("send " + std::to_string(k) + " " + std::to_string(type) + " " + std::to_string(to) + " " +
               std::to_string(from) + " " + hex(payload_hex));
  }

  void raw(int k, const std::string& pieces) { peer->call("raw " + std::to_string(k) + " " + pieces); }

  // The hex of the next packet the peer gets, or "timeout" / "closed".
  std::string next(int k, int ms = 3000) {
    std::string reply = peer->call("recv " + std::to_string(k) + " " + std::to_string(ms), ms + 5000);
    if (field(reply, "timeout") == "true") return "timeout";
    if (field(reply, "closed") == "true") return "closed";
    return field(reply, "hex");
  }

  std::vector<std::string> host_log() {
    std::string reply = peer->call("hostlog");
    return quoted_strings(reply, reply.find('['));
  }

  int inbox_size(int32_t id) {
    SessionLock hold(*g_session);
    for (SessionPlayer* p = g_session->local_players.head; p; p = p->next) {
      if (p->id == id) return p->inbox.count;
    }
    return -1;
  }

  // Runs the shutdown of a program whose session is the joiner; its seconds.
  double shut_down() {
    on(joiner);
    g_device = new OpenGLPrisms;
    auto start = std::chrono::steady_clock::now();
    app_shutdown();
    joiner = nullptr;  // freed by the shutdown
    return seconds_since(start);
  }

  // Joins the peer's host, which has a small receive buffer, with a send wait
  // short enough for a test, and posts the players before the host stops
  // reading; their ids (none when the join failed).
  std::vector<int32_t> join_a_host_that_stops_reading(const std::vector<std::string>& names = {"bob"},
                                                      int send_wait_ms = SEND_WAIT_MS) {
    peer->call("host " + std::to_string(PORT) + " 4096");
    on(joiner);
    joiner->send_wait_ms = send_wait_ms;
    if (join("127.0.0.1", PORT) != 1) return {};
    std::vector<int32_t> ids;
    for (const std::string& name : names) ids.push_back(player(name));
    peer->call("hostdeaf");
    return ids;
  }

  static constexpr int SEND_WAIT_MS = 400;
  std::unique_ptr<PythonProcess> peer;
};

TEST_F(PeerTest, TheRuntimeHostsIndependentJoiners) {
  on(host);
  ASSERT_EQ(sess_host(PORT), 1);
  int anna = connect(), bert = connect(), asker = connect();
  std::string answer;
  EXPECT_EQ(announce(anna, "anna", 0, &answer), 101);
  EXPECT_EQ(answer, hex("02 0000 6500 0000"));
  EXPECT_EQ(announce(bert, "bert", 0), 102);
  EXPECT_EQ(announce(asker, "query", 1), 103);
  int32_t hana = player("hana");
  EXPECT_EQ(hana, 104);

  // A broadcast is rewritten for each named recipient; not back to its sender, not to a query player.
  peer_send(anna, 3, 0xFFFF, 101, "78");
  EXPECT_EQ(next(bert), hex("03 0100 6600 6500 78"));
  EXPECT_EQ(receive(hana), "x");
  EXPECT_EQ(next(anna, 300), "timeout");
  EXPECT_EQ(next(asker, 100), "timeout");
  peer_send(bert, 3, 101, 102, "6869");
  EXPECT_EQ(next(anna), hex("03 0200 6500 6600 6869"));
  EXPECT_EQ(send(hana, 0, "hey"), 1);
  EXPECT_EQ(next(anna), hex("03 0300 6500 6800 686579"));
  EXPECT_EQ(next(bert), hex("03 0300 6600 6800 686579"));

  const struct {
    int type;
    std::string payload, answer;
  } requests[] = {
      {101, "", "65 0200 6500 0000 0300"},
      {102, "0000", "66 0200 6500 0000 6500"},
      {102, "0200", "66 0200 6500 0000 6800"},
      {102, "0300", "66 0200 6500 0000 0000"},
      {103, "6800", "67 0400 6500 0000 68616e61"},
      {103, "6700", "67 0500 6500 0000 7175657279"},
      {103, "e703", "67 0700 6500 0000 4e4f5f44415441"},
      {104, "", "68 0200 6500 0000 0100"},
  };
  for (const auto& r : requests) {
    peer_send(anna, r.type, 0, 101, r.payload);
    EXPECT_EQ(next(anna), hex(r.answer)) << r.type << " " << r.payload;
  }
  peer_send(asker, 101, 0, 103);
  EXPECT_EQ(next(asker), hex("65 0200 6700 0000 0300"));

  peer_send(bert, 4, 0, 102);
  EXPECT_TRUE(eventually([&] { return sess_next_left_player() == 102; }));
  peer->call("close " + std::to_string(anna));
  EXPECT_TRUE(eventually([&] { return sess_next_left_player() == 101; }));
  EXPECT_EQ(sess_player_count(), 1);
}

TEST_F(PeerTest, TheRuntimeJoinsAnIndependentHost) {
  peer->call("host " + std::to_string(PORT));
  on(joiner);
  ASSERT_EQ(join("127.0.0.1", PORT), 1);
  int32_t bob = player("bob");
  EXPECT_EQ(bob, 102);
  EXPECT_EQ(send(bob, 101, "hello"), 1);
  EXPECT_EQ(send(bob, 0, "all"), 1);
  EXPECT_EQ(sess_player_count(), 1);
  EXPECT_EQ(sess_player_id_at(0), bob);
  EXPECT_EQ(name_of(bob), "bob");
  peer->call("hostsend 0 3 102 999 7069");
  EXPECT_EQ(receive(bob), "pi");
  EXPECT_EQ(sess_last_sender(), 999);
  sess_player_leave(0);
  sess_player_leave(0xFFFF);
  sess_player_leave(bob);
  const std::string query_name = "7175657279" + std::string(2 * 123, '0');
  const std::string bob_name = "626f62" + std::string(2 * 125, '0');
  const std::vector<std::string> expected = {
      hex("01 8800 0000 0000 ffffffff feff 01 00") + query_name,
      hex("68 0000 0000 6500"),
      hex("01 8800 0000 0000 ffffffff feff 00 00") + bob_name,
      hex("03 0500 6500 6600 68656c6c6f"),
      hex("03 0300 ffff 6600 616c6c"),
      hex("65 0000 0000 6500"),
      hex("66 0200 0000 6500 0000"),
      hex("67 0200 0000 6500 6600"),
      hex("04 0000 0000 6600"),
  };
  EXPECT_TRUE(eventually([&] { return host_log().size() >= expected.size(); }));
  EXPECT_EQ(host_log(), expected);
}

TEST_F(PeerTest, HostilePeersDisturbNobodyElse) {
  on(host);
  ASSERT_EQ(sess_host(PORT), 1);
  int anna = connect(), bert = connect();
  ASSERT_EQ(announce(anna, "anna", 0), 101);
  ASSERT_EQ(announce(bert, "bert", 0), 102);
  int32_t hana = player("hana");

  // A sender that was not announced on that connection.
  peer_send(bert, 3, hana, 101, "6e6f");
  peer_send(bert, 3, hana, 102, "6f6b");
  EXPECT_EQ(receive(hana), "ok");
  EXPECT_EQ(receive(hana, 200), "") << "the forged text was dropped";
  EXPECT_EQ(sess_last_sender(), 102);

  // Types the host never takes, an oversized packet, short packets: the stream goes on.
  peer_send(anna, 7, 5, 101, "00");
  peer_send(anna, 1, 5, 0, std::string(2 * 136, '0'));
  raw(anna, hex("03 d007 6600 6500") + std::string(4000, '7') + hex("03 0100 6600 6500 41"));
  EXPECT_EQ(next(bert), hex("03 0100 6600 6500 41"));
  peer_send(anna, 102, 0, 101);
  raw(anna, hex("01 0a00 0000 0000") + std::string(20, '0'));
  peer_send(anna, 104, 0, 101);
  EXPECT_EQ(next(anna), hex("68 0200 6500 0000 0100")) << "nothing answered before the alive request";

  // A header split across writes.
  raw(anna, "0301 100 00660065 100 0042");
  EXPECT_EQ(next(bert), hex("03 0100 6600 6500 42"));

  // A connection closed in the middle of a packet takes both its players.
  int dora = connect();
  ASSERT_EQ(announce(dora, "dora", 0), 104);
  ASSERT_EQ(announce(dora, "dirk", 0), 105);
  raw(dora, hex("03 3200 6600 6800") + std::string(20, 'a'));
  peer->call("close " + std::to_string(dora));
  EXPECT_TRUE(eventually([&] { return sess_next_left_player() == 105; }));
  EXPECT_EQ(sess_next_left_player(), 104);
  EXPECT_EQ(sess_player_count(), 3);
  EXPECT_EQ(next(bert, 200), "timeout") << "the cut packet was never routed";

  // A peer that stops reading: the others get every text in order; the host
  // lets the silent one go once it holds too much for it.
  int eve = connect(4096);
  ASSERT_EQ(announce(eve, "eve", 0), 107) << "after the host's own query player";
  peer->call("flood " + std::to_string(anna) + " 6000 65535 101 1000");
  std::string counted = peer->call("count " + std::to_string(bert) + " 3 2000", 120000);
  EXPECT_EQ(field(counted, "count"), "6000");
  EXPECT_EQ(field(counted, "in_order"), "true");
  EXPECT_TRUE(eventually([&] { return sess_next_left_player() == 107; }, 10000));
  peer_send(anna, 3, 102, 101, "43");
  EXPECT_EQ(next(bert), hex("03 0100 6600 6500 43"));
  EXPECT_TRUE(eventually([&] { return inbox_size(hana) == 6000; })) << "the host's own player got them all";
}

TEST_F(PeerTest, ShutdownSendsEveryLocalPlayersLeaveNoticeAndEndsTheWorker) {
  ScratchTemp scratch;
  peer->call("host " + std::to_string(PORT));
  on(joiner);
  ASSERT_EQ(join("127.0.0.1", PORT), 1);
  ASSERT_EQ(player("bob"), 102);
  EXPECT_LT(shut_down(), 2.0);
  EXPECT_EQ(g_session, nullptr);
  EXPECT_EQ(sock_start_count(), 0);
  EXPECT_TRUE(eventually([&] { return host_log().size() >= 5; }));
  std::vector<std::string> log = host_log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[3], hex("04 0000 0000 6500")) << "the query player";
  EXPECT_EQ(log[4], hex("04 0000 0000 6600"));
}

TEST_F(PeerTest, AHostThatStopsReadingCountsAsGoneWithinTheSendWait) {
  ASSERT_EQ(join_a_host_that_stops_reading(), std::vector<int32_t>{102});
  const int32_t bob = 102;
  const std::string text(SESS_MAX_PAYLOAD, 't');
  double longest = 0;
  int sent = 0;
  auto start = std::chrono::steady_clock::now();
  for (; seconds_since(start) < 30; ++sent) {
    auto one = std::chrono::steady_clock::now();
    int32_t ok = send(bob, 101, text);
    longest = std::max(longest, seconds_since(one));
    if (!ok) break;
  }
  EXPECT_LT(seconds_since(start), 30) << "every send succeeded";
  EXPECT_GT(sent, 0) << "the texts before the buffers were full went out";
  EXPECT_GE(longest, SEND_WAIT_MS / 1000.0 * 0.9) << "the last one waited for room";
  EXPECT_LT(longest, SEND_WAIT_MS / 1000.0 + 0.3) << "and no longer than the send wait";
  EXPECT_TRUE(eventually([&] { return sess_is_running() == 0; }, 1000)) << "the host counts as gone";
  auto after = std::chrono::steady_clock::now();
  EXPECT_EQ(send(bob, 101, "x"), 0);
  sess_player_leave(bob);
  sess_stop();
  EXPECT_LT(seconds_since(after), 0.2);
}

TEST_F(PeerTest, ShutdownEndsWithinTheSendWaitWhenTheHostStopsReading) {
  ScratchTemp scratch;
  ASSERT_EQ(join_a_host_that_stops_reading({"bob", "cleo"}), (std::vector<int32_t>{102, 103}));
  ASSERT_TRUE(fill_until_full(joiner->connection_slot));
  double took = shut_down();
  EXPECT_LT(took, SEND_WAIT_MS / 1000.0 + 1.0) << "the leave notices could not go out";
  EXPECT_EQ(sock_start_count(), 0);
  EXPECT_EQ(count_of(log_text(), "session worker did not stop"), 0) << log_text();
}

// The program closes the session's connection while the worker is inside a
// send on it that waits for room, and opens sockets in the freed numbers at
// once: the close does not wait for the send, the send reaches none of the
// program's sockets, and the worker is woken and ends long before its send wait.
TEST_F(PeerTest, AConnectionClosedUnderTheWorkersSendLeavesTheProgramsNewSockets) {
  ASSERT_EQ(sock_init_cmd(), 1) << "the program's own reference";
  ASSERT_EQ(join_a_host_that_stops_reading({"bob"}, SESS_SEND_WAIT_MS), std::vector<int32_t>{102});
  const int connection = joiner->connection_slot;
  ASSERT_TRUE(fill_until_full(connection));
  int32_t posted = -1;
  std::thread poster([&] { posted = player("cleo"); });
  // The worker holds the send lock while its announcement of cleo waits for room.
  EXPECT_TRUE(eventually([&] {
    if (!joiner->send_lock.try_lock_until(std::chrono::steady_clock::now())) return true;
    joiner->send_lock.unlock();
    return false;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sock_close_cmd(connection), 1);
  EXPECT_LT(seconds_since(start), 0.5) << "the close does not wait for the send";
  expect_later_sockets_are_the_programs({connection}, PORT + 10);
  EXPECT_LT(seconds_since(start), SESS_SEND_WAIT_MS / 2000.0) << "the worker was woken";
  poster.join();
  EXPECT_EQ(posted, 0) << "no id from a session that ended";
  EXPECT_EQ(sock_shutdown_cmd(), 0);
}

TEST_F(PeerTest, AJoinerDropsWhatNobodyThereTakes) {
  ScratchTemp scratch;
  peer->call("host " + std::to_string(PORT));
  on(joiner);
  ASSERT_EQ(join("127.0.0.1", PORT), 1);
  int32_t bob = player("bob");
  ASSERT_EQ(bob, 102);
  // Texts for players it does not hold, types and senders a joiner never takes.
  const struct {
    int type, to, from;
    std::string payload;
  } junk[] = {
      {3, 555, 101, "6e6f"}, {3, 0xFFFF, 101, "6e6f"}, {3, 0, 101, ""},    {7, 102, 0, "00"},
      {1, 0, 0, std::string(2 * SESS_ANNOUNCE_SIZE, '0')}, {4, 0, 101, ""}, {2, 150, 9, ""},
      {101, 102, 7, "0100"}, {50, 102, 0, ""},
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& j : junk) {
      peer->call("hostsend 0 " + std::to_string(j.type) + " " + std::to_string(j.to) + " " + std::to_string(j.from) +
                 " " + j.payload);
    }
  }
  peer->call("hostsend 0 3 102 101 6f6b");
  EXPECT_EQ(receive(bob), "ok");
  auto queued = [&] {
    SessionLock hold(*joiner);
    return joiner->incoming.count;
  };
  EXPECT_TRUE(eventually([&] { return queued() == 0; })) << queued() << " packets stayed queued";
  EXPECT_EQ(sess_player_count(), 1) << "answers still arrive";
  std::string log = log_text();
  EXPECT_EQ(log.find("session: dropped a packet of type 3 for 555 from 101\n"), log.find("session: dropped")) << log;
  EXPECT_EQ(count_of(log, "session: dropped a packet"), 10) << log;
  EXPECT_EQ(count_of(log, "session: further dropped packets are not logged\n"), 1) << log;
}

TEST_F(PeerTest, ABroadcastRoutedInTheSamePassAsANewLocalPlayerReachesIt) {
  on(host);
  ASSERT_EQ(sess_host(PORT), 1);
  int xena = connect();
  ASSERT_EQ(announce(xena, "xena", 0), 101);
  thread_sleep(50);
  // Posted as sess_post_player does, while the worker is held at its next pass:
  // that pass announces nina and reads xena's broadcast, and the host routes the
  // broadcast to nina before nina has her id.
  auto* nina = new SessionPlayer{};
  nina->slot = -1;
  nina->id = SESS_ID_TO_ANNOUNCE;
  std::strcpy(nina->name, "nina");
  {
    SessionLock hold(*host);
    host->local_players.push_back(nina);
    peer_send(xena, 3, 0xFFFF, 101, "6869");
  }
  uint16_t id = 0;
  ASSERT_TRUE(eventually([&] {
    SessionLock hold(*host);
    return (id = nina->id) == 102;
  })) << id;
  EXPECT_EQ(receive(id), "hi");
}

TEST_F(PeerTest, NoIdBeyond0xFEFFIsHandedOut) {
  on(host);
  ASSERT_EQ(sess_host(PORT), 1);
  {
    SessionLock hold(*host);
    host->next_player_id = SESS_LAST_PLAYER_ID;
  }
  int last = connect();
  EXPECT_EQ(announce(last, "last", 0), SESS_LAST_PLAYER_ID);
  peer_send(last, 1, 0, 0, "ffffffff feff 00 00" + std::string(2 * 128, '0'));
  EXPECT_EQ(next(last, 500), "timeout") << "0xFF00 and above mark players without an id";
}

}  // namespace
