// Test helpers: mixing an offline audio device into a buffer and measuring
// the result (one channel, its length, level and zero crossings), and PCM
// test signals.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/audio.h"

namespace audio_test {

// Interleaved stereo frames, as the device writes them.
inline std::vector<int16_t> mix(PlatAudioDevice* device, uint32_t frames) {
  std::vector<int16_t> out(2 * frames, 12345);  // junk: the mix must overwrite it
  plat_audio_mix(device, out.data(), frames);
  return out;
}

inline std::vector<int16_t> channel(const std::vector<int16_t>& stereo, int which) {
  std::vector<int16_t> one;
  for (size_t i = which; i < stereo.size(); i += 2) one.push_back(stereo[i]);
  return one;
}

// Frames up to and including the last one that is not silent.
inline size_t sounding_length(const std::vector<int16_t>& one) {
  for (size_t i = one.size(); i > 0; --i) {
    if (one[i - 1] != 0) return i;
  }
  return 0;
}

inline int rising_crossings(const std::vector<int16_t>& one) {
  int n = 0;
  for (size_t i = 1; i < one.size(); ++i) n += one[i - 1] < 0 && one[i] >= 0;
  return n;
}

inline int peak(const std::vector<int16_t>& one) {
  int p = 0;
  for (int16_t v : one) p = std::max(p, std::abs(static_cast<int>(v)));
  return p;
}

// 16-bit little-endian mono cosine of `hz` at `rate`.
inline std::vector<uint8_t> cosine16(uint32_t rate, double hz, uint32_t frames, double amplitude) {
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < frames; ++i) {
    auto v = static_cast<int16_t>(std::lrint(amplitude * std::cos(2 * M_PI * hz * i / rate)));
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  return bytes;
}

// 16-bit little-endian frames of constant samples, one per channel.
inline std::vector<uint8_t> constant16(std::vector<int16_t> frame, uint32_t frames) {
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < frames; ++i) {
    for (int16_t v : frame) {
      bytes.push_back(static_cast<uint8_t>(v & 0xFF));
      bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
  }
  return bytes;
}

}  // namespace audio_test
