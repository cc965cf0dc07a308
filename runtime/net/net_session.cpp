// The session packet header's wire form.
#include "net/session.h"

// Splits words by shifts, so the byte order is the same on any machine: length 1024 goes out as 0,
// 4.
void sess_header_write(const PacketHeader& header, uint8_t out[SESS_HEADER_SIZE]) {
  out[0] = header.type;
  const uint16_t words[3] = {header.length, header.recipient, header.sender};
  for (int i = 0; i < 3; ++i) {
    out[1 + 2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
    out[2 + 2 * i] = static_cast<uint8_t>(words[i] >> 8);
  }
}
