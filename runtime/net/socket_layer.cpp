// The socket layer's slot table and every operation on it, the address records
// and texts, the lookups and the last-error word. Relies on the platform's
// sockets. A slot is taken under the table lock (marked reserved while its
// socket is being made) and published with its socket's record once the socket
// is set up. The record is held by the slot and by each call in progress on
// it: a close takes it out of the slot and ends both directions, which wakes
// those calls, and whoever lets go of it last closes the descriptor, so no
// call of either thread reaches a descriptor number that was closed and may
// name another socket or file since. Every taking of a slot gets a new serial
// and every release that closes every slot begins a new round, so that a
// holder can tell its own socket and reference from later ones.
#include "net/socket_layer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int LISTEN_BACKLOG = 10;
constexpr int LOCAL_LIST_MAX = 2047;

// A slot's socket, alive while the slot or a call holds it.
struct OpenSocket {
  int fd;
  uint8_t datagram;
  uint64_t serial;  // which taking of the slot it is: from 1 up, never given twice
  PlatSockAddr storage;
  int holders;  // the slot while it holds it, and each call in progress; under the table lock
};

// Under the table lock.
struct SocketSlot {
  OpenSocket* socket = nullptr;
  bool reserved = false;
};

SocketSlot g_socket_slots[SOCK_SLOT_COUNT];
std::mutex g_table_lock;
int g_socket_start_count = 0;
uint32_t g_start_round = 0;
uint64_t g_last_serial = 0;
std::atomic<int> g_socket_last_error{0};

char g_address_text[128];
char g_local_list[LOCAL_LIST_MAX + 1];
char g_error_text[600];

NetAddress make_address(int family) {
  NetAddress record{};
  sock_addr_make(record, family, nullptr, 0);
  return record;
}

// Stores this thread's last error and returns it: the other thread may store
// its own in the shared word at any time, so decisions use the returned code.
int store_last_error() {
  int code = plat_sock_last_error();
  g_socket_last_error = code;
  return code;
}

bool slot_in_table(int slot) { return slot >= 0 && slot < SOCK_SLOT_COUNT; }

// The slot's socket while it is in use and, with a serial, still that taking's. Under the table lock.
OpenSocket* held_socket(SockSlotRef ref) {
  if (!slot_in_table(ref.slot)) return nullptr;
  OpenSocket* socket = g_socket_slots[ref.slot].socket;
  if (!socket || (ref.serial != 0 && socket->serial != ref.serial)) return nullptr;
  return socket;
}

// Closes the descriptor of a record nobody holds any more and frees the record;
// true when the system closed it.
bool close_record(OpenSocket* socket) {
  bool closed = plat_sock_close(socket->fd);
  delete socket;
  return closed;
}

// Gives up one hold; the last one closes the socket. True when the system
// closed it, or when a call in progress still holds it and will.
bool let_go(OpenSocket* socket) {
  bool last;
  {
    std::lock_guard<std::mutex> hold(g_table_lock);
    last = --socket->holders == 0;
  }
  return !last || close_record(socket);
}

// One call's hold on a slot's socket: its descriptor stays open until the call
// lets go, even when the slot is closed meanwhile.
class SocketUse {
 public:
  // A free slot, or one that no longer holds the serial's socket, holds nothing.
  explicit SocketUse(SockSlotRef ref) {
    std::lock_guard<std::mutex> hold(g_table_lock);
    socket_ = held_socket(ref);
    if (socket_) ++socket_->holders;
  }
  SocketUse(SocketUse&& other) noexcept : socket_(other.socket_) { other.socket_ = nullptr; }
  SocketUse(const SocketUse&) = delete;
  SocketUse& operator=(const SocketUse&) = delete;
  ~SocketUse() {
    if (socket_) let_go(socket_);
  }

  explicit operator bool() const { return socket_ != nullptr; }
  OpenSocket* operator->() const { return socket_; }
  int fd() const { return socket_ ? socket_->fd : -1; }

 private:
  OpenSocket* socket_;
};

// The result of an operation on a free slot, with error 10038.
int not_a_socket(int result) {
  g_socket_last_error = SOCK_ERR_NOT_SOCKET;
  return result;
}

// A free slot marked reserved and the serial of this taking; -1 when the table is full.
int take_slot(uint64_t& serial) {
  std::lock_guard<std::mutex> hold(g_table_lock);
  for (int i = 0; i < SOCK_SLOT_COUNT; ++i) {
    SocketSlot& s = g_socket_slots[i];
    if (s.socket || s.reserved) continue;
    s.reserved = true;
    serial = ++g_last_serial;
    return i;
  }
  g_socket_last_error = SOCK_ERR_NO_MEMORY;
  return -1;
}

