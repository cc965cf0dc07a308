// POSIX backend of platform/sockets.h: BSD sockets, poll and getaddrinfo,
// errno and the lookup codes translated to Winsock numbers.
// Implements every operation of the header. Cannot: a socket number is an
// ordinary file number here, so a closed one may come back for the next file
// or socket the process opens.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Holds the outcome the socket operations below leave behind: most pass their result through
// record, while plat_sock_pending_error and plat_resolve store it themselves. A success writes 0
// over an earlier failure, so the number must be read before the same thread's next operation.
// Being per thread, it is not disturbed by calls on other threads.
thread_local int t_last_error = 0;

struct ErrorPair {
  int system;
  int winsock;
};

// errno to Winsock, first match wins in both directions.
constexpr ErrorPair ERRNO_CODES[] = {
    {EINTR, 10004},        {EBADF, 10009},         {EACCES, 10013},         {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},        {ENFILE, 10024},         {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},  {EALREADY, 10037},      {ENOTSOCK, 10038},       {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},     {EPROTOTYPE, 10041},    {ENOPROTOOPT, 10042},    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045}, {EPFNOSUPPORT, 10046},   {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},       {ENETUNREACH, 10051},
    {ENETRESET, 10052},    {ECONNABORTED, 10053},  {ECONNRESET, 10054},     {ENOBUFS, 10055},
    {ENOMEM, 10055},       {EISCONN, 10056},       {ENOTCONN, 10057},       {ESHUTDOWN, 10058},
    {EPIPE, 10058},        {ETOOMANYREFS, 10059},  {ETIMEDOUT, 10060},      {ECONNREFUSED, 10061},
    {ELOOP, 10062},        {ENAMETOOLONG, 10063},  {EHOSTDOWN, 10064},      {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},    {EUSERS, 10068},        {EDQUOT, 10069},         {ESTALE, 10070},
    {EREMOTE, 10071},      {ENOMEM, SOCK_ERR_NO_MEMORY},
};

// getaddrinfo's codes to Winsock's lookup errors.
constexpr ErrorPair LOOKUP_CODES[] = {
    {EAI_NONAME, 11001},  {EAI_ADDRFAMILY, 11001}, {EAI_AGAIN, 11002},   {EAI_FAIL, 11003},
    {EAI_NODATA, 11004},  {EAI_FAMILY, 10047},     {EAI_SOCKTYPE, 10044}, {EAI_SERVICE, 10109},
    {EAI_BADFLAGS, 10022}, {EAI_MEMORY, SOCK_ERR_NO_MEMORY},
};

// ENOMEM gives 10055, its first pair; the last pair serves only the way back from 8 to a text. An
// errno without a pair is returned unchanged, and plat_sock_error_text turns such small numbers
// back into the system's message.
int winsock_of_errno(int e) {
  for (const ErrorPair& p : ERRNO_CODES) {
    if (p.system == e) return p.winsock;
  }
  return e;
}

// Records the outcome of one call: 0 when it succeeded, else errno's number.
template <typename T>
T record(T result, bool ok) {
  // errno is read only here, so nothing that could change it may run between the failed system
  // call and record.
  t_last_error = ok ? 0 : winsock_of_errno(errno);
  return result;
}

bool record_ok(int result) { return record(result == 0, result == 0); }

sa_family_t family_of(const PlatSockAddr& a) {
  sa_family_t family;
  std::memcpy(&family, a.bytes + offsetof(sockaddr, sa_family), sizeof family);
  return family;
}

const sockaddr* as_sockaddr(const PlatSockAddr& a) { return reinterpret_cast<const sockaddr*>(a.bytes); }

// Any family but AF_INET6 gets the IPv4 length, so bind, connect and sendto see an address of
// another family cut to that size.
socklen_t length_of(const PlatSockAddr& a) {
  return family_of(a) == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Family 0 would become AF_INET here, which is why plat_resolve tests for it first.
int system_family(int family) { return family == PLAT_FAMILY_IPV6 ? AF_INET6 : AF_INET; }

bool set_int_option(int fd, int level, int name, int value) {
  return record_ok(setsockopt(fd, level, name, &value, sizeof value));
}

}  // namespace

