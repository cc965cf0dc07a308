// The socket commands, one per language command, over the socket layer.
// Relies on the runtime strings and the runtime error word.
#include "net/socket_commands.h"

#include <cstring>

#include "core/rt_error.h"

namespace {

// Larger than the layer's list, which holds at most 2047 characters and its ending zero, so the
// copy below is not cut short.
constexpr int LOCAL_TEXT_BLOCK = 4096;

RtString bytes_text(const uint8_t* bytes, uint32_t n) {
  const RtString view{reinterpret_cast<char*>(const_cast<uint8_t*>(bytes)), 0, n};
  RtString s;
  str_copy(s, view);
  return s;
}

RtString cstr_text(const char* text) {
  RtString s;
  str_from_cstr(s, text);
  return s;
}

// Ports wrap instead of failing: 65616 becomes 80 and -1 becomes 65535.
uint16_t low_port(int32_t port) { return static_cast<uint16_t>(port & 0xFFFF); }

}  // namespace

NetAddress sock_addr_from_blob(const RtString& blob, int32_t port) {
  NetAddress a{};
  // The length must be checked before the record is filled, since sock_addr_make reads 4 or 16
  // bytes from the buffer without knowing its size.
  if (blob.length == 4) {
    sock_addr_make(a, NET_FAMILY_IPV4, reinterpret_cast<const uint8_t*>(blob.buf), low_port(port));
  } else if (blob.length == 16) {
    sock_addr_make(a, NET_FAMILY_IPV6, reinterpret_cast<const uint8_t*>(blob.buf), low_port(port));
  } else {
    rt_raise_error(ERR_ADDRESS_FAMILY);
    a = g_net_no_address;
  }
  return a;
}

RtString sock_addr_to_blob(const NetAddress& address) {
  // The none record has family -1 and a cleared address, so it takes the 4-byte branch and comes
  // out as four zeros.
  return bytes_text(address.address, address.family == NET_FAMILY_IPV6 ? 16 : 4);
}

int32_t sock_init_cmd() { return sock_startup() ? 1 : 0; }

int32_t sock_shutdown_cmd() { return sock_shutdown(); }

int32_t sock_select_family(int32_t version) {
  if (version != 4 && version != 6) rt_raise_error(ERR_ADDRESS_FAMILY);
  return sock_set_family(version);
}

int32_t sock_listen_cmd(int32_t port) { return sock_tcp_listen(low_port(port)); }

int32_t sock_connect_cmd(const RtString& host, int32_t port, int32_t ms) {
  NetAddress target = sock_resolve(host.buf, low_port(port));
  // A failed lookup ends here, before a slot is taken. An empty host is no failure: it resolves to
  // this machine.
  if (sock_addr_equal(target, g_net_no_address)) return -1;
  return sock_tcp_connect(target, ms);
}

int32_t sock_accept_cmd(int32_t slot, RtString& peer) {
  str_release(peer);
  NetAddress from{};
  int32_t taken = sock_tcp_accept(slot, &from);
  // Slot 0 is valid, so only negative results mean failure.
  if (taken >= 0) peer = sock_addr_to_blob(from);
  return taken;
}

int32_t sock_udp_open_cmd(int32_t port) { return sock_udp_open(low_port(port)); }

int32_t sock_send_cmd(int32_t slot, const RtString& data) {
  return sock_send(slot, data.buf, static_cast<int>(data.length), nullptr);
}

int32_t sock_send_to_cmd(int32_t slot, const RtString& data, const RtString& address, int32_t port) {
  NetAddress target = sock_addr_from_blob(address, port);
  if (sock_addr_equal(target, g_net_no_address)) return -1;
  return sock_send(slot, data.buf, static_cast<int>(data.length), &target);
}

int32_t sock_receive_cmd(int32_t slot, RtString& data, int32_t n) {
  // Without this check a negative n would turn into a huge unsigned size: -1 would reserve
  // 4294967295 bytes.
  if (n <= 0) {
    str_release(data);
    return 0;
  }
  str_reserve(data, static_cast<uint32_t>(n), false);
  int32_t got = sock_receive(slot, data.buf, n, false);
  if (got < 1) {
    str_release(data);
    return got;
  }
  data.buf[got] = 0;
  // The layer writes straight into the buffer, so the length is set here from the byte count.
  data.length = static_cast<uint32_t>(got);
  return got;
}

RtString sock_resolve_cmd(const RtString& host) { return sock_addr_to_blob(sock_resolve(host.buf, 0)); }

RtString sock_blob_to_text_cmd(const RtString& blob) {
  return cstr_text(sock_addr_to_text(sock_addr_from_blob(blob, 0)));
}

RtString sock_slot_addr_cmd(int32_t slot) { return sock_addr_to_blob(sock_slot_address(slot)); }

int32_t sock_slot_port_cmd(int32_t slot) { return sock_addr_port(sock_slot_address(slot)); }

int32_t sock_close_cmd(int32_t slot) { return sock_close(slot) == 0 ? 1 : 0; }

// The layer tests only the flag's low byte, so 256 passed on unchanged would mean non-blocking.
int32_t sock_set_blocking_cmd(int32_t slot, int32_t flag) { return sock_set_blocking(slot, flag != 0 ? 1 : 0); }

RtString sock_local_ip_text() {
  // Paired with the release below: a program already holding one reference goes from 1 to 2 and
  // back, and its slots stay open.
  sock_startup();
  int count = 0;
  const char* list = sock_local_addresses(count, "|");
  RtString text;
  str_init(text);
  if (list && count != 0) {
    char block[LOCAL_TEXT_BLOCK];
    std::strncpy(block, list, sizeof block - 1);
    block[sizeof block - 1] = 0;
    // Every address is followed by the separator, so "a|b|" becomes "a|b".
    if (char* last = std::strrchr(block, '|')) *last = 0;
    str_from_cstr(text, block);
  }
  sock_shutdown();
  return text;
}

RtString sock_error_text_cmd() { return cstr_text(sock_last_error_text()); }