void free_slot(int slot) {
  std::lock_guard<std::mutex> hold(g_table_lock);
  g_socket_slots[slot].reserved = false;
}

// A free slot with a new socket for it; -1 (the slot left free) when either fails.
int take_slot_with_socket(int family, bool datagram, int& fd, uint64_t& serial) {
  int slot = take_slot(serial);
  if (slot < 0) return -1;
  fd = plat_sock_open(family, datagram);
  store_last_error();
  if (fd >= 0) return slot;
  free_slot(slot);
  return -1;
}

// After a failed set-up of a taken slot: the socket closed, the slot free, the
// error given as the last error; -1.
int abandon(int slot, int fd, int error) {
  plat_sock_close(fd);
  free_slot(slot);
  g_socket_last_error = error;
  return -1;
}

// The slot's socket, set up, made available to every call.
void publish(int slot, int fd, const PlatSockAddr& storage, uint8_t datagram, uint64_t serial) {
  auto* socket = new OpenSocket{fd, datagram, serial, storage, 1};
  std::lock_guard<std::mutex> hold(g_table_lock);
  g_socket_slots[slot].socket = socket;
  g_socket_slots[slot].reserved = false;
}

// Lingering off and both directions ended, which wakes every call blocked on it.
void end_socket(const OpenSocket* socket) {
  plat_sock_set_linger_off(socket->fd);
  plat_sock_shutdown(socket->fd);
}

// Under the table lock.
void close_every_slot() {
  for (SocketSlot& s : g_socket_slots) {
    OpenSocket* socket = s.socket;
    if (!socket) continue;
    s.socket = nullptr;
    end_socket(socket);
    if (--socket->holders == 0) close_record(socket);
  }
}

// Drops one start reference; the last one (or one too many) closes every
// slot and begins a new round. Under the table lock.
int release_reference() {
  int old = g_socket_start_count--;
  if (old >= 2) return g_socket_start_count;
  close_every_slot();
  ++g_start_round;
  g_socket_start_count = 0;
  g_socket_last_error = 0;
  return 0;
}

PlatSockAddr to_storage(const NetAddress& a) {
  PlatSockAddr out;
  plat_sockaddr_make(out, a.family, a.address, a.port);
  return out;
}

NetAddress from_storage(const PlatSockAddr& storage) {
  NetAddress a{};
  a.family = plat_sockaddr_read(storage, a.address, a.port);
  return a;
}

// The any record with the family and port given.
PlatSockAddr any_storage(int family, uint16_t port) {
  NetAddress a{};
  sock_addr_make(a, family, nullptr, port);
  return to_storage(a);
}

bool wait_for(int fd, uint8_t want, int ms) {
  PlatPollEntry entry{fd, want, 0};
  return plat_sock_poll(&entry, 1, ms) >= 0;
}

bool is_loopback_text(const char* text) {
  return std::strcmp(text, "127.0.0.1") == 0 || std::strcmp(text, "0:0:0:0:0:0:0:1") == 0 ||
         std::strcmp(text, "::1") == 0;
}

}  // namespace

NetAddress g_net_any_address = make_address(0);
NetAddress g_net_no_address = make_address(-1);
int g_socket_family = NET_FAMILY_IPV4;

bool sock_startup() {
  std::lock_guard<std::mutex> hold(g_table_lock);
  if (g_socket_start_count != 0) {
    ++g_socket_start_count;
  } else {
    close_every_slot();
    g_socket_start_count = 1;
  }
  g_socket_last_error = 0;
  return true;
}

int sock_shutdown() {
  std::lock_guard<std::mutex> hold(g_table_lock);
  return release_reference();
}

uint32_t sock_start_round() {
  std::lock_guard<std::mutex> hold(g_table_lock);
  return g_start_round;
}

int sock_shutdown_in_round(uint32_t round) {
  std::lock_guard<std::mutex> hold(g_table_lock);
  return round == g_start_round ? release_reference() : g_socket_start_count;
}

int sock_start_count() {
  std::lock_guard<std::mutex> hold(g_table_lock);
  return g_socket_start_count;
}

int sock_family_code(int version) { return version == 6 ? NET_FAMILY_IPV6 : NET_FAMILY_IPV4; }

int sock_set_family(int version) {
  g_socket_family = sock_family_code(version);
  return g_socket_family;
}

