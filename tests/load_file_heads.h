// The heads of files that loads are tested on at a chosen size: a stereo
// 16-bit 22050 Hz WAVE and a version 2.0 mox file of one frame. The test adds
// the data after the head (or leaves it a hole in a sparse file).
#pragma once

#include <cstdint>
#include <string>

namespace file_heads {

template <typename T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Followed by `nodes` nodes of 14 bytes each.
inline std::string mox_head(uint32_t nodes) {
  std::string head;
  put<uint32_t>(head, 0x00C6B317);
  put<double>(head, 2.0);
  put<uint32_t>(head, 1);  // frames
  put<uint32_t>(head, 0);  // palette
  put<uint32_t>(head, 0);  // texture pairs
  put<uint32_t>(head, nodes);
  return head;
}

// Followed by `data_bytes` bytes of samples.
inline std::string wave_head(uint32_t data_bytes) {
  std::string head = "RIFF";
  put<uint32_t>(head, 36 + data_bytes);
  head += "WAVEfmt ";
  put<uint32_t>(head, 16);
  put<uint16_t>(head, 1);      // PCM
  put<uint16_t>(head, 2);      // channels
  put<uint32_t>(head, 22050);  // rate
  put<uint32_t>(head, 22050 * 4);
  put<uint16_t>(head, 4);   // block
  put<uint16_t>(head, 16);  // bits
  head += "data";
  put<uint32_t>(head, data_bytes);
  return head;
}

}  // namespace file_heads
