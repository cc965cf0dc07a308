// The multiplayer session: the one session record, its players, messages and
// lists, the packet format, sending a packet, posting a local player and the
// worker thread that does all receiving, hosting and routing.
// A packet on the TCP stream is a 7-byte header (type, then payload length,
// recipient and sender as little-endian 16-bit words) and at most 1024 payload
// bytes. Recipient 0 is the host, 0xFFFF everybody; the host hands out player
// ids from 101.
// Threads: the session mutex guards the flags and ids, the local players with
// their inboxes, the reply queue and the left-player queue; the incoming queue,
// the peer list and the worker's connections belong to the worker while it
// runs. Nobody holds the mutex while sending; sends on the connection slot are
// made one at a time under the send lock, under which the worker also closes
// that slot when it ends. A send waits for the lock and for room on the
// connection at most the session's send wait in all: a connection that takes
// nothing for that long counts as gone and is ended, as when the peer closes it.
// The session keeps the serial of each slot it takes and uses and closes only
// slots that still hold it, checked in the same step as each use: a program
// that closes every slot (a release without a start) or closes a slot number
// it no longer holds ends the session as when its connection closes, and the
// slot numbers it gets next stay its own. While the worker runs only it writes
// the listen and connection slots, when it ends, under the session mutex (the
// connection slot under the send lock as well); shutdown reads them under the mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "net/socket_layer.h"

struct RtMutex;

constexpr int SESS_MAX_PAYLOAD = 1024;
constexpr int SESS_HEADER_SIZE = 7;
constexpr int SESS_NAME_SIZE = 128;
constexpr int SESS_ANNOUNCE_SIZE = 136;
constexpr int SESS_MAX_CONNECTIONS = 128;
constexpr int SESS_DEFAULT_PORT = 27910;
// How long a send on the connection may wait before the peer counts as gone.
constexpr int SESS_SEND_WAIT_MS = 3000;

constexpr uint8_t SESS_PACKET_ANNOUNCE = 1;
constexpr uint8_t SESS_PACKET_ID_ASSIGNED = 2;
constexpr uint8_t SESS_PACKET_TEXT = 3;
constexpr uint8_t SESS_PACKET_PLAYER_LEAVES = 4;
constexpr uint8_t SESS_REQUEST_COUNT = 101;
constexpr uint8_t SESS_REQUEST_ID_AT = 102;
constexpr uint8_t SESS_REQUEST_NAME = 103;
constexpr uint8_t SESS_REQUEST_ALIVE = 104;

constexpr uint16_t SESS_RECIPIENT_HOST = 0;
constexpr uint16_t SESS_RECIPIENT_ALL = 0xFFFF;
constexpr uint16_t SESS_FIRST_PLAYER_ID = 101;
constexpr uint16_t SESS_LAST_PLAYER_ID = 0xFEFF;
// Ids of a local player before the host has given it one.
constexpr uint16_t SESS_ID_TO_ANNOUNCE = 0xFFFE;
constexpr uint16_t SESS_ID_ANNOUNCED = 0xFFFC;

struct PacketHeader {
  uint8_t type;
  uint16_t length;
  uint16_t recipient;
  uint16_t sender;
};

// A doubly linked list with head (oldest), tail (newest) and count that owns
// its records: removing or clearing frees them.
template <typename Record>
struct SessionList {
  Record* head = nullptr;
  Record* tail = nullptr;
  int32_t count = 0;

  SessionList() = default;
  SessionList(const SessionList&) = delete;
  SessionList& operator=(const SessionList&) = delete;
  ~SessionList() { clear(); }

  void push_back(Record* record) {
    record->prev = tail;
    record->next = nullptr;
    (tail ? tail->next : head) = record;
    tail = record;
    ++count;
  }
  void remove(Record* record) {
    (record->prev ? record->prev->next : head) = record->next;
    (record->next ? record->next->prev : tail) = record->prev;
    --count;
    delete record;
  }
  void clear() {
    while (head) {
      Record* next = head->next;
      delete head;
      head = next;
    }
    tail = nullptr;
    count = 0;
  }
};