void plat_sockaddr_make(PlatSockAddr& out, int family, const uint8_t address[16], uint16_t port) {
  std::memset(&out, 0, sizeof out);
  if (family == PLAT_FAMILY_IPV6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    // Stored without htons because the caller has already swapped it: port 80 arrives as 0x5000 on
    // a little-endian machine.
    a.sin6_port = port;
    std::memcpy(&a.sin6_addr, address, 16);
    std::memcpy(out.bytes, &a, sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = port;
    std::memcpy(&a.sin_addr, address, 4);
    std::memcpy(out.bytes, &a, sizeof a);
  }
}

int plat_sockaddr_read(const PlatSockAddr& in, uint8_t address[16], uint16_t& port) {
  std::memset(address, 0, 16);
  sa_family_t family = family_of(in);
  if (family == AF_INET6) {
    sockaddr_in6 a;
    std::memcpy(&a, in.bytes, sizeof a);
    std::memcpy(address, &a.sin6_addr, 16);
    port = a.sin6_port;
    return PLAT_FAMILY_IPV6;
  }
  sockaddr_in a;
  std::memcpy(&a, in.bytes, sizeof a);
  // Taken before the family test so that port is set on every path; for an unknown family it is
  // whatever lies where IPv4 keeps its port.
  port = a.sin_port;
  if (family != AF_INET) return family;
  std::memcpy(address, &a.sin_addr, 4);
  return PLAT_FAMILY_IPV4;
}

int plat_sock_last_error() { return t_last_error; }

int plat_sock_open(int family, bool datagram) {
  // Setting close-on-exec in the same call leaves no moment in which another thread could start a
  // program that inherits the socket.
  int fd = socket(system_family(family), (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  return record(fd, fd >= 0);
}

bool plat_sock_set_reuse_address(int fd) { return set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1); }

bool plat_sock_set_broadcast(int fd) { return set_int_option(fd, SOL_SOCKET, SO_BROADCAST, 1); }

// Must come before plat_sock_bind: Linux refuses the change on a bound socket.
bool plat_sock_set_ipv6_only(int fd) { return set_int_option(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1); }

bool plat_sock_set_linger_off(int fd) {
  linger off{0, 0};
  return record_ok(setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off));
}

bool plat_sock_set_blocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return record(false, false);
  // Only O_NONBLOCK changes; the other status flags are written back as they were read.
  flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return record_ok(fcntl(fd, F_SETFL, flags));
}

bool plat_sock_bind(int fd, const PlatSockAddr& address) {
  return record_ok(bind(fd, as_sockaddr(address), length_of(address)));
}

bool plat_sock_listen(int fd, int backlog) { return record_ok(listen(fd, backlog)); }

int plat_sock_accept(int fd, PlatSockAddr& peer) {
  // After a failed accept the peer is all zero, which plat_sockaddr_read reports as family 0.
  std::memset(&peer, 0, sizeof peer);
  socklen_t length = sizeof peer.bytes;
  // On Linux the new socket does not take over the listener's non-blocking mode, so it starts out
  // blocking.
  int accepted = accept4(fd, reinterpret_cast<sockaddr*>(peer.bytes), &length, SOCK_CLOEXEC);
  return record(accepted, accepted >= 0);
}

bool plat_sock_connect(int fd, const PlatSockAddr& address) {
  return record_ok(connect(fd, as_sockaddr(address), length_of(address)));
}

// Reading SO_ERROR also clears it, so a second call returns 0. It is 0 as well while the
// connection is still being made, so wait for PLAT_POLL_WRITE or PLAT_POLL_ERROR before asking.
int plat_sock_pending_error(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  // When the query itself fails, its own errno becomes the answer: a closed number gives 10009.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  t_last_error = error ? winsock_of_errno(error) : 0;
  return t_last_error;
}

// A stream may take fewer than n bytes, and the caller has to send the rest. With MSG_NOSIGNAL a
// vanished peer shows up as EPIPE, recorded as 10058, instead of SIGPIPE.
int64_t plat_sock_send(int fd, const void* bytes, size_t n, const PlatSockAddr* to) {
  ssize_t sent;
  if (to) {
    sent = sendto(fd, bytes, n, MSG_NOSIGNAL, as_sockaddr(*to), length_of(*to));
  } else {
    sent = send(fd, bytes, n, MSG_NOSIGNAL);
  }
  return record<int64_t>(sent, sent >= 0);
}

// On a datagram socket 0 can also mean an empty datagram, and whatever part of a datagram exceeds
// n is lost.
int64_t plat_sock_receive(int fd, void* buffer, size_t n, PlatSockAddr* from) {
  ssize_t got;
  if (from) {
    socklen_t length = sizeof from->bytes;
    got = recvfrom(fd, buffer, n, 0, reinterpret_cast<sockaddr*>(from->bytes), &length);
  } else {
    got = recv(fd, buffer, n, 0);
  }
  return record<int64_t>(got, got >= 0);
}

