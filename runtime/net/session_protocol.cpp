// The session's wire form, sending on the connection, posting a local player
// and the worker thread with its packet reassembly and per-connection output.
// Relies on the socket layer, the thread layer (mutex, sleep) and the log.
// The host trusts nothing a peer sends: a packet whose sender is not a player
// announced on that connection, a type it never handles, a payload above 1024
// bytes or one too short for its type is dropped; the stream goes on at the
// next header. Output to a peer that does not read is kept (up to 256 KB) and
// sent as the peer takes it; beyond that the peer counts as gone. A joiner
// drops, with a log line, what its host sends that nobody here takes. Sends on
// the connection to the host wait a bounded time, then end the connection.
#include "net/session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "services/log.h"
#include "services/threads.h"

namespace {

constexpr int WORKER_IDLE_MS = 10;
constexpr int ID_POLLS = 250;
constexpr int ID_POLL_MS = 20;
constexpr size_t READ_BUFFER_SIZE = 16384;
constexpr size_t PENDING_OUTPUT_MAX = 256 * 1024;
constexpr int DROPS_LOGGED = 10;

uint16_t read_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void write_u16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value & 0xFF);
  p[1] = static_cast<uint8_t>(value >> 8);
}

PacketHeader read_header(const uint8_t* p) { return {p[0], read_u16(p + 1), read_u16(p + 3), read_u16(p + 5)}; }

// Header and payload as they go on the wire; their length.
size_t wire_form(const PacketHeader& h, const uint8_t* payload, uint8_t* out) {
  sess_header_write(h, out);
  if (h.length) std::memcpy(out + SESS_HEADER_SIZE, payload, h.length);
  return SESS_HEADER_SIZE + static_cast<size_t>(h.length);
}

bool is_assigned(uint16_t id) { return id >= 1 && id <= SESS_LAST_PLAYER_ID; }

// Whether the slot still holds the socket that the session took as that serial.
bool holds(int slot, uint64_t serial) { return serial != 0 && sock_slot_serial(slot) == serial; }

// Packets whose payload is shorter than the fields their readers take from it.
bool packet_is_short(const PacketHeader& h) {
  if (h.type == SESS_PACKET_ANNOUNCE) return h.length < SESS_ANNOUNCE_SIZE;
  bool request = h.recipient == SESS_RECIPIENT_HOST;
  if (request) return (h.type == SESS_REQUEST_ID_AT || h.type == SESS_REQUEST_NAME) && h.length < 2;
  bool number_answer = h.type == SESS_REQUEST_COUNT || h.type == SESS_REQUEST_ID_AT || h.type == SESS_REQUEST_ALIVE;
  return h.sender == 0 && number_answer && h.length < 2;
}

// Gathers packets from a stream whatever pieces they arrive in, and never waits.
class PacketReader {
 public:
  enum class Outcome { PACKET, PARTIAL, NOTHING, CLOSED, ERROR };

  // The next packet from what has arrived, with at most one receive.
  Outcome next(SockSlotRef slot, SessionMessage& out) {
    if (extract(out)) return Outcome::PACKET;
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    int got = sock_receive(slot, buffer_.data() + end_, static_cast<int>(buffer_.size() - end_), false);
    if (got > 0) {
      end_ += static_cast<size_t>(got);
      return extract(out) ? Outcome::PACKET : Outcome::PARTIAL;
    }
    return got == 0 ? Outcome::CLOSED : got == -2 ? Outcome::NOTHING : Outcome::ERROR;
  }

  // Whether a whole packet has arrived and waits to be taken.
  bool has_packet() const {
    size_t at = start_, skip = skip_;
    PacketHeader h;
    return locate(at, skip, h);
  }

 private:
  // Moves past oversized packets to the next header; true when the packet
  // there has arrived whole.
  bool locate(size_t& at, size_t& skip, PacketHeader& h) const {
    for (;;) {
      size_t have = end_ - at;
      if (skip) {
        size_t k = std::min(skip, have);
        at += k;
        skip -= k;
        if (skip) return false;
        continue;
      }
      if (have < SESS_HEADER_SIZE) return false;
      h = read_header(buffer_.data() + at);
      if (h.length <= SESS_MAX_PAYLOAD) return have >= SESS_HEADER_SIZE + static_cast<size_t>(h.length);
      at += SESS_HEADER_SIZE;
      skip = h.length;
    }
  }

