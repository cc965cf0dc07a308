// RIFF WAVE reading for the sound slots: a byte stream on a disk file or a
// memory block, and the header walk from "RIFF"/"WAVE" through the "fmt "
// chunk to the start of the "data" chunk.
// Every length is checked against what the stream still holds before it is
// used, so a truncated or damaged file fails instead of reading or reserving
// past its end. The format is checked for consistency (channels, block
// alignment) but not for being playable: the sound device decides that.
#pragma once

#include <cstdint>
#include <cstdio>

struct WaveFormat {
  uint16_t format_tag;
  uint16_t channels;
  uint32_t samples_per_sec;
  uint32_t avg_bytes_per_sec;
  uint16_t block_align;
  uint16_t bits_per_sample;
};

// A disk file (file set) or a memory block that the stream does not own.
struct WaveStream {
  FILE* file;
  const uint8_t* memory;
  uint64_t size;
  uint64_t position;
};

bool wave_open_file(WaveStream& stream, const char* path);
void wave_open_memory(WaveStream& stream, const void* data, uint64_t size);
void wave_close(WaveStream& stream);
uint64_t wave_remaining(const WaveStream& stream);
// Reads exactly n bytes; fails at once when fewer remain.
bool wave_read(WaveStream& stream, void* destination, uint32_t n);

// Reads the header and leaves the stream at the first byte of the sound data,
// whose length (never more than the stream still holds) goes to data_bytes.
bool wave_read_header(WaveStream& stream, WaveFormat& format, uint32_t& data_bytes);