bool plat_sock_shutdown(int fd) { return record_ok(shutdown(fd, SHUT_RDWR)); }

bool plat_sock_close(int fd) { return record_ok(close(fd)); }

int plat_sock_poll(PlatPollEntry* entries, int count, int timeout_ms) {
  std::vector<pollfd> fds(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    entries[i].ready = 0;
    // poll ignores a negative number and leaves its revents 0, which is how an entry of -1 is
    // skipped.
    fds[i].fd = entries[i].fd;
    fds[i].events = static_cast<short>(((entries[i].want & PLAT_POLL_READ) ? POLLIN : 0) |
                                       ((entries[i].want & PLAT_POLL_WRITE) ? POLLOUT : 0));
  }
  // The steady clock keeps the deadline right when the system time is changed. With -1 the value
  // is meaningless and never used.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int wait = timeout_ms;
  int result;
  while ((result = poll(fds.data(), fds.size(), wait)) < 0 && errno == EINTR) {
    if (timeout_ms < 0) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A 500 ms wait interrupted after 200 ms resumes with 300. Once the deadline has passed, 0
    // makes one last check without blocking, as a negative value would wait forever.
    wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }
  if (result < 0) return record(-1, false);
  for (int i = 0; i < count; ++i) {
    short r = fds[i].revents;
    // Bits can combine: a peer that hung up with data still unread gives 1 + 4 = 5. A number that
    // is not open marks its own entry as an error through POLLNVAL and does not fail the call.
    entries[i].ready = static_cast<uint8_t>(((r & POLLIN) ? PLAT_POLL_READ : 0) | ((r & POLLOUT) ? PLAT_POLL_WRITE : 0) |
                                            ((r & (POLLERR | POLLHUP | POLLNVAL)) ? PLAT_POLL_ERROR : 0));
  }
  return record(result, true);
}

bool plat_host_name(std::string& name) {
  char buffer[256];
  if (gethostname(buffer, sizeof buffer) != 0) return record(false, false);
  // A name too long for the buffer may be cut without a terminating zero.
  buffer[sizeof buffer - 1] = 0;
  name = buffer;
  return record(true, true);
}

bool plat_resolve(const char* host, int family, std::vector<PlatResolved>& out) {
  out.clear();
  addrinfo hints{};
  hints.ai_family = family == 0 ? AF_UNSPEC : system_family(family);
  // Without a socket type the system would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  int code = getaddrinfo(host, nullptr, &hints, &list);
  if (code != 0) {
    // EAI_SYSTEM means the reason is in errno, and it has no pair in the table, so this value
    // stays. Other codes start as 11001, host not found, and the loop replaces that when they are
    // listed.
    t_last_error = code == EAI_SYSTEM ? winsock_of_errno(errno) : 11001;
    for (const ErrorPair& p : LOOKUP_CODES) {
      if (p.system == code) {
        t_last_error = p.winsock;
        break;
      }
    }
    return false;
  }
  for (addrinfo* e = list; e; e = e->ai_next) {
    PlatResolved r{};
    if (e->ai_family == AF_INET6) {
      r.family = PLAT_FAMILY_IPV6;
      std::memcpy(r.address, &reinterpret_cast<const sockaddr_in6*>(e->ai_addr)->sin6_addr, 16);
    } else if (e->ai_family == AF_INET) {
      r.family = PLAT_FAMILY_IPV4;
      std::memcpy(r.address, &reinterpret_cast<const sockaddr_in*>(e->ai_addr)->sin_addr, 4);
    } else {
      // The address stays all zero from the initialiser.
      r.family = e->ai_family;
    }
    out.push_back(r);
  }
  freeaddrinfo(list);
  t_last_error = 0;
  return true;
}

std::string plat_sock_error_text(int code) {
  if (code == 0) return strerror(0);
  for (const ErrorPair& p : LOOKUP_CODES) {
    // The table also holds numbers below 11001, such as 10022 and 8; those are left to the errno
    // table.
    if (p.winsock == code && code >= 11001) return gai_strerror(p.system);
  }
  for (const ErrorPair& p : ERRNO_CODES) {
    // The first pair decides here too, so 10055 gives the text of ENOBUFS. 8 finds ENOMEM in the
    // last pair; without it the code would fall through and be read as errno 8.
    if (p.winsock == code) return strerror(p.system);
  }
  if (code > 0 && code < 200) return strerror(code);
  return "";
}