  bool extract(SessionMessage& out) {
    PacketHeader h;
    while (locate(start_, skip_, h)) {
      const uint8_t* payload = buffer_.data() + start_ + SESS_HEADER_SIZE;
      start_ += SESS_HEADER_SIZE + static_cast<size_t>(h.length);
      if (packet_is_short(h)) continue;
      out.header = h;
      std::memcpy(out.payload, payload, h.length);
      out.payload[h.length] = 0;
      return true;
    }
    return false;
  }

  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(READ_BUFFER_SIZE);
  size_t start_ = 0;
  size_t end_ = 0;
  size_t skip_ = 0;
};

struct PeerConnection {
  int slot;
  uint64_t serial;
  PacketReader reader;
  std::vector<uint8_t> pending;  // output that did not fit the socket yet
  bool gone = false;             // a send failed or the peer stopped reading
};

class SessionWorker {
 public:
  explicit SessionWorker(NetSession& s) : s_(s) {}

  void run() {
    for (;;) {
      bool did = false;
      if (!announce_players(did) || !holds_own_slots() || !read_own_connection(did)) break;
      bool hosting = s_.listen_slot != -1;
      if (hosting) serve_connections(did);
      // Ids first: a text read in the same pass as its recipient's id reaches it now.
      take_answers();
      deliver_local_texts();
      if (hosting) {
        if (s_.incoming.head) did = true;
        handle_as_host();
      } else {
        drop_unclaimed();
      }
      if (!did) wait_idle();
    }
    finish();
  }

 private:
  // Step 1: false when a stop is asked for.
  bool announce_players(bool& did) {
    mutex_lock(&s_.mutex);
    if (s_.stop_request) {
      mutex_unlock(&s_.mutex);
      return false;
    }
    for (;;) {
      SessionPlayer* p = s_.local_players.head;
      while (p && p->id != SESS_ID_TO_ANNOUNCE) p = p->next;
      if (!p) break;
      uint8_t payload[SESS_ANNOUNCE_SIZE] = {};
      for (int k = 0; k < 4; ++k) payload[k] = static_cast<uint8_t>(static_cast<uint32_t>(p->slot) >> (8 * k));
      write_u16(payload + 4, p->id);
      payload[6] = p->default_name;
      payload[7] = p->reserved;
      std::memcpy(payload + 8, p->name, SESS_NAME_SIZE);
      payload[SESS_ANNOUNCE_SIZE - 1] = 0;
      // Marked before the mutex is let go: the record may be removed meanwhile.
      p->id = SESS_ID_ANNOUNCED;
      mutex_unlock(&s_.mutex);
      sess_send_packet(s_, {SESS_PACKET_ANNOUNCE, SESS_ANNOUNCE_SIZE, SESS_RECIPIENT_HOST, 0}, payload);
      did = true;
      mutex_lock(&s_.mutex);
    }
    mutex_unlock(&s_.mutex);
    return true;
  }

  // The program may have closed the session's slots (every slot by a release
  // without a start, or one by a number it no longer holds): that ends the
  // session as a closed connection does, and what has those numbers now is
  // not the session's to read.
  bool holds_own_slots() const {
    return holds(s_.connection_slot, s_.connection_serial) &&
           (s_.listen_slot == -1 || holds(s_.listen_slot, s_.listen_serial));
  }

  void queue_incoming(const SessionMessage& message) {
    auto* copy = new SessionMessage(message);
    SessionLock hold(s_);
    s_.incoming.push_back(copy);
  }

  // Step 2: every packet waiting on the connection; false when the host closed it.
  bool read_own_connection(bool& did) {
    SessionMessage message{};
    message.connection = s_.connection_slot;
    for (;;) {
      switch (own_.next({s_.connection_slot, s_.connection_serial}, message)) {
        case PacketReader::Outcome::PACKET:
          queue_incoming(message);
          did = true;
          continue;
        case PacketReader::Outcome::PARTIAL:
          did = true;
          continue;
        case PacketReader::Outcome::CLOSED:
          return false;
        case PacketReader::Outcome::NOTHING:
        case PacketReader::Outcome::ERROR:
          return true;
      }
    }
  }

