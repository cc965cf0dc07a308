// The language's random numbers: one process-wide ISAAC generator (256-word
// state, 32-bit outputs) with this runtime's own seeding, so a seed fixes the
// sequence. Every number costs one full generation step and is its first result
// word. The state is unlocked: seed and draw on one thread at a time.
#pragma once

#include <cstdint>

struct IsaacState {
  uint32_t result_count;  // 256 after seeding; nothing reads it
  uint32_t results[256];  // output words of the last generation step
  uint32_t memory[256];
  uint32_t a, b, c;
};

extern IsaacState g_isaac_state;

// Seeds with the seed's 32 bits; returns the first word of the generation step
// that seeding ends with.
uint32_t rnd_seed(int32_t seed);
// 0 to n; 0 without drawing when n is 0 or less.
int32_t rnd_int(int32_t n);
uint32_t rnd_isaac_seed(uint32_t seed);
// One generation step; returns its first result word.
uint32_t rnd_isaac_next();
