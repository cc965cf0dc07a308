// The runtime codec: the own LZSS form (greedy compressor over hash chains of
// 3-byte prefixes in a 2047-byte window, taking the newest of the longest matches;
// decoder copying within the output) and the LZO mode through liblzo2 (LZO1X-1 to
// compress, the safe LZO1X decompressor to unpack). Relies on liblzo2. The LZSS
// decoder reads pairs through the 2048-byte history as a ring, checks every read
// against the input length and refuses pairs that reach before the output's start;
// the LZO mode refuses headers announcing more than the stream can hold.
#include "services/codec.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int32_t MAX_MATCH = 17;
constexpr int32_t MIN_MATCH = 3;
constexpr int32_t WINDOW = CODEC_HISTORY - 1;
// Every output buffer keeps 8 bytes past the output's length; the first holds 1024 more.
constexpr size_t OUTPUT_SPARE = 8;
constexpr size_t FIRST_BUFFER = 1024 + OUTPUT_SPARE;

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

// Room for `extra` more bytes past the output's length and the 8 spare bytes
// callers may rely on; the buffer doubles, so appending stays linear.
uint8_t* reserve(CodecState& state, int32_t extra) {
  size_t have = state.output ? state.output_capacity : 0;
  size_t need = static_cast<size_t>(state.output_length) + static_cast<size_t>(extra) + OUTPUT_SPARE;
  if (need > have) {
    size_t grown = std::max({need, 2 * have, FIRST_BUFFER});
    void* p = std::realloc(state.output, grown);
    if (!p) throw std::bad_alloc();
    state.output = static_cast<uint8_t*>(p);
    state.output_capacity = grown;
  }
  return state.output + state.output_length;
}

// The LZSS paths write the output directly; afterwards the ring holds its last
// bytes in the slots that appending byte by byte from ring position 0 leaves them.
void fill_history(CodecState& state) {
  int32_t n = state.output_length;
  if (n == 0) return;
  int32_t from = n > CODEC_HISTORY ? n - CODEC_HISTORY : 0;
  int32_t slot = from & (CODEC_HISTORY - 1);
  int32_t first = std::min(n - from, CODEC_HISTORY - slot);
  std::memcpy(state.history + slot, state.output + from, static_cast<size_t>(first));
  std::memcpy(state.history, state.output + from + first, static_cast<size_t>(n - from - first));
  state.ring_position = static_cast<uint16_t>(n & (CODEC_HISTORY - 1));
}

// The compressor's match finder: chains of every earlier position whose first
// three bytes hash alike, newest first, in the state's hash table (heads, then
// one link per ring slot; a link stays valid while its position is in the window).
// Any match of 3 bytes or more lies on its position's chain, so the chain yields
// the match the bucket walk and window scan find: the newest of the greatest length.
constexpr int HEAD_BITS = 15;
constexpr int32_t HEADS = 1 << HEAD_BITS;
static_assert(HEADS + CODEC_HISTORY <= CODEC_HASH_BUCKETS * CODEC_BUCKET_SIZE);

uint32_t prefix_hash(const uint8_t* at) {
  uint32_t v = at[0] | (at[1] << 8) | (at[2] << 16);
  return (v * 2654435761u) >> (32 - HEAD_BITS);
}

