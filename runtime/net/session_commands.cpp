// The session commands over the session record and its worker: the stop
// routine, the start shared by host and join, and the request routine that
// asks the host and polls for its answer. Relies on the socket layer, the
// thread layer and the runtime state's session pointer.
#include "net/session_commands.h"

#include <algorithm>
#include <cstring>

#include "core/runtime_state.h"
#include "net/session.h"
#include "services/threads.h"

// Starts and stops the one session and turns calls into packets and list reads. A start runs
// begin_session, then opens the sockets, then creates the worker thread that reads them. Requests
// are sent from the calling thread; the worker moves the answer into the session's replies, where
// ask_host polls for it. Lists and flags shared with the worker are touched here under
// SessionLock, and the connection's slot and serial are set under the send lock.
int32_t g_sess_last_sender = 0;

namespace {

constexpr int CONNECT_WAIT_MS = 5000;
constexpr int REPLY_POLLS = 250;
constexpr int REPLY_POLL_MS = 20;
constexpr int STOP_POLL_MS = 50;
constexpr uint32_t NAME_ANSWER_MAX = 255;

// When a worker was running, its finish() has already closed the sockets and released the
// reference, so sess_close_sockets finds nothing left and the result is the start count.
int32_t stop_session(NetSession& s) {
  if (sess_worker_running(s)) {
    {
      // Held only for the flag: the worker needs the same mutex to see the request and to clear
      // thread_running, so holding it through the wait would block both.
      SessionLock hold(s);
      s.stop_request = 1;
    }
    while (sess_worker_running(s)) thread_sleep(STOP_POLL_MS);
  }
  // Called before the mutex is taken, because sess_close_sockets takes the send lock first and the
  // mutex inside it.
  int32_t released = sess_close_sockets(s);
  SessionLock hold(s);
  s.stop_request = 1;
  s.thread_running = 0;
  s.accept_new_players = 1;
  s.next_player_id = SESS_FIRST_PLAYER_ID;
  s.own_player_id = 0;
  return released;
}

uint16_t session_port(int32_t port) {
  return port < 1 ? static_cast<uint16_t>(SESS_DEFAULT_PORT) : static_cast<uint16_t>(port & 0xFFFF);
}

// What host and join do first: stop whatever runs, forget the players, take
// the session's start reference.
bool begin_session(NetSession& s) {
  stop_session(s);
  SessionLock hold(s);
  s.local_players.clear();
  s.peers.clear();
  s.left_players.clear();
  if (!sock_startup()) return false;
  s.holds_reference = 1;
  s.reference_round = sock_start_round();
  return true;
}

bool connect_to(NetSession& s, const NetAddress& address) {
  std::lock_guard<SendLock> hold(s.send_lock);
  s.connection_slot = sock_tcp_connect(address, CONNECT_WAIT_MS);
  s.connection_serial = sock_slot_serial(s.connection_slot);
  return s.connection_slot != -1;
}

bool start_worker(NetSession& s, uint8_t hosting) {
  {
    SessionLock hold(s);
    s.is_server = hosting;
    // Set before the thread exists: a worker that ended at once could otherwise clear the flag
    // first, and stop_session would then wait for good on a late 1.
    s.thread_running = 1;
    s.stop_request = 0;
  }
  if (thread_create(sess_thread_main, &s, 0) != -1) return true;
  SessionLock hold(s);
  s.thread_running = 0;
  s.stop_request = 1;
  return false;
}

// Sends the request as the own query player (registered first when there is
// none) and takes the first reply that arrives within 250 x 20 ms.
bool ask_host(NetSession& s, uint8_t type, const uint8_t* payload, uint16_t length, SessionMessage& reply) {
  uint16_t own;
  {
    SessionLock hold(s);
    own = s.own_player_id;
  }
  if (own == 0) {
    // A null name makes a query player, which the host leaves out of counts and index lookups.
    // This can take about 5 s by itself, before the wait for the reply begins.
    own = sess_post_player(s, nullptr);
    if (own == 0) return false;
    SessionLock hold(s);
    s.own_player_id = own;
  }
  {
    SessionLock hold(s);
    // A late answer to an earlier request would otherwise be taken for this one, as the loop below
    // does not compare types.
    s.replies.clear();
  }
  sess_send_packet(s, {type, length, SESS_RECIPIENT_HOST, own}, payload);
  for (int poll = 0; poll < REPLY_POLLS; ++poll) {
    {
      SessionLock hold(s);
      if (SessionMessage* first = s.replies.head) {
        reply = *first;
        s.replies.remove(first);
        return true;
      }
    }
    thread_sleep(REPLY_POLL_MS);
  }
  return false;
}

uint16_t answered_number(NetSession& s, uint8_t type, const uint8_t* payload, uint16_t length) {
  SessionMessage reply{};
  if (!ask_host(s, type, payload, length, reply)) return 0;
  // Low byte first: the bytes 5, 1 give 5 + 256 = 261.
  return static_cast<uint16_t>(reply.payload[0] | reply.payload[1] << 8);
}

// The bytes up to the first zero, at most max of them.
RtString text_of(const uint8_t* bytes, uint32_t length, uint32_t max) {
  uint32_t n = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(bytes), std::min(length, max)));
  const RtString view{reinterpret_cast<char*>(const_cast<uint8_t*>(bytes)), 0, n};
  RtString text;
  str_copy(text, view);
  return text;
}

}  // namespace

