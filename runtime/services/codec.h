// The runtime codec: byte buffers to compressed streams and back, in two modes.
// Mode 1 is a 4-byte little-endian length followed by an LZO1X-1 stream (liblzo2);
// any other mode is the runtime's own LZSS form (flag bytes, 2048-byte history).
// Output buffers are malloc'd, grow by doubling with at least 8 spare bytes past
// the output's length, and may be taken over by the caller (set output to null and
// output_length to 0 before destroying the state). A state serves one
// caller at a time; mode 1 compression shares one process-wide work area.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int CODEC_HASH_BUCKETS = 4096;
constexpr int CODEC_BUCKET_SIZE = 16;
constexpr int CODEC_HISTORY = 2048;
constexpr int32_t CODEC_MODE_LZO = 1;

struct CodecState {
  int32_t* hash_table;       // CODEC_HASH_BUCKETS x CODEC_BUCKET_SIZE positions, the LZSS compressor's scratch
  uint8_t* output;           // malloc'd, null when there is none
  int32_t output_length;
  size_t output_capacity;    // bytes allocated behind output; ignored while output is null
  uint8_t history[CODEC_HISTORY];
  uint16_t ring_position;
  int32_t mode;
};

// A state with its hash table, no output and mode 0 (LZSS).
CodecState* codec_create();
void codec_destroy(CodecState* state);

void codec_clear_output(CodecState& state);
void codec_put_byte(CodecState& state, uint8_t byte);
void codec_hash_insert(int32_t* hash_table, uint8_t first, uint8_t second, int32_t position);

// Both replace the state's output and return its length. Decompression returns 0
// with no output (null) for a damaged or truncated stream; it never reads past
// input + input_length. A valid empty mode-1 stream leaves a non-null output. Compression returns 0 for an LZSS input under 2 bytes.
int32_t codec_decompress(CodecState& state, const uint8_t* input, int32_t input_length);
int32_t codec_compress(CodecState& state, const uint8_t* input, int32_t input_length);