  bool accepting() {
    SessionLock hold(s_);
    return s_.accept_new_players != 0;
  }

  bool announced_on(uint16_t id, int slot) const {
    for (SessionPlayer* p = s_.peers.head; p; p = p->next) {
      if (p->id == id && p->slot == slot) return true;
    }
    return false;
  }

  // What the host takes from a peer: announcements, and from a player announced
  // on that connection texts, leave notices and requests.
  bool acceptable(const PacketHeader& h, int slot) const {
    if (h.type == SESS_PACKET_TEXT) return announced_on(h.sender, slot);
    if (h.recipient != SESS_RECIPIENT_HOST) return false;
    if (h.type == SESS_PACKET_ANNOUNCE) return true;
    bool request = h.type >= SESS_REQUEST_COUNT && h.type <= SESS_REQUEST_ALIVE;
    return (h.type == SESS_PACKET_PLAYER_LEAVES || request) && announced_on(h.sender, slot);
  }

  // Players that leave together are queued in one step: the program never
  // reads some of them gone and the others still there.
  void queue_left(const std::vector<uint16_t>& ids) {
    if (ids.empty()) return;
    SessionLock hold(s_);
    if (!s_.is_server) return;
    for (uint16_t id : ids) {
      auto* entry = new LeftPlayerEntry{};
      entry->id = id;
      s_.left_players.push_back(entry);
    }
  }

  // Removes the peers that match and queues them as left.
  template <typename Match>
  void remove_peers_where(Match match) {
    std::vector<uint16_t> ids;
    for (SessionPlayer* p = s_.peers.head; p;) {
      SessionPlayer* next = p->next;
      if (match(*p)) {
        ids.push_back(p->id);
        s_.peers.remove(p);
      }
      p = next;
    }
    queue_left(ids);
  }

  // Every player announced on the connection leaves with it.
  void drop_connection(size_t index) {
    int slot = peers_[index].slot;
    remove_peers_where([slot](const SessionPlayer& p) { return p.slot == slot; });
    sock_close({slot, peers_[index].serial});
    peers_[index] = std::move(peers_.back());
    peers_.pop_back();
  }

  void flush(PeerConnection& c) {
    if (c.gone || c.pending.empty()) return;
    int sent = sock_send_now({c.slot, c.serial}, c.pending.data(), static_cast<int>(c.pending.size()));
    if (sent == -1) c.gone = true;
    if (sent > 0) c.pending.erase(c.pending.begin(), c.pending.begin() + sent);
  }

  // Step 3: at most one new connection, one packet from each connection.
  void serve_connections(bool& did) {
    if (accepting()) {
      uint64_t serial = 0;
      int slot = sock_tcp_accept({s_.listen_slot, s_.listen_serial}, nullptr, &serial);
      if (slot >= 0) {
        did = true;
        if (peers_.size() < SESS_MAX_CONNECTIONS) {
          peers_.push_back(PeerConnection{slot, serial, {}, {}});
        } else {
          sock_close({slot, serial});
        }
      }
    }
    SessionMessage message{};
    for (size_t i = 0; i < peers_.size(); ++i) {
      PeerConnection& c = peers_[i];
      // A connection the program closed is gone like one the peer closed.
      if (!holds(c.slot, c.serial)) c.gone = true;
      flush(c);
      auto outcome = c.gone ? PacketReader::Outcome::CLOSED : c.reader.next({c.slot, c.serial}, message);
      if (outcome == PacketReader::Outcome::PACKET) {
        did = true;
        message.connection = c.slot;
        if (acceptable(message.header, c.slot)) queue_incoming(message);
      } else if (outcome == PacketReader::Outcome::PARTIAL) {
        did = true;
      } else if (outcome == PacketReader::Outcome::CLOSED) {
        did = true;
        // The last connection takes this place and is read on the next pass.
        drop_connection(i);
      }
    }
  }

