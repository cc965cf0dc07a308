// RIFF WAVE header walk (see wave_file.h), over the FileChannel reader.
// Chunks are skipped with RIFF's pad byte after an odd length, as writers
// store them; "fmt " must come before "data".
#include "shell/wave_file.h"

#include <cstring>

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }

uint64_t remaining(const FileChannel& ch) {
  return ch.position < ch.size ? static_cast<uint64_t>(ch.size - ch.position) : 0;
}

bool skip(FileChannel& ch, uint64_t n) {
  if (n > remaining(ch)) return false;
  chan_reader_seek(ch, ch.position + static_cast<int64_t>(n));
  return true;
}

// Reads chunk headers until one has the wanted id, skipping the others whole.
bool find_chunk(FileChannel& ch, const char* id, uint32_t& length) {
  for (;;) {
    uint8_t header[8];
    if (!wave_read(ch, header, 8)) return false;
    length = le32(header + 4);
    if (std::memcmp(header, id, 4) == 0) return true;
    // An odd length leaves out the pad byte that follows the chunk's data.
    if (!skip(ch, static_cast<uint64_t>(length) + (length & 1))) return false;
  }
}

}  // namespace

bool wave_read(FileChannel& ch, void* destination, uint32_t n) {
  return n <= remaining(ch) && chan_reader_read(ch, destination, n);
}

bool wave_read_header(FileChannel& ch, WaveFormat& format, uint32_t& data_bytes) {
  uint8_t riff[12];
  if (!wave_read(ch, riff, 12)) return false;
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return false;

  uint32_t length;
  if (!find_chunk(ch, "fmt ", length) || length < 16) return false;
  uint8_t f[16];
  if (!wave_read(ch, f, 16)) return false;
  // The rest of a longer format chunk, and its pad byte after an odd length.
  if (!skip(ch, static_cast<uint64_t>(length - 16) + (length & 1))) return false;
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

  if (!find_chunk(ch, "data", length) || length > remaining(ch)) return false;
  data_bytes = length;
  return true;
}