int sock_tcp_listen(uint16_t port) {
  int family = g_socket_family;
  int fd;
  uint64_t serial;
  int slot = take_slot_with_socket(family, false, fd, serial);
  if (slot < 0) return -1;
  PlatSockAddr storage = any_storage(family, port);
  plat_sock_set_reuse_address(fd);
  bool ok = (family != NET_FAMILY_IPV6 || plat_sock_set_ipv6_only(fd)) && plat_sock_bind(fd, storage) &&
            plat_sock_listen(fd, LISTEN_BACKLOG);
  if (!ok) return abandon(slot, fd, plat_sock_last_error());
  plat_sock_set_blocking(fd, false);
  store_last_error();
  publish(slot, fd, storage, 0, serial);
  return slot;
}

int sock_tcp_accept(SockSlotRef listener, NetAddress* out, uint64_t* serial) {
  SocketUse use(listener);
  if (!use) return not_a_socket(-1);
  if (use->datagram) {
    g_socket_last_error = 0;
    return -1;
  }
  PlatSockAddr peer;
  int accepted = plat_sock_accept(use.fd(), peer);
  if (accepted < 0) {
    store_last_error();
    return -1;
  }
  uint64_t taken_serial;
  int taken = take_slot(taken_serial);
  if (taken < 0) {
    plat_sock_close(accepted);
    g_socket_last_error = SOCK_ERR_NO_MEMORY;
    return -1;
  }
  plat_sock_set_blocking(accepted, false);
  store_last_error();
  publish(taken, accepted, peer, 0, taken_serial);
  if (out) *out = from_storage(peer);
  if (serial) *serial = taken_serial;
  return taken;
}

int sock_tcp_connect(const NetAddress& address, int ms) {
  if (sock_addr_equal(address, g_net_no_address)) return -1;
  int fd;
  uint64_t serial;
  int slot = take_slot_with_socket(address.family, false, fd, serial);
  if (slot < 0) return -1;
  PlatSockAddr target = to_storage(address);
  plat_sock_set_blocking(fd, false);
  if (!plat_sock_connect(fd, target)) {
    int error = plat_sock_last_error();
    if (error != SOCK_ERR_WOULD_BLOCK && error != SOCK_ERR_IN_PROGRESS) return abandon(slot, fd, error);
    int wait = ms >= 1 && ms <= SOCK_CONNECT_WAIT_MAX ? ms : SOCK_CONNECT_WAIT_MAX;
    PlatPollEntry entry{fd, PLAT_POLL_WRITE, 0};
    int ready = plat_sock_poll(&entry, 1, wait);
    if (ready == 0) return abandon(slot, fd, SOCK_ERR_IN_PROGRESS);
    error = ready < 0 ? plat_sock_last_error() : plat_sock_pending_error(fd);
    if (error != 0) return abandon(slot, fd, error);
  }
  store_last_error();
  publish(slot, fd, target, 0, serial);
  return slot;
}

int sock_udp_open(uint16_t port) {
  int family = g_socket_family;
  int fd;
  uint64_t serial;
  int slot = take_slot_with_socket(family, true, fd, serial);
  if (slot < 0) return -1;
  PlatSockAddr storage = any_storage(family, port);
  plat_sock_set_reuse_address(fd);
  if (port != 0 && !plat_sock_bind(fd, storage)) return abandon(slot, fd, plat_sock_last_error());
  plat_sock_set_broadcast(fd);
  plat_sock_set_blocking(fd, false);
  store_last_error();
  publish(slot, fd, storage, 1, serial);
  return slot;
}

int sock_close(SockSlotRef ref) {
  OpenSocket* socket;
  {
    std::lock_guard<std::mutex> hold(g_table_lock);
    socket = held_socket(ref);
    if (socket) g_socket_slots[ref.slot].socket = nullptr;
  }
  if (!socket) return not_a_socket(-1);
  // The slot's hold is this call's now.
  end_socket(socket);
  bool closed = let_go(socket);
  store_last_error();
  return closed ? 0 : -1;
}

int sock_wake(SockSlotRef ref) {
  SocketUse use(ref);
  if (!use) return -1;
  return plat_sock_shutdown(use.fd()) ? 0 : -1;
}

uint64_t sock_slot_serial(int slot) {
  std::lock_guard<std::mutex> hold(g_table_lock);
  OpenSocket* socket = held_socket(slot);
  return socket ? socket->serial : 0;
}

int sock_set_blocking(SockSlotRef ref, int blocking) {
  SocketUse use(ref);
  if (!use) return not_a_socket(SOCK_ERR_NOT_SOCKET);
  plat_sock_set_blocking(use.fd(), (blocking & 0xFF) != 0);
  return store_last_error();
}

