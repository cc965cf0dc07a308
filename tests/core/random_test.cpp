/*
 * Compares the runtime's ISAAC generator with a separate model of the algorithm and with fixed
 * sequences for known seeds. The first test copies the model's state into the global
 * g_isaac_state, lets both sides generate, and compares output and memory. The later tests enter
 * through the seed functions and check raw words and draws in a range. All of them work on that
 * one global state, so each seeding restarts the sequence for whatever draws next.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "core/random.h"

namespace {

// The published ISAAC reference, written here from its description, independent
// of the runtime's code: state, the standard initialisation (with a zero seed
// block) and the generation step.
struct ReferenceIsaac {
  uint32_t rsl[256] = {};
  uint32_t mm[256] = {};
  uint32_t aa = 0, bb = 0, cc = 0;

  // The order of the lines matters: each one uses words that earlier lines have already changed.
  // Sums wrap modulo 2^32.
  static void mix(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e, uint32_t& f, uint32_t& g,
                  uint32_t& h) {
    a ^= b << 11; d += a; b += c;
    b ^= c >> 2;  e += b; c += d;
    c ^= d << 8;  f += c; d += e;
    d ^= e >> 16; g += d; e += f;
    e ^= f << 10; h += e; f += g;
    f ^= g >> 4;  a += f; g += h;
    g ^= h << 8;  b += g; h += a;
    h ^= a >> 9;  c += h; a += b;
  }

  // Bits 2 to 9 of x select the word: 0x404 >> 2 is 0x101, and the mask leaves 1, so mm[1] is
  // read.
  uint32_t ind(uint32_t x) const { return mm[(x >> 2) & 0xff]; }

  void generate() {
    uint32_t a = aa, b = bb + ++cc;
    // Changes a and b of the enclosing call. The old mm[i] is kept in x because it is still added
    // to b after the slot is overwritten, and the second lookup must already see the new word.
    auto step = [&](uint32_t mixed, int i, int i2) {
      const uint32_t x = mm[i];
      a = mixed + mm[i2];
      const uint32_t y = ind(x) + a + b;
      mm[i] = y;
      b = ind(y >> 8) + x;
      rsl[i] = b;
    };
    for (int half = 0; half < 2; ++half) {
      for (int i = half * 128; i < half * 128 + 128; i += 4) {
        // The partner word lies in the other half: 0 pairs with 128, and 128 with 0. The second
        // half therefore reads words the first half has just renewed.
        const int j = (i + 128) % 256;
        step(a ^ (a << 13), i, j);
        step(a ^ (a >> 6), i + 1, j + 1);
        step(a ^ (a << 2), i + 2, j + 2);
        step(a ^ (a >> 16), i + 3, j + 3);
      }
    }
    aa = a;
    bb = b;
  }

  // The standard initialisation that uses the (zero) seed block.
  void init() {
    uint32_t a, b, c, d, e, f, g, h;
    a = b = c = d = e = f = g = h = 0x9e3779b9;
    for (int i = 0; i < 4; ++i) mix(a, b, c, d, e, f, g, h);
    for (int pass = 0; pass < 2; ++pass) {
      // The second pass runs over mm itself, so that late words also affect early ones. The first
      // needs rsl still zero, so init() belongs on a fresh object.
      const uint32_t* source = pass == 0 ? rsl : mm;
      for (int i = 0; i < 256; i += 8) {
        a += source[i]; b += source[i + 1]; c += source[i + 2]; d += source[i + 3];
        e += source[i + 4]; f += source[i + 5]; g += source[i + 6]; h += source[i + 7];
        mix(a, b, c, d, e, f, g, h);
        mm[i] = a; mm[i + 1] = b; mm[i + 2] = c; mm[i + 3] = d;
        mm[i + 4] = e; mm[i + 5] = f; mm[i + 6] = g; mm[i + 7] = h;
      }
    }
    generate();
  }
};

TEST(IsaacGeneration, MatchesThePublishedZeroSeedVector) {
  ReferenceIsaac ref;
  ref.init();
  // Hand the runtime's generator the reference's state after initialisation.
  std::memcpy(g_isaac_state.memory, ref.mm, sizeof ref.mm);
  // init() ends with a generation, so these three words are no longer zero and must travel with
  // the memory.
  g_isaac_state.a = ref.aa;
  g_isaac_state.b = ref.bb;
  g_isaac_state.c = ref.cc;

  ref.generate();
  // The first words of the published output block anchor the reference.
  const uint32_t published[] = {0xf650e4c8, 0xe448e96d, 0x98db2fb4, 0xf5fad54f,
                                0x433f1afb, 0xedec154a, 0xd8370487, 0x46ca4f9a};
  // Stops the test if the model is wrong, since comparing the runtime with it would then mean
  // nothing.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(ref.rsl[i], published[i]) << "reference word " << i;

  EXPECT_EQ(rnd_isaac_next(), 0xf650e4c8u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(g_isaac_state.results[i], ref.rsl[i]) << "word " << i << " of the block";
  // A wrong memory word might not show in this block's output, only in a later one.
  EXPECT_EQ(0, std::memcmp(g_isaac_state.memory, ref.mm, sizeof ref.mm));

  // And the block after it.
  ref.generate();
  // One more call is expected to replace all 256 results, not to hand out the second word of the
  // first block.
  rnd_isaac_next();
  EXPECT_EQ(0, std::memcmp(g_isaac_state.results, ref.rsl, sizeof ref.rsl)) << "second block differs";
}

TEST(IsaacSeeding, SeedsGiveTheirFixedSequences) {
  struct Case { uint32_t seed; uint32_t first; uint32_t next[3]; };
  for (Case c : {Case{0, 3438585509u, {1391571674u, 735912094u, 1754028017u}},
                 Case{1, 92882077u, {893009712u, 3125612132u, 3829484878u}}}) {
    // Seeding itself returns a word, so the sequence of a seed starts with that value and not with
    // the first rnd_isaac_next().
    EXPECT_EQ(rnd_isaac_seed(c.seed), c.first) << "seed " << c.seed;
    EXPECT_EQ(g_isaac_state.result_count, 256u);
    for (uint32_t expected : c.next) EXPECT_EQ(rnd_isaac_next(), expected) << "seed " << c.seed;
  }
}

TEST(IsaacSeeding, ProgramSeedAndDrawsInARange) {
  // Both calls reseed the same state, so the order in which the arguments are evaluated does not
  // matter.
  EXPECT_EQ(rnd_seed(12345), rnd_isaac_seed(12345));
  rnd_seed(12345);
  std::vector<int32_t> drawn;
  for (int i = 0; i < 5; ++i) drawn.push_back(rnd_int(100));
  EXPECT_EQ(drawn, (std::vector<int32_t>{91, 0, 35, 27, 18}));
  // A negative seed is used as its 32 bits.
  EXPECT_EQ(rnd_seed(-1), rnd_isaac_seed(0xffffffffu));
}

TEST(IsaacSeeding, EmptyRangesDrawNothing) {
  rnd_seed(7);
  // An empty range must not use up a draw, or the numbers that follow it would shift.
  const IsaacState before = g_isaac_state;
  EXPECT_EQ(rnd_int(0), 0);
  EXPECT_EQ(rnd_int(-5), 0);
  EXPECT_EQ(rnd_int(INT_MIN), 0);
  EXPECT_EQ(0, std::memcmp(&before, &g_isaac_state, sizeof before)) << "the generator advanced";

  // The upper bound is included, so rnd_int(1) has two results, and 64 draws from the fixed seed
  // must show both.
  bool seen[2] = {false, false};
  for (int i = 0; i < 64; ++i) {
    const int32_t r = rnd_int(1);
    ASSERT_TRUE(r == 0 || r == 1) << r;
    seen[r] = true;
  }
  EXPECT_TRUE(seen[0] && seen[1]);
  // From 0 to INT_MAX there are 2^31 values, one more than an int32_t can count, so the range size
  // must not be formed in 32 signed bits.
  for (int i = 0; i < 16; ++i) EXPECT_GE(rnd_int(INT_MAX), 0);
}

}  // namespace
