// Platform layer: sockets, in the vocabulary of the socket layer above it:
// address families 2 (IPv4) and 23 (IPv6) and the Winsock error numbers.
// Handles are the system's socket numbers, -1 meaning none. Every operation
// records the calling thread's last socket error: 0 after success, otherwise
// the failure's Winsock number (plat_sock_last_error). What every backend must
// do:
// - New and accepted sockets are not inherited by other programs.
// - Sends never raise a signal when the peer has gone.
// - A wait that a signal interrupts goes on for the rest of its time.
// Implemented by sockets_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int PLAT_FAMILY_IPV4 = 2;
constexpr int PLAT_FAMILY_IPV6 = 23;

// The error numbers the layers above test for or report themselves.
constexpr int SOCK_ERR_NO_MEMORY = 8;  // the system's lack-of-memory code
constexpr int SOCK_ERR_WOULD_BLOCK = 10035;
constexpr int SOCK_ERR_IN_PROGRESS = 10036;
constexpr int SOCK_ERR_NOT_SOCKET = 10038;
constexpr int SOCK_ERR_CONN_RESET = 10054;
constexpr int SOCK_ERR_TIMED_OUT = 10060;
constexpr int SOCK_ERR_REFUSED = 10061;

// A socket address in the system's own form, with room for every family.
struct PlatSockAddr {
  alignas(8) uint8_t bytes[128];
};

// Family 23 gives the IPv6 form (flow and scope 0), any other family the IPv4
// form from the first 4 address bytes. The port is in network byte order.
void plat_sockaddr_make(PlatSockAddr& out, int family, const uint8_t address[16], uint16_t port);
// The family (23, 2, or the system's own number for any other), the address
// (IPv4: 4 bytes, the other 12 zero; other families: all zero) and the port.
int plat_sockaddr_read(const PlatSockAddr& in, uint8_t address[16], uint16_t& port);

int plat_sock_last_error();

// A stream (TCP) or datagram (UDP) socket of family 2 or 23; -1 on failure.
int plat_sock_open(int family, bool datagram);
bool plat_sock_set_reuse_address(int fd);
bool plat_sock_set_broadcast(int fd);
// An IPv6 socket that takes IPv6 only, no mapped IPv4.
bool plat_sock_set_ipv6_only(int fd);
// Lingering off: a close drops unsent data at once.
bool plat_sock_set_linger_off(int fd);
bool plat_sock_set_blocking(int fd, bool blocking);
bool plat_sock_bind(int fd, const PlatSockAddr& address);
bool plat_sock_listen(int fd, int backlog);
// A connection taken from the listener, or -1 (10035 when none is pending).
int plat_sock_accept(int fd, PlatSockAddr& peer);
// True when connected at once; a non-blocking socket fails with 10035 or 10036
// while the connection is being made.
bool plat_sock_connect(int fd, const PlatSockAddr& address);
// The outcome of a connection being made: 0, or its error (also recorded).
int plat_sock_pending_error(int fd);
// Bytes sent, or -1; to null sends on the connection, else to that address.
int64_t plat_sock_send(int fd, const void* bytes, size_t n, const PlatSockAddr* to);
// Bytes received (0: the peer closed), or -1; from receives the sender.
int64_t plat_sock_receive(int fd, void* buffer, size_t n, PlatSockAddr* from);
// Ends both directions: calls blocked on the socket return.
bool plat_sock_shutdown(int fd);
bool plat_sock_close(int fd);

constexpr uint8_t PLAT_POLL_READ = 1;
constexpr uint8_t PLAT_POLL_WRITE = 2;
constexpr uint8_t PLAT_POLL_ERROR = 4;  // error or hang-up; reported whether asked or not

struct PlatPollEntry {
  int fd;  // -1: the entry is skipped
  uint8_t want;
  uint8_t ready;
};

// Waits at most timeout_ms (-1: without limit) until an entry is ready; the
// number of ready entries, 0 after the time-out, -1 on error.
int plat_sock_poll(PlatPollEntry* entries, int count, int timeout_ms);

// This machine's name; false when it cannot be read.
bool plat_host_name(std::string& name);

struct PlatResolved {
  int family;  // 2, 23 or the system's own number
  uint8_t address[16];
};

// Looks the host up for stream sockets, family 2 or 23 only or 0 for any, in
// the system's order; false with the lookup's Winsock number as last error.
bool plat_resolve(const char* host, int family, std::vector<PlatResolved>& out);

// The system's message for a Winsock number; "" when it has none.
std::string plat_sock_error_text(int code);