int32_t common_length(const uint8_t* a, const uint8_t* b, int32_t limit) {
  int32_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) {
      uint64_t diff = x ^ y;
      int bits = std::endian::native == std::endian::little ? std::countr_zero(diff) : std::countl_zero(diff);
      return n + bits / 8;
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

struct Chains {
  int32_t* head;
  int32_t* link;

  void insert(uint32_t hash, int32_t p) {
    link[p & (CODEC_HISTORY - 1)] = head[hash];
    head[hash] = p;
  }
};

struct Match {
  int32_t length = 0;
  int32_t position = 0;
};

// The newest position of the longest match for p, `limit` (3..17) bytes at most.
Match longest_match(const Chains& chains, const uint8_t* input, uint32_t hash, int32_t p, int32_t limit) {
  Match best{MIN_MATCH - 1, 0};
  int32_t window_start = p - WINDOW < 0 ? 0 : p - WINDOW;
  for (int32_t c = chains.head[hash]; c >= window_start; c = chains.link[c & (CODEC_HISTORY - 1)]) {
    // Only a longer match counts: one that differs at the best length cannot be.
    if (input[c + best.length] != input[p + best.length]) continue;
    int32_t n = common_length(input + c, input + p, limit);
    if (n > best.length) {
      best = {n, c};
      if (n == limit) break;
    }
  }
  return best;
}

int32_t lzss_compress(CodecState& state, const uint8_t* input, int32_t length) {
  if (length < 2) return 0;
  Chains chains{state.hash_table, state.hash_table + HEADS};
  std::fill_n(chains.head, HEADS, -1);
  auto record = [&](int32_t at) {
    if (length - at >= MIN_MATCH) chains.insert(prefix_hash(input + at), at);
  };
  // A group's flag byte sits at `flags_at`; each group opens with room for its 8
  // items and an end code.
  constexpr int32_t GROUP_ROOM = 1 + 8 * 2 + 2;
  reserve(state, GROUP_ROOM);
  uint8_t* out = state.output;
  int32_t n = 0;
  int32_t flags_at = n++;
  uint8_t flags = 0;
  int items = 1;
  out[n++] = input[0];
  record(0);
  int32_t p = 1;
  while (p < length) {
    int32_t limit = std::min(MAX_MATCH, length - p);
    Match m;
    uint32_t hash = 0;
    if (limit >= MIN_MATCH) {
      hash = prefix_hash(input + p);
      m = longest_match(chains, input, hash, p, limit);
    }
    if (m.length < MIN_MATCH) {
      if (limit >= MIN_MATCH) chains.insert(hash, p);
      out[n++] = input[p];
      p += 1;
    } else {
      int32_t distance = p - m.position;
      flags |= static_cast<uint8_t>(0x80 >> items);
      out[n++] = static_cast<uint8_t>(((distance >> 7) << 4) | (m.length - 2));
      out[n++] = static_cast<uint8_t>(distance & 127);
      chains.insert(hash, p);
      for (int32_t i = 1; i < m.length; ++i) record(p + i);
      p += m.length;
    }
    if (++items == 8 && p < length) {
      out[flags_at] = flags;
      state.output_length = n;
      reserve(state, GROUP_ROOM);
      out = state.output;
      flags_at = n++;
      flags = 0;
      items = 0;
    }
  }
  // End code: a set flag bit and a zero byte, in a fresh group after a full one.
  if (items == 8) {
    out[flags_at] = flags;
    out[n++] = 0xFF;
  } else {
    out[flags_at] = static_cast<uint8_t>(flags | (0x80 >> items));
  }
  out[n++] = 0;
  state.output_length = n;
  fill_history(state);
  return n;
}

// Copies `count` (3..17) bytes from `distance` back; 8 at a time when the source
// lies at least 8 bytes behind, writing up to 7 bytes past the copy.
void copy_match(uint8_t* to, int32_t distance, int32_t count) {
  const uint8_t* from = to - distance;
  if (distance >= 8) {
    for (int32_t i = 0; i < count; i += 8) std::memcpy(to + i, from + i, 8);
  } else {
    for (int32_t i = 0; i < count; ++i) to[i] = from[i];
  }
}

int32_t lzss_decompress(CodecState& state, const uint8_t* input, int32_t length) {
  constexpr int32_t ITEM_ROOM = MAX_MATCH + 7;
  uint8_t* out = state.output;
  int32_t n = 0;
  size_t room = 0;  // bytes writable at out + n without growing
  auto make_room = [&] {
    if (room >= static_cast<size_t>(ITEM_ROOM)) return;
    state.output_length = n;
    reserve(state, ITEM_ROOM);
    out = state.output;
    room = state.output_capacity - OUTPUT_SPARE - static_cast<size_t>(n);
  };
  int32_t at = 0;
  while (at < length) {
    uint8_t flags = input[at++];
    for (int bit = 0x80; bit && at < length; bit >>= 1) {
      if (!(flags & bit)) {
        make_room();
        out[n++] = input[at++];
        room -= 1;
        continue;
      }
      uint8_t d = input[at++];
      if (d == 0) {
        state.output_length = n;
        fill_history(state);
        return n;
      }
      if (at >= length) break;
      uint8_t e = input[at++];
      // The history is a 2048-byte ring: a distance beyond it (e above 127, or 0)
      // reads the slot that many places back around the ring.
      int32_t distance = (((d >> 4) * 128 + e - 1) & (CODEC_HISTORY - 1)) + 1;
      if (distance > n) {
        at = length;
        break;
      }
      int32_t count = (d & 15) + 2;
      make_room();
      copy_match(out + n, distance, count);
      n += count;
      room -= static_cast<size_t>(count);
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
  state.output_capacity = announced ? announced : 1;
  state.output = static_cast<uint8_t*>(std::malloc(state.output_capacity));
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
  state.output_capacity = room;
  lzo_uint packed = 0;
  lzo1x_1_compress(input, static_cast<lzo_uint>(length), state.output + 4, &packed, g_lzo_work_area);
  put_le32(state.output, static_cast<uint32_t>(length));
  state.output_length = static_cast<int32_t>(4 + packed);
  return state.output_length;
}

}  // namespace

CodecState* codec_create() {
  auto state = std::make_unique<CodecState>();
  state->hash_table = new int32_t[CODEC_HASH_BUCKETS * CODEC_BUCKET_SIZE];
  state->output = nullptr;
  codec_clear_output(*state);
  return state.release();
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
  state.output_capacity = 0;
  state.ring_position = 0;
}

void codec_put_byte(CodecState& state, uint8_t byte) {
  *reserve(state, 1) = byte;
  ++state.output_length;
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