  // Step 4: texts for local players go to their inboxes.
  void deliver_local_texts() {
    SessionLock hold(s_);
    for (SessionMessage* m = s_.incoming.head; m;) {
      SessionMessage* next = m->next;
      if (m->header.type == SESS_PACKET_TEXT) {
        for (SessionPlayer* p = s_.local_players.head; p; p = p->next) {
          if (p->id != m->header.recipient) continue;
          p->inbox.push_back(new SessionMessage(*m));
          if (m->header.recipient != SESS_RECIPIENT_ALL) {
            s_.incoming.remove(m);
            break;
          }
        }
      }
      m = next;
    }
  }

  PeerConnection* connection_of(int slot) {
    for (PeerConnection& c : peers_) {
      if (c.slot == slot) return &c;
    }
    return nullptr;
  }

  void send_to(int slot, const PacketHeader& h, const uint8_t* payload) {
    PeerConnection* c = connection_of(slot);
    if (!c || c->gone) return;
    uint8_t wire[SESS_HEADER_SIZE + SESS_MAX_PAYLOAD];
    size_t n = wire_form(h, payload, wire);
    size_t sent = 0;
    if (c->pending.empty()) {
      int now = sock_send_now({c->slot, c->serial}, wire, static_cast<int>(n));
      if (now == -1) {
        c->gone = true;
        return;
      }
      if (now > 0) sent = static_cast<size_t>(now);
    }
    c->pending.insert(c->pending.end(), wire + sent, wire + n);
    if (c->pending.size() > PENDING_OUTPUT_MAX) c->gone = true;
  }

  SessionPlayer* first_peer(uint16_t id) const {
    SessionPlayer* p = s_.peers.head;
    while (p && p->id != id) p = p->next;
    return p;
  }

  void route_text(const SessionMessage& m) {
    if (m.header.recipient != SESS_RECIPIENT_ALL) {
      if (SessionPlayer* p = first_peer(m.header.recipient)) send_to(p->slot, m.header, m.payload);
      return;
    }
    for (SessionPlayer* p = s_.peers.head; p; p = p->next) {
      if (p->default_name) continue;
      PacketHeader h = m.header;
      h.recipient = p->id;
      if (h.sender != p->id) send_to(p->slot, h, m.payload);
    }
  }

  void add_peer(const SessionMessage& m) {
    if (!connection_of(m.connection)) return;
    uint16_t id;
    {
      SessionLock hold(s_);
      if (!s_.accept_new_players || s_.next_player_id > SESS_LAST_PLAYER_ID) return;
      id = s_.next_player_id++;
    }
    auto* p = new SessionPlayer{};
    p->slot = m.connection;
    p->id = id;
    p->default_name = m.payload[6];
    std::memcpy(p->name, m.payload + 8, SESS_NAME_SIZE - 1);
    s_.peers.push_back(p);
    send_to(m.connection, {SESS_PACKET_ID_ASSIGNED, 0, id, 0}, nullptr);
  }

  void remove_peers(uint16_t id) {
    remove_peers_where([id](const SessionPlayer& p) { return p.id == id; });
  }

  void answer(const SessionMessage& m) {
    SessionPlayer* asker = first_peer(m.header.sender);
    if (!asker) return;
    PacketHeader h{m.header.type, 2, m.header.sender, 0};
    uint8_t payload[SESS_NAME_SIZE] = {};
    switch (m.header.type) {
      case SESS_REQUEST_COUNT: {
        uint16_t count = 0;
        for (SessionPlayer* p = s_.peers.head; p; p = p->next) count += !p->default_name && is_assigned(p->id);
        write_u16(payload, count);
        break;
      }
      case SESS_REQUEST_ID_AT: {
        uint16_t index = read_u16(m.payload);
        SessionPlayer* p = s_.peers.head;
        for (; p; p = p->next) {
          if (p->default_name) continue;
          if (index-- == 0) break;
        }
        write_u16(payload, p ? p->id : 0);
        break;
      }
      case SESS_REQUEST_NAME: {
        SessionPlayer* named = first_peer(read_u16(m.payload));
        const char* name = named ? named->name : "NO_DATA";
        h.length = static_cast<uint16_t>(strnlen(name, SESS_NAME_SIZE - 1));
        std::memcpy(payload, name, h.length);
        break;
      }
      default:
        write_u16(payload, 1);
        break;
    }
    send_to(asker->slot, h, payload);
  }

