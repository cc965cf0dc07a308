// ISAAC: the published generation step unchanged, and a seeding of our own that
// feeds the seed into the initial mix (the reference code's seeding gives other
// sequences). All arithmetic is modulo 2^32.
#include "core/random.h"

#include <cstring>

IsaacState g_isaac_state;

namespace {

constexpr uint32_t GOLDEN_RATIO = 0x9e3779b9;

// The published eight-word initialisation mix.
void mix(uint32_t h[8]) {
  h[0] ^= h[1] << 11; h[3] += h[0]; h[1] += h[2];
  h[1] ^= h[2] >> 2;  h[4] += h[1]; h[2] += h[3];
  h[2] ^= h[3] << 8;  h[5] += h[2]; h[3] += h[4];
  h[3] ^= h[4] >> 16; h[6] += h[3]; h[4] += h[5];
  h[4] ^= h[5] << 10; h[7] += h[4]; h[5] += h[6];
  h[5] ^= h[6] >> 4;  h[0] += h[5]; h[6] += h[7];
  h[6] ^= h[7] << 8;  h[1] += h[6]; h[7] += h[0];
  h[7] ^= h[0] >> 9;  h[2] += h[7]; h[0] += h[1];
}

// Folds a block of 256 words into the memory, group by group, after adding
// each group to the working words.
void fold_into_memory(uint32_t h[8], const uint32_t* addend) {
  for (int group = 0; group < 256; group += 8) {
    for (int k = 0; k < 8; ++k) h[k] += addend[group + k];
    mix(h);
    std::memcpy(&g_isaac_state.memory[group], h, 8 * sizeof(uint32_t));
  }
}

void generate(IsaacState& s) {
  uint32_t* m = s.memory;
  uint32_t a = s.a;
  uint32_t b = s.b + ++s.c;
  for (int i = 0; i < 256; ++i) {
    const uint32_t x = m[i];
    switch (i & 3) {
      case 0: a ^= a << 13; break;
      case 1: a ^= a >> 6; break;
      case 2: a ^= a << 2; break;
      default: a ^= a >> 16; break;
    }
    a += m[(i + 128) & 255];
    const uint32_t y = m[(x >> 2) & 255] + a + b;
    m[i] = y;
    b = m[(y >> 10) & 255] + x;
    s.results[i] = b;
  }
  s.a = a;
  s.b = b;
}

}  // namespace

uint32_t rnd_isaac_seed(uint32_t seed) {
  std::memset(&g_isaac_state, 0, sizeof g_isaac_state);
  uint32_t h[8];
  for (uint32_t& w : h) w = GOLDEN_RATIO;
  for (int group = 0; group < 256; group += 8) {
    h[0] += seed;
    mix(h);
    std::memcpy(&g_isaac_state.memory[group], h, sizeof h);
  }
  for (int k = 0; k < 4; ++k) mix(h);
  fold_into_memory(h, g_isaac_state.results);
  fold_into_memory(h, g_isaac_state.memory);
  generate(g_isaac_state);
  g_isaac_state.result_count = 256;
  return g_isaac_state.results[0];
}

uint32_t rnd_isaac_next() {
  generate(g_isaac_state);
  return g_isaac_state.results[0];
}

uint32_t rnd_seed(int32_t seed) { return rnd_isaac_seed(static_cast<uint32_t>(seed)); }

int32_t rnd_int(int32_t n) {
  if (n <= 0) return 0;
  return static_cast<int32_t>(rnd_isaac_next() % (static_cast<uint32_t>(n) + 1u));
}
