// The least of the socket layer that start-up and shutdown call, and the unit's default address
// records. Relies on nothing. No socket is ever opened here: the slot table exists only as its
// bounds and every slot is free, so sends and closes fail as they would on a free slot.
#include "net/session.h"

#include <cstring>

namespace {

constexpr int SOCK_ERROR = -1;

// Start count of the socket layer. Nothing here takes a reference yet, so releases only
// repeat the cleanup, which is harmless.
int g_sock_references;

NetAddress make_address(int family) {
  NetAddress record{};
  sock_addr_make(record, family, nullptr, 0);
  return record;
}

}  // namespace

NetAddress g_net_any_address = make_address(0);
NetAddress g_net_no_address = make_address(-1);

void sess_header_write(const PacketHeader& header, uint8_t out[SESS_HEADER_SIZE]) {
  out[0] = header.type;
  const uint16_t words[3] = {header.length, header.recipient, header.sender};
  for (int i = 0; i < 3; ++i) {
    out[1 + 2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
    out[2 + 2 * i] = static_cast<uint8_t>(words[i] >> 8);
  }
}

int sock_send(int slot, const void* bytes, int count, const NetAddress* address) { return SOCK_ERROR; }

int sock_close(int slot) { return SOCK_ERROR; }

int sock_wake(int slot) { return SOCK_ERROR; }

int sock_shutdown() {
  if (--g_sock_references > 0) return g_sock_references;
  g_sock_references = 0;
  return 0;  // the last error of a cleanup that closed nothing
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