bool sess_worker_running(NetSession& s) {
  SessionLock hold(s);
  return s.thread_running != 0;
}

int32_t sess_host(int32_t port) {
  NetSession& s = *g_session;
  uint16_t listen_port = session_port(port);
  if (!begin_session(s)) return 0;
  s.listen_slot = sock_tcp_listen(listen_port);
  s.listen_serial = sock_slot_serial(s.listen_slot);
  if (s.listen_slot == -1) return 0;
  if (!connect_to(s, sock_resolve("", listen_port))) return 0;
  return start_worker(s, 1) ? 1 : 0;
}

int32_t sess_join(const RtString& host, int32_t port) {
  NetSession& s = *g_session;
  uint16_t host_port = session_port(port);
  if (!begin_session(s)) return 0;
  NetAddress address = sock_resolve(host.buf, host_port);
  if (sock_addr_equal(address, g_net_no_address) || !connect_to(s, address)) return 0;
  if (!start_worker(s, 0)) return 0;
  SessionMessage reply{};
  // Asking first registers the query player, so a host that is not accepting players assigns no id
  // and the join fails.
  if (ask_host(s, SESS_REQUEST_ALIVE, nullptr, 0, reply)) return 1;
  stop_session(s);
  return 0;
}

int32_t sess_stop() { return stop_session(*g_session); }

void sess_set_accepting(int32_t flag) {
  SessionLock hold(*g_session);
  // Starting or stopping a session puts this back to 1, so a refusal has to be set after
  // sess_host.
  g_session->accept_new_players = flag != 0 ? 1 : 0;
}

int32_t sess_is_running() { return sess_worker_running(*g_session) ? 1 : 0; }

int32_t sess_create_player(const RtString& name) { return sess_post_player(*g_session, name.buf); }

void sess_player_leave(int32_t id) {
  if (id < 1 || id > SESS_LAST_PLAYER_ID) return;
  // The leaving id travels as the sender; the host acts on it only if that player was announced on
  // this connection.
  sess_send_packet(*g_session, {SESS_PACKET_PLAYER_LEAVES, 0, SESS_RECIPIENT_HOST, static_cast<uint16_t>(id)},
                   nullptr);
}

int32_t sess_send_text(int32_t sender, int32_t recipient, const RtString& text) {
  if (text.length > SESS_MAX_PAYLOAD) return 0;
  uint16_t to = recipient == 0 ? SESS_RECIPIENT_ALL : static_cast<uint16_t>(recipient);
  PacketHeader header{SESS_PACKET_TEXT, static_cast<uint16_t>(text.length), to, static_cast<uint16_t>(sender)};
  return sess_send_packet(*g_session, header, reinterpret_cast<const uint8_t*>(text.buf));
}

RtString sess_receive_text(int32_t id) {
  NetSession& s = *g_session;
  SessionMessage message{};
  bool found = false;
  {
    SessionLock hold(s);
    SessionPlayer* p = s.local_players.head;
    while (p && p->id != id) p = p->next;
    if (p && p->inbox.head) {
      message = *p->inbox.head;
      p->inbox.remove(p->inbox.head);
      found = true;
    }
  }
  // With an empty inbox or an unknown id, g_sess_last_sender keeps its old value.
  if (!found) return text_of(message.payload, 0, 0);
  g_sess_last_sender = message.header.sender;
  return text_of(message.payload, message.header.length, SESS_MAX_PAYLOAD);
}

int32_t sess_last_sender() { return g_sess_last_sender; }

int32_t sess_player_count() {
  NetSession& s = *g_session;
  if (!sess_worker_running(s)) return 0;
  return answered_number(s, SESS_REQUEST_COUNT, nullptr, 0);
}

int32_t sess_player_id_at(int32_t index) {
  // Index 258 goes out as 2, 1. The host counts from 0 over named players and answers 0 past the
  // end.
  const uint8_t payload[2] = {static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>((index >> 8) & 0xFF)};
  return answered_number(*g_session, SESS_REQUEST_ID_AT, payload, 2);
}

RtString sess_player_name(int32_t id) {
  const uint8_t payload[2] = {static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>((id >> 8) & 0xFF)};
  SessionMessage reply{};
  if (!ask_host(*g_session, SESS_REQUEST_NAME, payload, 2, reply)) {
    RtString none;
    str_from_cstr(none, "NO_DATA");
    return none;
  }
  return text_of(reply.payload, reply.header.length, NAME_ANSWER_MAX);
}

int32_t sess_next_left_player() {
  NetSession& s = *g_session;
  SessionLock hold(s);
  if (!s.is_server || !s.left_players.tail) return 0;
  // Newest first: after 3 and then 5 have left, the calls give 5, 3, then 0.
  int32_t id = s.left_players.tail->id;
  s.left_players.remove(s.left_players.tail);
  return id;
}