int sock_send(SockSlotRef ref, const void* bytes, int length, const NetAddress* target, int wait_ms) {
  SocketUse use(ref);
  if (!use) return not_a_socket(-1);
  int fd = use.fd();
  PlatSockAddr destination;
  const PlatSockAddr* to = nullptr;
  if (use->datagram) {
    if (!target || sock_addr_equal(*target, g_net_no_address)) return -1;
    destination = to_storage(*target);
    to = &destination;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(wait_ms, 0));
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  int sent = 0;
  while (sent < length) {
    int64_t n = plat_sock_send(fd, from + sent, static_cast<size_t>(length - sent), to);
    int error = store_last_error();
    if (n >= 0) {
      sent += static_cast<int>(n);
      continue;
    }
    if (error != SOCK_ERR_WOULD_BLOCK) return -1;
    int left = -1;
    if (wait_ms >= 0) {
      auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (rest.count() <= 0) {
        g_socket_last_error = SOCK_ERR_TIMED_OUT;
        return -1;
      }
      left = static_cast<int>(rest.count());
    }
    if (!wait_for(fd, PLAT_POLL_WRITE, left)) return -1;
  }
  return sent;
}

int sock_send_now(SockSlotRef ref, const void* bytes, int length) {
  SocketUse use(ref);
  if (!use) return not_a_socket(-1);
  int64_t n = plat_sock_send(use.fd(), bytes, static_cast<size_t>(length), nullptr);
  int error = store_last_error();
  if (n >= 0) return static_cast<int>(n);
  return error == SOCK_ERR_WOULD_BLOCK ? -2 : -1;
}

int sock_receive(SockSlotRef ref, void* buffer, int size, bool wait_all, int* error) {
  int own_error = 0;
  if (!error) error = &own_error;
  SocketUse use(ref);
  *error = use ? 0 : SOCK_ERR_NOT_SOCKET;
  if (!use) return not_a_socket(-1);
  int fd = use.fd();
  PlatSockAddr* from = nullptr;
  if (use->datagram) {
    use->storage = any_storage(g_socket_family, 0);
    from = &use->storage;
  }
  uint8_t* into = static_cast<uint8_t*>(buffer);
  int got = 0;
  do {
    int64_t n = plat_sock_receive(fd, into + got, static_cast<size_t>(size - got), from);
    *error = store_last_error();
    if (n > 0 || (n == 0 && !wait_all)) {
      got += static_cast<int>(n);
      if (!wait_all) return got;
      continue;
    }
    if (n == 0) return 0;
    if (*error == SOCK_ERR_CONN_RESET) return 0;
    if (*error != SOCK_ERR_WOULD_BLOCK) return -1;
    if (got == 0) return -2;
    if (!wait_for(fd, PLAT_POLL_READ, -1)) return -1;
  } while (got < size);
  return size;
}

int sock_readable(int slot) {
  SocketUse use(slot);
  if (!use) return not_a_socket(-1);
  PlatPollEntry entry{use.fd(), PLAT_POLL_READ, 0};
  int ready = plat_sock_poll(&entry, 1, 0);
  if (ready < 0) {
    store_last_error();
    return -1;
  }
  return ready > 0 && entry.ready ? 1 : -2;
}

int sock_wait(SockWaitEntry* entries, int count, int ms) {
  std::vector<SocketUse> uses;
  uses.reserve(static_cast<size_t>(count));
  std::vector<PlatPollEntry> polled(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    uses.emplace_back(entries[i].slot);
    polled[i] = {uses.back().fd(), entries[i].want, 0};
  }
  int ready = plat_sock_poll(polled.data(), count, ms);
  for (int i = 0; i < count; ++i) entries[i].ready = polled[i].ready;
  return ready;
}

NetAddress sock_slot_address(int slot) {
  SocketUse use(slot);
  if (!use) {
    not_a_socket(-1);
    return g_net_no_address;
  }
  return from_storage(use->storage);
}

NetAddress sock_resolve(const char* host, uint16_t port) {
  bool prefer_ipv6 = g_socket_family == NET_FAMILY_IPV6;
  if (host && *host) {
    std::vector<PlatResolved> list;
    if (!plat_resolve(host, prefer_ipv6 ? NET_FAMILY_IPV6 : 0, list)) {
      store_last_error();
      return g_net_no_address;
    }
    NetAddress candidate = g_net_no_address;
    for (const PlatResolved& entry : list) {
      if (entry.family != NET_FAMILY_IPV4 && entry.family != NET_FAMILY_IPV6) continue;
      candidate = NetAddress{};
      sock_addr_make(candidate, entry.family, entry.address, port);
      if ((entry.family == NET_FAMILY_IPV6) == prefer_ipv6) return candidate;
    }
    return candidate;
  }
  int count = 0;
  const char* local = sock_local_addresses(count, "\n");
  if (local && count > 0) {
    std::string first(local, std::min<size_t>(std::strlen(local), 1023));
    first.resize(first.find('\n') == std::string::npos ? first.size() : first.find('\n'));
    return sock_resolve(first.c_str(), port);
  }
  NetAddress found = sock_resolve(prefer_ipv6 ? "::1" : "127.0.0.1", port);
  if (sock_addr_equal(found, g_net_no_address)) found = sock_resolve("localhost.local", port);
  if (sock_addr_equal(found, g_net_no_address)) found = sock_resolve("localhost", port);
  return found;
}

