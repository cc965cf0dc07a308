// The multiplayer session record and the session packet header, as start-up and shutdown use
// them.
#pragma once

#include <cstdint>

#include "net/socket_layer.h"

struct RtMutex;

constexpr int SESS_MAX_PAYLOAD = 1024;
constexpr int SESS_HEADER_SIZE = 7;
constexpr uint8_t SESS_PACKET_PLAYER_LEAVES = 4;
constexpr uint16_t SESS_RECIPIENT_HOST = 0;
constexpr uint16_t SESS_RECIPIENT_ALL = 0xFFFF;
constexpr uint16_t SESS_FIRST_PLAYER_ID = 101;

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

// The 7 wire bytes of a header: type, then length, recipient and sender little-endian.
void sess_header_write(const PacketHeader& header, uint8_t out[SESS_HEADER_SIZE]);

