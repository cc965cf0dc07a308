// The session record's wire header, the address records and the socket-layer calls that
// start-up and shutdown make; ports are checked against the system's htons.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "net/session.h"

namespace {

TEST(NetAddress, MakeStoresFamilyPortAndTheFamilysAddressBytes) {
  NetAddress a;
  // The 0xAB fill marks bytes that nothing wrote. None of the source bytes equals it, so an IPv4
  // copy longer than four bytes would show.
  std::memset(&a, 0xAB, sizeof a);
  const uint8_t bytes[16] = {192, 168, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

  sock_addr_make(a, NET_FAMILY_IPV4, bytes, 27910);
  EXPECT_EQ(a.family, NET_FAMILY_IPV4);
  EXPECT_EQ(a.port, htons(27910));
  EXPECT_EQ(std::memcmp(a.address, bytes, 4), 0);
  for (int i = 4; i < 16; ++i) EXPECT_EQ(a.address[i], 0xAB) << "byte " << i << " stays as it was";

  sock_addr_make(a, NET_FAMILY_IPV6, bytes, 80);
  EXPECT_EQ(std::memcmp(a.address, bytes, 16), 0);
  EXPECT_EQ(a.port, htons(80));

  // An unknown family is stored as given, and its null source must not be read. The record still
  // holds the IPv6 bytes here, so zeros prove that the address was cleared.
  sock_addr_make(a, 7, nullptr, 1);
  EXPECT_EQ(a.family, 7);
  for (uint8_t b : a.address) EXPECT_EQ(b, 0);
}

TEST(NetAddress, DefaultRecords) {
  EXPECT_EQ(g_net_any_address.family, 0);
  EXPECT_EQ(g_net_no_address.family, -1);
  for (const NetAddress* a : {&g_net_any_address, &g_net_no_address}) {
    EXPECT_EQ(a->port, 0);
    for (uint8_t b : a->address) EXPECT_EQ(b, 0);
  }
}

TEST(SessionPacket, PlayerLeavesHeaderBytes) {
  PacketHeader h{SESS_PACKET_PLAYER_LEAVES, 0, SESS_RECIPIENT_HOST, 0x1203};
  uint8_t out[SESS_HEADER_SIZE];
  sess_header_write(h, out);
  // One type byte, then 16-bit fields with the low byte first: the sender 0x1203 becomes 0x03,
  // 0x12.
  const uint8_t expected[SESS_HEADER_SIZE] = {4, 0, 0, 0, 0, 0x03, 0x12};
  EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
  // The same buffer is reused, so the sender's zero high byte has to overwrite the earlier 0x12.
  sess_header_write(PacketHeader{101, 0x0400, SESS_RECIPIENT_ALL, 7}, out);
  const uint8_t expected2[SESS_HEADER_SIZE] = {101, 0x00, 0x04, 0xFF, 0xFF, 7, 0};
  EXPECT_EQ(std::memcmp(out, expected2, sizeof out), 0);
}

TEST(SocketLayer, FreeSlotsFailAndReleasesBeyondTheCountAreHarmless) {
  const uint8_t packet[SESS_HEADER_SIZE] = {};
  // -1 and SOCK_SLOT_COUNT lie just outside the slot numbers; the others are within them but never
  // opened here.
  for (int slot : {-1, 0, 5, SOCK_SLOT_COUNT - 1, SOCK_SLOT_COUNT}) {
    EXPECT_EQ(sock_send(slot, packet, SESS_HEADER_SIZE, nullptr), -1) << slot;
    EXPECT_EQ(sock_close(slot), -1) << slot;
  }
  // This test makes no start-up call, so each release must return 0 with no reference of its own
  // to drop.
  for (int i = 0; i < 17; ++i) EXPECT_EQ(sock_shutdown(), 0);
}

}  // namespace