// A packet as received, with room for the zero written after its payload.
struct SessionMessage {
  SessionMessage* prev;
  SessionMessage* next;
  PacketHeader header;
  uint8_t payload[SESS_MAX_PAYLOAD + 1];
  int32_t connection;  // the slot it was read from
};

struct SessionPlayer {
  SessionPlayer* prev;
  SessionPlayer* next;
  int32_t slot;  // -1 for a local player; for a peer the connection it was announced on
  uint16_t id;
  uint8_t default_name;  // 1: posted without a name, a "query" player
  uint8_t reserved;
  char name[SESS_NAME_SIZE];
  SessionList<SessionMessage> inbox;
};

struct LeftPlayerEntry {
  LeftPlayerEntry* prev;
  LeftPlayerEntry* next;
  uint16_t id;
};

// A lock whose taking gives up at a deadline, made of a mutex and a condition:
// ThreadSanitizer does not see the timed taking of the standard timed mutex.
class SendLock {
 public:
  void lock();
  bool try_lock_until(std::chrono::steady_clock::time_point deadline);
  void unlock();

 private:
  std::mutex state_;
  std::condition_variable released_;
  bool taken_ = false;
};

struct NetSession {
  uint16_t next_player_id;
  uint16_t own_player_id;  // the query player that sends this instance's requests
  int32_t listen_slot;
  int32_t connection_slot;  // to the host; on the host to its own listener
  SessionList<SessionPlayer> local_players;
  SessionList<SessionPlayer> peers;  // on the host: every announced player
  uint8_t is_server;
  uint8_t stop_request;
  uint8_t thread_running;
  uint8_t accept_new_players;
  RtMutex* mutex;
  SessionList<SessionMessage> incoming;
  SessionList<SessionMessage> replies;
  SessionList<LeftPlayerEntry> left_players;
  // The one start reference of the socket layer that host and join take; it is
  // released once, by whoever closes the session's sockets, in the round it
  // was taken in: a release that closed every slot since has taken it already.
  uint8_t holds_reference;
  uint32_t reference_round;
  // Which taking of the listen and connection slots is the session's.
  uint64_t listen_serial;
  uint64_t connection_serial;
  SendLock send_lock;
  int32_t send_wait_ms = SESS_SEND_WAIT_MS;  // a test may set less before host or join
};

// Holds the session's mutex for a scope.
class SessionLock {
 public:
  explicit SessionLock(NetSession& session);
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  NetSession& session_;
};

// A session as start-up makes it: lists empty, stop request 1, not running,
// accepting, slots -1, next id 101, its mutex made.
NetSession* sess_create();
// Whether the session's worker thread runs, read under the session mutex.
bool sess_worker_running(NetSession& session);

// The 7 wire bytes of a header: type, then length, recipient and sender little-endian.
void sess_header_write(const PacketHeader& header, uint8_t out[SESS_HEADER_SIZE]);
// Sends header and payload on the connection slot within the send wait; 1
// when the packet went out, else 0 (the connection ended when it could not).
int32_t sess_send_packet(NetSession& session, const PacketHeader& header, const uint8_t* payload);
// Registers a local player (null name: a query player) and waits up to 250 x 20 ms
// for the id the host gives it; the id, or 0 after giving up (the record removed).
uint16_t sess_post_player(NetSession& session, const char* name);
// The worker thread; ends when it sees the stop request, the host closes the
// connection or the session's slots are taken from it, closing its sockets and
// releasing the session's reference itself.
uint32_t sess_thread_main(void* session);
// Closes the listen and connection slots where the session still holds them,
// sets both to -1 and gives up the session's start reference: the release's
// result, or the start count when there was none to give up.
int32_t sess_close_sockets(NetSession& session);