const char* sock_local_addresses(int& count, const char* separator) {
  count = 0;
  std::string name;
  if (!plat_host_name(name)) {
    store_last_error();
    return nullptr;
  }
  name.resize(std::min<size_t>(name.size(), 127));
  int family = g_socket_family;
  std::vector<PlatResolved> list;
  if (!plat_resolve(name.c_str(), family, list)) {
    store_last_error();
    return nullptr;
  }
  std::string text;
  size_t budget = 0;
  size_t separator_length = std::strlen(separator);
  bool loopback_seen = false;
  for (const PlatResolved& entry : list) {
    char address[64];
    sock_addr_bytes_to_text(entry.family, entry.address, address);
    budget += std::strlen(address) + separator_length;
    if (budget > LOCAL_LIST_MAX) break;
    if (is_loopback_text(address)) {
      loopback_seen = true;
      continue;
    }
    text += address;
    text += separator;
    ++count;
  }
  if (loopback_seen) {
    ++count;
    text += family == NET_FAMILY_IPV6 ? "::1" : "127.0.0.1";
    text += separator;
  }
  std::snprintf(g_local_list, sizeof g_local_list, "%s", text.c_str());
  return g_local_list;
}

int sock_last_error() { return g_socket_last_error; }

void sock_set_last_error(int code) { g_socket_last_error = code; }

const char* sock_last_error_text() {
  int code = g_socket_last_error;
  std::string message = plat_sock_error_text(code);
  if (message.empty()) return "";
  std::snprintf(g_error_text, sizeof g_error_text, "%d %.511s", code, message.c_str());
  return g_error_text;
}

void sock_addr_make(NetAddress& record, int family, const uint8_t* address, uint16_t port) {
  record.family = family;
  const uint8_t network_order[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xFF)};
  std::memcpy(&record.port, network_order, sizeof record.port);
  if (!address) {
    std::memset(record.address, 0, sizeof record.address);
  } else {
    std::memcpy(record.address, address, family == NET_FAMILY_IPV6 ? 16 : 4);
  }
}

NetAddress sock_addr_ipv4(int a, int b, int c, int d, uint16_t port) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(d), static_cast<uint8_t>(c), static_cast<uint8_t>(b),
                            static_cast<uint8_t>(a)};
  NetAddress record{};
  sock_addr_make(record, NET_FAMILY_IPV4, bytes, port);
  return record;
}

uint16_t sock_addr_port(const NetAddress& address) {
  uint8_t bytes[2];
  std::memcpy(bytes, &address.port, sizeof bytes);
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

bool sock_addr_equal(const NetAddress& a, const NetAddress& b) {
  return a.family == b.family && a.port == b.port && std::memcmp(a.address, b.address, sizeof a.address) == 0;
}

const char* sock_addr_to_text(const NetAddress& address) {
  sock_addr_bytes_to_text(address.family, address.address, g_address_text);
  return g_address_text;
}

void sock_addr_bytes_to_text(int family, const uint8_t* bytes, char* out) {
  if (family == NET_FAMILY_IPV6) {
    sock_ipv6_to_text(bytes, out);
  } else {
    std::snprintf(out, 64, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  }
}

void sock_ipv6_to_text(const uint8_t bytes[16], char* out) {
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  int best = -1;
  int best_length = 0;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  if (best_length < 2) best = -1;
  char* p = out;
  for (int i = 0; i < 8; ++i) {
    if (best >= 0 && i >= best && i < best + best_length) {
      if (i == best) *p++ = ':';
      continue;
    }
    if (i > 0) *p++ = ':';
    if (i == 6 && best == 0 && (best_length == 6 || (best_length == 5 && groups[5] == 0xFFFF))) {
      p += std::sprintf(p, "%u.%u.%u.%u", bytes[12], bytes[13], bytes[14], bytes[15]);
      break;
    }
    p += std::sprintf(p, "%x", groups[i]);
  }
  if (best >= 0 && best + best_length == 8) *p++ = ':';
  *p = 0;
}