  // Step 5: routing, announcements, leave notices and requests.
  void handle_as_host() {
    for (SessionMessage* m = s_.incoming.head; m;) {
      SessionMessage* next = m->next;
      const PacketHeader& h = m->header;
      bool consumed = true;
      if (h.type == SESS_PACKET_TEXT) {
        // A text that came back on the own connection had no local player.
        if (m->connection != s_.connection_slot) route_text(*m);
      } else if (h.recipient != SESS_RECIPIENT_HOST) {
        consumed = false;
      } else if (h.type == SESS_PACKET_ANNOUNCE) {
        add_peer(*m);
      } else if (h.type == SESS_PACKET_PLAYER_LEAVES) {
        remove_peers(h.sender);
      } else if (h.type >= SESS_REQUEST_COUNT && h.type <= SESS_REQUEST_ALIVE) {
        answer(*m);
      } else {
        consumed = false;
      }
      if (consumed) s_.incoming.remove(m);
      m = next;
    }
  }

  // Step 6: answers and assigned ids for this instance.
  void take_answers() {
    SessionLock hold(s_);
    for (SessionMessage* m = s_.incoming.head; m;) {
      SessionMessage* next = m->next;
      if (m->header.sender == 0 && m->header.type >= 100) {
        s_.replies.push_back(new SessionMessage(*m));
        s_.incoming.remove(m);
      } else if (m->header.sender == 0 && m->header.type == SESS_PACKET_ID_ASSIGNED) {
        SessionPlayer* p = s_.local_players.head;
        while (p && p->id != SESS_ID_ANNOUNCED) p = p->next;
        if (p) p->id = m->header.recipient;
        s_.incoming.remove(m);
      }
      m = next;
    }
  }

  // On a joiner what is left after the answers and the local delivery is for
  // nobody here (a recipient it does not hold, a type it never takes) and
  // would stay for good: it is dropped, the first few with a log line each.
  void drop_unclaimed() {
    SessionLock hold(s_);
    while (SessionMessage* m = s_.incoming.head) {
      if (logged_drops_ < DROPS_LOGGED) {
        char line[96];
        std::snprintf(line, sizeof line, "session: dropped a packet of type %u for %u from %u\n", m->header.type,
                      m->header.recipient, m->header.sender);
        log_error_append(line);
        ++logged_drops_;
      } else if (logged_drops_ == DROPS_LOGGED) {
        log_error_append("session: further dropped packets are not logged\n");
        ++logged_drops_;
      }
      s_.incoming.remove(m);
    }
  }

  // Nothing happened this pass: wait up to 10 ms for any of the sockets.
  void wait_idle() {
    std::vector<SockWaitEntry> entries{{{s_.connection_slot, s_.connection_serial}, SOCK_WAIT_READ, 0}};
    if (s_.listen_slot != -1 && accepting()) {
      entries.push_back({{s_.listen_slot, s_.listen_serial}, SOCK_WAIT_READ, 0});
    }
    for (const PeerConnection& c : peers_) {
      if (c.reader.has_packet()) return;
      uint8_t want = SOCK_WAIT_READ | (c.pending.empty() || c.gone ? 0 : SOCK_WAIT_WRITE);
      entries.push_back({{c.slot, c.serial}, want, 0});
    }
    sock_wait(entries.data(), static_cast<int>(entries.size()), WORKER_IDLE_MS);
  }

  void finish() {
    for (const PeerConnection& c : peers_) sock_close({c.slot, c.serial});
    peers_.clear();
    sess_close_sockets(s_);
    // Clearing running lets the commands and shutdown go on: the record is not
    // touched after the mutex is let go.
    mutex_lock(&s_.mutex);
    s_.stop_request = 1;
    s_.accept_new_players = 1;
    s_.next_player_id = SESS_FIRST_PLAYER_ID;
    s_.own_player_id = 0;
    s_.thread_running = 0;
    mutex_unlock(&s_.mutex);
  }

