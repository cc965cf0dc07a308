// Test helpers: WAVE files built chunk by chunk (to make odd and damaged
// ones), WAVE files written by Python's own wave module (an independent
// writer), a private temporary folder for them, and "mem://" blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mem_block.h"

namespace wave_test {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A chunk with its pad byte after an odd length; `length` overrides the
// length field (to lie about the size).
inline Bytes chunk(const char* id, const Bytes& body, int64_t length = -1) {
  Bytes b(id, id + 4);
  put32(b, length < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(length));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
  return b;
}

inline Bytes fmt_body(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag = 1, int block_align = -1) {
  uint16_t align = block_align < 0 ? static_cast<uint16_t>(channels * ((bits + 7) / 8)) : static_cast<uint16_t>(block_align);
  Bytes b;
  put16(b, tag);
  put16(b, channels);
  put32(b, rate);
  put32(b, rate * align);
  put16(b, align);
  put16(b, bits);
  return b;
}

inline Bytes riff(const std::vector<Bytes>& chunks, const char* form = "WAVE") {
  Bytes body(form, form + 4);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b{'R', 'I', 'F', 'F'};
  put32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

inline Bytes simple_wave(uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& data) {
  return riff({chunk("fmt ", fmt_body(channels, rate, bits)), chunk("data", data)});
}

// A folder of this test process's own, removed at exit.
inline const std::string& temp_folder() {
  static std::string folder = [] {
    std::string pattern = ::testing::TempDir() + "torvane_wave_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const char* made = mkdtemp(name.data());
    std::string path = made ? made : ::testing::TempDir();
    static std::string removal = "rm -rf '" + path + "'";
    if (made) std::atexit([] { (void)std::system(removal.c_str()); });
    return path;
  }();
  return folder;
}

inline std::string write_file(const std::string& name, const Bytes& bytes) {
  std::string path = temp_folder() + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Writes `frames` (raw little-endian PCM) as a WAVE file through Python's wave
// module; the path, or "" when that failed.
inline std::string python_wave(const std::string& name, int channels, int bytes_per_sample, int rate,
                               const Bytes& frames) {
  std::string raw = write_file(name + ".raw", frames);
  std::string path = temp_folder() + "/" + name;
  std::string command =
      "/usr/bin/python3 -c \"import sys, wave\n"
      "w = wave.open(sys.argv[1], 'wb')\n"
      "w.setnchannels(int(sys.argv[2])); w.setsampwidth(int(sys.argv[3])); w.setframerate(int(sys.argv[4]))\n"
      "w.writeframes(open(sys.argv[5], 'rb').read()); w.close()\" '" +
      path + "' " + std::to_string(channels) + " " + std::to_string(bytes_per_sample) + " " + std::to_string(rate) +
      " '" + raw + "'";
  return std::system(command.c_str()) == 0 ? path : std::string();
}


}  // namespace wave_test
