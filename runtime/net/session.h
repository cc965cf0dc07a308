// The multiplayer session record, the session packet header, the socket layer's address record
// and the few socket-layer calls that start-up and shutdown make. This is the least the runtime
// shell needs; the socket layer behind it opens no sockets yet, so every slot is free.
#pragma once

#include <cstdint>

struct RtMutex;

constexpr int SOCK_SLOT_COUNT = 1024;
constexpr int NET_FAMILY_IPV4 = 2;
constexpr int NET_FAMILY_IPV6 = 23;
constexpr int SESS_MAX_PAYLOAD = 1024;
constexpr int SESS_HEADER_SIZE = 7;
constexpr uint8_t SESS_PACKET_PLAYER_LEAVES = 4;
constexpr uint16_t SESS_RECIPIENT_HOST = 0;
constexpr uint16_t SESS_RECIPIENT_ALL = 0xFFFF;
constexpr uint16_t SESS_FIRST_PLAYER_ID = 101;

struct NetAddress {
  int32_t family;
  uint8_t address[16];
  uint16_t port;  // network byte order
};

struct PacketHeader {
  uint8_t type;
  uint16_t length;
  uint16_t recipient;
  uint16_t sender;
};

// A queued packet. Messages and players are allocated with new and freed with delete.
struct NetMessage {
  NetMessage* next;
  PacketHeader header;
  uint8_t payload[SESS_MAX_PAYLOAD];
};

struct NetMessageQueue {
  NetMessage* head;
  NetMessage* tail;
  int32_t count;
};

struct NetPlayer {
  NetPlayer* next;
  int32_t socket_slot;
  uint16_t id;
  NetMessageQueue inbox;
};

struct NetPlayerList {
  NetPlayer* head;
  NetPlayer* tail;
  int32_t count;
};

// Every access to the flags, lists and queues is made under `mutex`.
struct NetSession {
  uint16_t next_player_id;
  uint16_t own_player_id;
  int32_t listen_slot;
  int32_t connection_slot;
  NetPlayerList local_players;
  NetPlayerList peers;
  uint8_t is_server;
  uint8_t stop_request;
  uint8_t thread_running;
  uint8_t accept_new_players;
  RtMutex* mutex;
  NetMessageQueue incoming;
  NetMessageQueue replies;
  NetMessageQueue left_players;
};

// The unit's two default address records: any address (family 0) and no address (family -1).
extern NetAddress g_net_any_address;
extern NetAddress g_net_no_address;

// The 7 wire bytes of a header: type, then length, recipient and sender little-endian.
void sess_header_write(const PacketHeader& header, uint8_t out[SESS_HEADER_SIZE]);

// Sends all `count` bytes on the slot (a datagram slot to `address`); bytes sent, or -1.
int sock_send(int slot, const void* bytes, int count, const NetAddress* address);
// Closes the slot's socket and frees the slot; the result of closing (-1 for a free slot).
int sock_close(int slot);
// Ends both directions of the slot's socket without closing it, so that a call blocked on it
// returns; 0, or -1 for a free slot.
int sock_wake(int slot);
// Drops one reference of the socket layer; at 0 or below closes every slot and sets the count
// to 0. Returns the new count, or the layer's last error after such a cleanup.
int sock_shutdown();
// Fills the record: family, port to network order, 16 address bytes for IPv6, 4 otherwise
// (the other 12 kept), or all 16 cleared without bytes.
void sock_addr_make(NetAddress& record, int family, const uint8_t* address, uint16_t port);
