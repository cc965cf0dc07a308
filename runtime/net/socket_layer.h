// The socket layer: a fixed table of 1024 sockets addressed by slot index, over
// the platform's sockets. TCP listen, accept and connect with a time-out, UDP,
// sends and receives with "would block" as a result code, name lookups that
// may prefer IPv6, this machine's address list, address texts and one
// last-error word with the system's text for it. Start-up is reference-counted:
// the release that brings the count to 0 closes every open slot.
// The main thread and the session worker share the table: slot allocation,
// freeing and the start count are made under one lock; the last-error word is
// shared by both, so an operation decides from its own call's error, never
// from what the word holds afterwards. Slot numbers outside 0..1023 and free
// slots give each operation's neutral result and error 10038. Waits for a
// socket are made with the platform's poll, never by spinning. A slot closed
// while a call of another thread is using it is free at once; that call is
// woken and its socket's descriptor is closed when it returns.
#pragma once

#include <cstdint>

#include "platform/sockets.h"

constexpr int SOCK_SLOT_COUNT = 1024;
constexpr int NET_FAMILY_IPV4 = PLAT_FAMILY_IPV4;
constexpr int NET_FAMILY_IPV6 = PLAT_FAMILY_IPV6;
// Connect waits outside 1..30000 ms wait this long.
constexpr int SOCK_CONNECT_WAIT_MAX = 30000;

struct NetAddress {
  int32_t family;  // 2, 23; 0 in the any record, -1 in the none record
  uint8_t address[16];
  uint16_t port;  // network byte order
};

// The unit's two default address records: any address (family 0) and no address (family -1).
extern NetAddress g_net_any_address;
extern NetAddress g_net_no_address;

// Family of new sockets and of lookups: 2 at load, or 23.
extern int g_socket_family;

// A slot as its holder knows it: with a serial (from sock_slot_serial or the
// accept), an operation acts only while the slot still holds that taking's
// socket and otherwise answers as on a free slot; serial 0 takes whatever the
// slot holds. Checking and using are one step, so a holder never reaches a
// later socket given the same slot number.
struct SockSlotRef {
  SockSlotRef(int slot, uint64_t serial = 0) : slot(slot), serial(serial) {}
  int slot;
  uint64_t serial;
};

// Start and release. sock_startup never fails here (there is no library to
// start); the first reference frees every slot. sock_shutdown drops one
// reference: the new count, or after the last one (or one too many) every
// open slot closed, the count 0 and the result 0.
bool sock_startup();
int sock_shutdown();
int sock_start_count();
// The start-up in force: it changes with every release that closes every slot,
// which takes every reference held until then with it.
uint32_t sock_start_round();
// sock_shutdown for a reference taken in that round. A reference that such a
// release has taken since is not given up twice: the count is returned unchanged.
int sock_shutdown_in_round(uint32_t round);

// 23 for 6, 2 for anything else; sock_set_family also makes it the family in use.
int sock_set_family(int version);
int sock_family_code(int version);

// Slot index, or -1 with the reason in the last error (8: the table is full).
int sock_tcp_listen(uint16_t port);
// A UDP slot answers -1 with last error 0. out (when given) receives the peer,
// serial (when given) the new slot's serial.
int sock_tcp_accept(SockSlotRef listener, NetAddress* out, uint64_t* serial = nullptr);
// Waits ms (1..30000, otherwise 30000) for the connection; 10036 after the time-out.
int sock_tcp_connect(const NetAddress& address, int ms);
// Port 0: not bound.
int sock_udp_open(uint16_t port);

// 0 when the system closed the socket or a call still using it will, else -1;
// the slot is free either way.
int sock_close(SockSlotRef ref);
// Ends both directions of the slot's socket without closing it, so that a call
// blocked on it returns; 0, or -1 for a free slot.
int sock_wake(SockSlotRef ref);
// Which taking of the slot holds it now: a number from 1 up that no other
// taking of any slot gets, 0 for a free slot. Who keeps it can tell its own
// socket from a later one given the same slot after a close or the last release.
uint64_t sock_slot_serial(int slot);
// Blocking when the low byte of the flag is set; the system's error, also stored.
int sock_set_blocking(SockSlotRef ref, int blocking);

// Sends all length bytes (a datagram slot to target, which it needs), waiting
// while the system's buffer is full, at most wait_ms in all (-1: without
// limit); bytes sent, or -1 (last error 10060 when the time ran out, after
// part of the bytes may have gone).
int sock_send(SockSlotRef ref, const void* bytes, int length, const NetAddress* target, int wait_ms = -1);
// One send on a connection without waiting: bytes sent, -2 when none fit now, -1.
int sock_send_now(SockSlotRef ref, const void* bytes, int length);
// Byte count, 0 closed or reset, -1 error, -2 nothing there yet. With wait_all
// exactly size bytes or 0, -1, -2 (-2 only when no byte of this call arrived).
// error, when given, receives the error code this call stored (10054 for a
// reset), which another thread's calls cannot overwrite.
int sock_receive(SockSlotRef ref, void* buffer, int size, bool wait_all, int* error = nullptr);
// 1 when data or a connection is waiting, -2 when not, -1 on error.
int sock_readable(int slot);

constexpr uint8_t SOCK_WAIT_READ = PLAT_POLL_READ;
constexpr uint8_t SOCK_WAIT_WRITE = PLAT_POLL_WRITE;
constexpr uint8_t SOCK_WAIT_ERROR = PLAT_POLL_ERROR;

struct SockWaitEntry {
  SockSlotRef slot;  // a free slot is never ready
  uint8_t want;
  uint8_t ready;
};

// Waits at most ms (-1: without limit) for any entry; the number of ready
// entries, 0 after the time-out, -1 on error. Leaves the last error alone.
int sock_wait(SockWaitEntry* entries, int count, int ms);

// The slot's stored address; the none record for a free slot.
NetAddress sock_slot_address(int slot);
// Host null or empty: this machine's first address that is not the loopback
// (the loopback only when it is the only one). Port in host order.
NetAddress sock_resolve(const char* host, uint16_t port);
// The machine's addresses, each followed by the separator, the loopback last;
// valid until the next call. Null when the list cannot be read.
const char* sock_local_addresses(int& count, const char* separator);

int sock_last_error();
void sock_set_last_error(int code);
// "<code> <system text>" of the last error, or "" when the system has no text;
// valid until the next call.
const char* sock_last_error_text();

// Fills the record: family, port to network order, 16 address bytes for IPv6, 4 otherwise
// (the other 12 kept), or all 16 cleared without bytes.
void sock_addr_make(NetAddress& record, int family, const uint8_t* address, uint16_t port);
// a in the lowest bits of a word stored in network order: the bytes read d.c.b.a.
NetAddress sock_addr_ipv4(int a, int b, int c, int d, uint16_t port);
uint16_t sock_addr_port(const NetAddress& address);
bool sock_addr_equal(const NetAddress& a, const NetAddress& b);
// Text of the address in a buffer that the next call reuses.
const char* sock_addr_to_text(const NetAddress& address);
// IPv6 text for family 23, else dotted decimal of 4 bytes; out holds 64 bytes.
void sock_addr_bytes_to_text(int family, const uint8_t* bytes, char* out);
// Eight groups in hexadecimal, the longest run of two or more zero groups as
// "::", IPv4-compatible and mapped forms ending in dotted decimal; out holds 64 bytes.
void sock_ipv6_to_text(const uint8_t bytes[16], char* out);