  NetSession& s_;
  int logged_drops_ = 0;
  PacketReader own_;
  std::vector<PeerConnection> peers_;
};

}  // namespace

SessionLock::SessionLock(NetSession& session) : session_(session) { mutex_lock(&session_.mutex); }

SessionLock::~SessionLock() { mutex_unlock(&session_.mutex); }

void SendLock::lock() {
  std::unique_lock<std::mutex> hold(state_);
  released_.wait(hold, [this] { return !taken_; });
  taken_ = true;
}

bool SendLock::try_lock_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(state_);
  if (!released_.wait_until(hold, deadline, [this] { return !taken_; })) return false;
  taken_ = true;
  return true;
}

void SendLock::unlock() {
  {
    std::lock_guard<std::mutex> hold(state_);
    taken_ = false;
  }
  released_.notify_one();
}

NetSession* sess_create() {
  auto* s = new NetSession{};
  s->next_player_id = SESS_FIRST_PLAYER_ID;
  s->own_player_id = 0;
  s->listen_slot = -1;
  s->connection_slot = -1;
  s->is_server = 0;
  s->stop_request = 1;
  s->thread_running = 0;
  s->accept_new_players = 1;
  mutex_create(&s->mutex);
  return s;
}

void sess_header_write(const PacketHeader& header, uint8_t out[SESS_HEADER_SIZE]) {
  out[0] = header.type;
  write_u16(out + 1, header.length);
  write_u16(out + 3, header.recipient);
  write_u16(out + 5, header.sender);
}

int32_t sess_send_packet(NetSession& session, const PacketHeader& header, const uint8_t* payload) {
  uint8_t wire[SESS_HEADER_SIZE + SESS_MAX_PAYLOAD];
  int n = static_cast<int>(wire_form(header, payload, wire));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(session.send_wait_ms);
  // A lock held that long belongs to a send that is stuck and ends the connection itself.
  std::unique_lock<SendLock> hold(session.send_lock, deadline);
  const SockSlotRef connection{session.connection_slot, session.connection_serial};
  if (!hold.owns_lock() || !holds(connection.slot, connection.serial)) return 0;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (sock_send(connection, wire, n, nullptr, std::max(0, static_cast<int>(left.count()))) == n) return 1;
  // Nothing taken for the whole wait, or a packet cut off: the stream is of no
  // more use and the peer counts as gone; the worker sees it closed and ends.
  sock_wake(connection);
  return 0;
}

int32_t sess_close_sockets(NetSession& s) {
  SockSlotRef listener{-1};
  bool release;
  uint32_t round;
  {
    std::lock_guard<SendLock> sending(s.send_lock);
    SockSlotRef connection{-1};
    {
      SessionLock hold(s);
      connection = {s.connection_slot, s.connection_serial};
      listener = {s.listen_slot, s.listen_serial};
      s.connection_slot = -1;
      s.connection_serial = 0;
      s.listen_slot = -1;
      s.listen_serial = 0;
      release = s.holds_reference != 0;
      s.holds_reference = 0;
      round = s.reference_round;
    }
    if (connection.slot != -1) sock_close(connection);
  }
  if (listener.slot != -1) sock_close(listener);
  return release ? sock_shutdown_in_round(round) : sock_start_count();
}

uint16_t sess_post_player(NetSession& s, const char* name) {
  auto* player = new SessionPlayer{};
  player->slot = -1;
  player->id = SESS_ID_TO_ANNOUNCE;
  player->default_name = name ? 0 : 1;
  std::strncpy(player->name, name ? name : "query", SESS_NAME_SIZE - 1);
  {
    SessionLock hold(s);
    s.local_players.push_back(player);
  }
  for (int poll = 0; poll < ID_POLLS; ++poll) {
    uint16_t id;
    bool running;
    {
      SessionLock hold(s);
      id = player->id;
      running = s.thread_running != 0;
    }
    if (is_assigned(id)) return id;
    thread_sleep(ID_POLL_MS);
    if (!running) break;
  }
  SessionLock hold(s);
  s.local_players.remove(player);
  return 0;
}

uint32_t sess_thread_main(void* session) {
  SessionWorker(*static_cast<NetSession*>(session)).run();
  return 0;
}
