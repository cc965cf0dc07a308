// RIFF WAVE header walk and the byte stream under it (see wave_file.h).
// Relies on the C library's stdio for disk files (64-bit offsets).
// Chunks are skipped with RIFF's pad byte after an odd length, as writers
// store them; "fmt " must come before "data".
#include "shell/wave_file.h"

#include <cstring>

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }

bool wave_skip(WaveStream& s, uint64_t n) {
  if (n > wave_remaining(s)) return false;
  if (s.file && fseeko(s.file, static_cast<off_t>(n), SEEK_CUR) != 0) return false;
  s.position += n;
  return true;
}

// Reads chunk headers until one has the wanted id, skipping the others whole.
bool find_chunk(WaveStream& s, const char* id, uint32_t& length) {
  for (;;) {
    uint8_t header[8];
    if (!wave_read(s, header, 8)) return false;
    length = le32(header + 4);
    if (std::memcmp(header, id, 4) == 0) return true;
    if (!wave_skip(s, static_cast<uint64_t>(length) + (length & 1))) return false;
  }
}

}  // namespace

bool wave_open_file(WaveStream& stream, const char* path) {
  stream = WaveStream{};
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  off_t size = -1;
  if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
  if (size < 0 || fseeko(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return false;
  }
  stream.file = f;
  stream.size = static_cast<uint64_t>(size);
  return true;
}

void wave_open_memory(WaveStream& stream, const void* data, uint64_t size) {
  stream = WaveStream{};
  stream.memory = static_cast<const uint8_t*>(data);
  stream.size = size;
}

void wave_close(WaveStream& stream) {
  if (stream.file) std::fclose(stream.file);
  stream = WaveStream{};
}

uint64_t wave_remaining(const WaveStream& stream) { return stream.size - stream.position; }

bool wave_read(WaveStream& s, void* destination, uint32_t n) {
  if (n > wave_remaining(s)) return false;
  if (s.file) {
    if (std::fread(destination, 1, n, s.file) != n) return false;
  } else {
    std::memcpy(destination, s.memory + s.position, n);
  }
  s.position += n;
  return true;
}

bool wave_read_header(WaveStream& s, WaveFormat& format, uint32_t& data_bytes) {
  uint8_t riff[12];
  if (!wave_read(s, riff, 12)) return false;
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return false;

  uint32_t length;
  if (!find_chunk(s, "fmt ", length) || length < 16) return false;
  uint8_t f[16];
  if (!wave_read(s, f, 16)) return false;
  if (!wave_skip(s, static_cast<uint64_t>(length - 16) + (length & 1))) return false;
  format.format_tag = le16(f);
  format.channels = le16(f + 2);
  format.samples_per_sec = le32(f + 4);
  format.avg_bytes_per_sec = le32(f + 8);
  format.block_align = le16(f + 12);
  format.bits_per_sample = le16(f + 14);
  // One frame holds every channel's sample in whole bytes.
  if (format.channels == 0 || format.block_align == 0 ||
      format.block_align != format.channels * ((format.bits_per_sample + 7u) / 8u)) {
    return false;
  }

  if (!find_chunk(s, "data", length) || length > wave_remaining(s)) return false;
  data_bytes = length;
  return true;
}
