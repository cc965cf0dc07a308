// The runtime codec: the own LZSS form (compressor with a 2-byte hash of 16
// positions per bucket and a bounded descending scan, decoder with a 2048-byte
// ring) and the LZO mode through liblzo2 (LZO1X-1 to compress, the safe LZO1X
// decompressor to unpack). Relies on liblzo2. The LZSS decoder checks every read
// against the input length and refuses pairs that reach before the output's
// start; the LZO mode refuses headers announcing more than the stream can hold.
#include "services/codec.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int32_t MAX_MATCH = 17;
constexpr int32_t MIN_MATCH = 3;
constexpr int32_t WINDOW = CODEC_HISTORY - 1;
constexpr int32_t GROWTH_STEP = 1024;

// LZO1X cannot expand a stream by more than 255 bytes of output per input byte
// (each zero byte of a length extension adds 255); anything above this bound is
// a damaged header, and refusing it saves a huge allocation.
constexpr uint64_t LZO_MAX_EXPANSION = 256;

// One work area for every mode-1 compression of the process.
alignas(16) unsigned char g_lzo_work_area[LZO1X_1_MEM_COMPRESS];

bool lzo_ready() {
  static const bool ready = lzo_init() == LZO_E_OK;
  return ready;
}

void put_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get_le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int32_t* bucket_of(int32_t* table, uint8_t first, uint8_t second) {
  return table + (((first & 63) * 64) + (second & 63)) * CODEC_BUCKET_SIZE;
}

// The second hash byte of the last position lies past the input: it only picks
// the bucket, so a zero stands in for it.
uint8_t byte_or_zero(const uint8_t* input, int32_t length, int32_t at) {
  return at < length ? input[at] : 0;
}

void record_position(CodecState& state, const uint8_t* input, int32_t length, int32_t p) {
  codec_hash_insert(state.hash_table, input[p], byte_or_zero(input, length, p + 1), p);
}

int32_t match_length(const uint8_t* input, int32_t length, int32_t candidate, int32_t p) {
  int32_t limit = length - p < MAX_MATCH ? length - p : MAX_MATCH;
  int32_t n = 0;
  while (n < limit && input[candidate + n] == input[p + n]) ++n;
  return n;
}

struct Match {
  int32_t length = 0;
  int32_t position = 0;
};

Match find_match(CodecState& state, const uint8_t* input, int32_t length, int32_t p) {
  Match best;
  int32_t window_start = p - WINDOW < 0 ? 0 : p - WINDOW;
  const int32_t* bucket = bucket_of(state.hash_table, input[p], byte_or_zero(input, length, p + 1));
  auto consider = [&](int32_t candidate) {
    int32_t n = match_length(input, length, candidate, p);
    if (n > best.length) {
      best.length = n;
      best.position = candidate;
    }
    return best.length >= MAX_MATCH;
  };
  for (int i = 0; i < CODEC_BUCKET_SIZE; ++i) {
    int32_t candidate = bucket[i];
    if (candidate < 0 || candidate < window_start) return best;
    if (consider(candidate)) return best;
  }
  // A full bucket of similar data: scan the rest of the window byte by byte.
  for (int32_t candidate = bucket[CODEC_BUCKET_SIZE - 1]; candidate >= window_start; --candidate) {
    if (consider(candidate)) return best;
  }
  return best;
}

// A group of up to 8 items behind one flag byte, written out when full.
struct Group {
  uint8_t flags = 0;
  uint8_t bytes[2 * 8];
  int count = 0;
  int items = 0;

  void literal(uint8_t b) {
    bytes[count++] = b;
    ++items;
  }
  void pair(uint8_t d, uint8_t e) {
    flags |= static_cast<uint8_t>(0x80 >> items);
    bytes[count++] = d;
    bytes[count++] = e;
    ++items;
  }
  void flush(CodecState& state) {
    codec_put_byte(state, flags);
    for (int i = 0; i < count; ++i) codec_put_byte(state, bytes[i]);
    *this = Group();
  }
};

int32_t lzss_compress(CodecState& state, const uint8_t* input, int32_t length) {
  if (length < 2) return 0;
  std::fill_n(state.hash_table, CODEC_HASH_BUCKETS * CODEC_BUCKET_SIZE, -1);
  record_position(state, input, length, 0);
  Group group;
  group.literal(input[0]);
  int32_t p = 1;
  while (p < length) {
    Match m = find_match(state, input, length, p);
    if (m.length < MIN_MATCH) {
      record_position(state, input, length, p);
      group.literal(input[p]);
      p += 1;
    } else {
      int32_t distance = p - m.position;
      group.pair(static_cast<uint8_t>(((distance >> 7) << 4) | (m.length - 2)),
                 static_cast<uint8_t>(distance & 127));
      for (int32_t i = 0; i < m.length; ++i) record_position(state, input, length, p + i);
      p += m.length;
    }
    if (p < length && group.items == 8) group.flush(state);
  }
  // End code: a set flag bit and a zero byte, in a fresh group after a full one.
  if (group.items == 8) {
    group.flush(state);
    codec_put_byte(state, 0xFF);
  } else {
    group.flags |= static_cast<uint8_t>(0x80 >> group.items);
    group.flush(state);
  }
  codec_put_byte(state, 0);
  return state.output_length;
}

int32_t lzss_decompress(CodecState& state, const uint8_t* input, int32_t length) {
  int32_t at = 0;
  while (at < length) {
    uint8_t flags = input[at++];
    for (int bit = 0x80; bit && at < length; bit >>= 1) {
      if (!(flags & bit)) {
        codec_put_byte(state, input[at++]);
        continue;
      }
      uint8_t d = input[at++];
      if (d == 0) return state.output_length;
      if (at >= length) break;
      uint8_t e = input[at++];
      int32_t distance = (d >> 4) * 128 + e;
      if (distance == 0 || distance > state.output_length) {
        at = length;
        break;
      }
      int32_t count = (d & 15) + 2;
      for (int32_t i = 0; i < count; ++i) {
        codec_put_byte(state, state.history[(state.ring_position - distance) & (CODEC_HISTORY - 1)]);
      }
    }
  }
  // No end code inside the input, or a pair reaching before the output's start.
  codec_clear_output(state);
  return 0;
}

int32_t lzo_decompress(CodecState& state, const uint8_t* input, int32_t length) {
  if (length < 4) return 0;
  uint32_t announced = get_le32(input);
  uint64_t stream = static_cast<uint64_t>(length - 4);
  if (announced > INT32_MAX || announced > stream * LZO_MAX_EXPANSION || !lzo_ready()) return 0;
  state.output = static_cast<uint8_t*>(std::malloc(announced ? announced : 1));
  if (!state.output) throw std::bad_alloc();
  lzo_uint produced = announced;
  int r = lzo1x_decompress_safe(input + 4, static_cast<lzo_uint>(stream), state.output, &produced, nullptr);
  if (r != LZO_E_OK) {
    codec_clear_output(state);
    return 0;
  }
  state.output_length = static_cast<int32_t>(produced);
  return state.output_length;
}

int32_t lzo_compress(CodecState& state, const uint8_t* input, int32_t length) {
  if (length < 0 || !lzo_ready()) return 0;
  // The library's documented worst case for incompressible input.
  size_t room = 4 + static_cast<size_t>(length) + static_cast<size_t>(length) / 16 + 64 + 3;
  state.output = static_cast<uint8_t*>(std::malloc(room));
  if (!state.output) throw std::bad_alloc();
  lzo_uint packed = 0;
  lzo1x_1_compress(input, static_cast<lzo_uint>(length), state.output + 4, &packed, g_lzo_work_area);
  put_le32(state.output, static_cast<uint32_t>(length));
  state.output_length = static_cast<int32_t>(4 + packed);
  return state.output_length;
}

}  // namespace

CodecState* codec_create() {
  CodecState* state = new CodecState();
  state->hash_table = new int32_t[CODEC_HASH_BUCKETS * CODEC_BUCKET_SIZE];
  state->output = nullptr;
  codec_clear_output(*state);
  return state;
}

void codec_destroy(CodecState* state) {
  if (!state) return;
  codec_clear_output(*state);
  delete[] state->hash_table;
  delete state;
}

void codec_clear_output(CodecState& state) {
  std::free(state.output);
  state.output = nullptr;
  state.output_length = 0;
  state.ring_position = 0;
}

void codec_put_byte(CodecState& state, uint8_t byte) {
  if (state.output_length % GROWTH_STEP == 0) {
    void* grown = std::realloc(state.output, static_cast<size_t>(state.output_length) + GROWTH_STEP + 8);
    if (!grown) throw std::bad_alloc();
    state.output = static_cast<uint8_t*>(grown);
  }
  state.output[state.output_length++] = byte;
  state.history[state.ring_position] = byte;
  state.ring_position = static_cast<uint16_t>((state.ring_position + 1) & (CODEC_HISTORY - 1));
}

void codec_hash_insert(int32_t* hash_table, uint8_t first, uint8_t second, int32_t position) {
  int32_t* bucket = bucket_of(hash_table, first, second);
  std::memmove(bucket + 1, bucket, (CODEC_BUCKET_SIZE - 1) * sizeof(int32_t));
  bucket[0] = position;
}

int32_t codec_decompress(CodecState& state, const uint8_t* input, int32_t input_length) {
  codec_clear_output(state);
  if (!input || input_length <= 0) return 0;
  if (state.mode == CODEC_MODE_LZO) return lzo_decompress(state, input, input_length);
  return lzss_decompress(state, input, input_length);
}

int32_t codec_compress(CodecState& state, const uint8_t* input, int32_t input_length) {
  codec_clear_output(state);
  if (state.mode == CODEC_MODE_LZO) return lzo_compress(state, input, input_length);
  if (!input) return 0;
  return lzss_compress(state, input, input_length);
}
