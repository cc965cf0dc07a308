// Codec tests: the LZSS form against its published byte examples and round trips
// of random and adversarial inputs; damaged and truncated streams in both modes
// (inputs live in exact-size heap blocks so that AddressSanitizer sees any read
// past them); mode 1 against liblzo2 itself in both directions.
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "services/codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Codec {
  CodecState* s = codec_create();
  explicit Codec(int32_t mode = 0) { s->mode = mode; }
  ~Codec() { codec_destroy(s); }
  Bytes out() const { return s->output ? Bytes(s->output, s->output + s->output_length) : Bytes(); }
  Bytes compress(const Bytes& in) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[in.size() + 1]);
    if (!in.empty()) std::memcpy(exact.get(), in.data(), in.size());
    codec_compress(*s, exact.get(), static_cast<int32_t>(in.size()));
    return out();
  }
  // Decodes from a block of exactly the stream's size; returns the result.
  int32_t decompress(const Bytes& in) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[in.size()]);
    if (!in.empty()) std::memcpy(exact.get(), in.data(), in.size());
    return codec_decompress(*s, exact.get(), static_cast<int32_t>(in.size()));
  }
};

Bytes random_bytes(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(gen() % alphabet);
  return b;
}

Bytes run_of(size_t n, uint8_t v) { return Bytes(n, v); }

std::vector<Bytes> adversarial_inputs() {
  std::vector<Bytes> inputs = {
      {'a', 'b'},
      {0, 0},
      {1, 2, 3},
      run_of(40, 'x'),
      run_of(100000, 0),
      random_bytes(70000, 1),        // incompressible
      random_bytes(50000, 2, 2),     // two symbols: full buckets, descending scans
      random_bytes(30000, 3, 64),    // low 6 bits collide across the alphabet
  };
  // Repeats more than 1024 bytes apart (distance bit 7 and above set), and a
  // block that recurs just inside and just outside the 2047-byte window.
  Bytes far = random_bytes(1500, 4);
  Bytes repeated = far;
  repeated.insert(repeated.end(), far.begin(), far.end());
  Bytes gap = random_bytes(2047 - 1500, 5);
  repeated.insert(repeated.end(), gap.begin(), gap.end());
  repeated.insert(repeated.end(), far.begin(), far.end());
  inputs.push_back(repeated);
  // Runs of every length around the 17-byte cap, separated by noise.
  Bytes runs;
  for (int len = 1; len < 40; ++len) {
    runs.insert(runs.end(), len, static_cast<uint8_t>(len));
    runs.push_back(static_cast<uint8_t>(200 + len % 50));
  }
  inputs.push_back(runs);
  return inputs;
}

// The LZSS compressor written the plain way, as its stream is defined: buckets of
// the two bytes' low 6 bits holding 16 positions newest first, and once a bucket is
// full of positions inside the window, a descending scan of the rest of the window.
Bytes reference_compress(const Bytes& in) {
  const int32_t n = static_cast<int32_t>(in.size());
  if (n < 2) return {};
  std::vector<int32_t> table(CODEC_HASH_BUCKETS * CODEC_BUCKET_SIZE, -1);
  auto second = [&](int32_t p) { return p + 1 < n ? in[p + 1] : uint8_t{0}; };
  auto record = [&](int32_t p) { codec_hash_insert(table.data(), in[p], second(p), p); };
  auto common = [&](int32_t c, int32_t p) {
    int32_t k = 0;
    while (k < 17 && p + k < n && in[c + k] == in[p + k]) ++k;
    return k;
  };
  Bytes out;
  uint8_t flags = 0;
  Bytes items;
  int count = 0;
  auto close_group = [&] {
    out.push_back(flags);
    out.insert(out.end(), items.begin(), items.end());
    flags = 0;
    items.clear();
    count = 0;
  };
  record(0);
  items.push_back(in[0]);
  count = 1;
  for (int32_t p = 1; p < n;) {
    const int32_t start = p - 2047 < 0 ? 0 : p - 2047;
    const int32_t* bucket = table.data() + ((in[p] & 63) * 64 + (second(p) & 63)) * CODEC_BUCKET_SIZE;
    int32_t best = 0;
    int32_t at = 0;
    bool done = false;
    auto consider = [&](int32_t c) {
      int32_t k = common(c, p);
      if (k > best) {
        best = k;
        at = c;
      }
      done = best == 17;
    };
    int i = 0;
    for (; i < CODEC_BUCKET_SIZE && !done && bucket[i] >= start; ++i) consider(bucket[i]);
    if (i == CODEC_BUCKET_SIZE && !done) {
      for (int32_t c = bucket[CODEC_BUCKET_SIZE - 1]; c >= start && !done; --c) consider(c);
    }
    if (best < 3) {
      record(p);
      items.push_back(in[p]);
      p += 1;
    } else {
      int32_t distance = p - at;
      flags |= static_cast<uint8_t>(0x80 >> count);
      items.push_back(static_cast<uint8_t>(((distance >> 7) << 4) | (best - 2)));
      items.push_back(static_cast<uint8_t>(distance & 127));
      for (int32_t k = 0; k < best; ++k) record(p + k);
      p += best;
    }
    if (++count == 8 && p < n) close_group();
  }
  if (count == 8) {
    close_group();
    out.push_back(0xFF);
  } else {
    flags |= static_cast<uint8_t>(0x80 >> count);
    close_group();
  }
  out.push_back(0);
  return out;
}

// Words of a small vocabulary: many candidates of 3 to 16 bytes per position.
Bytes text_like(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  const char* words[] = {"texture", "mesh", "=", "vertex ", "normal", "\r\n", "[section]", "0.5", "light", " "};
  Bytes b;
  while (b.size() < n) {
    const char* w = words[gen() % 10];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

// Inputs for comparing the compressor with the reference: sizes around the window,
// the 1024-byte output steps and the group of 8, data whose buckets fill with
// positions that share only the low 6 bits, and periods near the window's length.
std::vector<Bytes> varied_inputs() {
  std::vector<Bytes> inputs = adversarial_inputs();
  for (size_t n : {0, 1, 2, 3, 4, 8, 9, 17, 18, 19}) inputs.push_back(random_bytes(n, 20 + static_cast<uint32_t>(n), 3));
  for (size_t n : {2046, 2047, 2048, 2049, 4095, 4096, 4097}) {
    inputs.push_back(random_bytes(n, static_cast<uint32_t>(n)));
    inputs.push_back(text_like(n, static_cast<uint32_t>(n)));
  }
  for (size_t n = 900; n < 925; ++n) inputs.push_back(random_bytes(n, 30 + static_cast<uint32_t>(n)));
  inputs.push_back(text_like(200000, 40));
  inputs.push_back(run_of(2049, 0xAB));
  // Same low 6 bits, different high bits: full buckets, few real matches.
  Bytes collide = random_bytes(40000, 41, 4);
  for (auto& b : collide) b = static_cast<uint8_t>(0x05 | (b << 6));
  inputs.push_back(collide);
  for (size_t period : {18, 100, 2046, 2047, 2048}) {
    Bytes unit = random_bytes(period, 50 + static_cast<uint32_t>(period), 16);
    Bytes periodic;
    while (periodic.size() < 3 * period + 500) periodic.insert(periodic.end(), unit.begin(), unit.end());
    inputs.push_back(periodic);
  }
  // Vertex-like records: two random floats, then four that recur.
  std::mt19937 gen(62);
  std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
  Bytes records;
  while (records.size() < 60000) {
    float v[6] = {coord(gen), coord(gen), 0.0f, 0.0f, 1.0f, 0.0f};
    const uint8_t* r = reinterpret_cast<const uint8_t*>(v);
    records.insert(records.end(), r, r + sizeof v);
  }
  inputs.push_back(records);
  // Noise, a run, text and a repeat, each handing over to the next mid-window.
  Bytes mixed = text_like(3000, 60);
  Bytes noise = random_bytes(3000, 61);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  mixed.insert(mixed.end(), 1000, 7);
  mixed.insert(mixed.end(), noise.begin(), noise.begin() + 1500);
  inputs.push_back(mixed);
  return inputs;
}

TEST(CodecLzss, CompressesExactlyAsTheReference) {
  Codec codec;
  for (const Bytes& in : varied_inputs()) {
    Bytes expected = reference_compress(in);
    Bytes got = codec.compress(in);
    ASSERT_EQ(got.size(), expected.size()) << "input of " << in.size() << " bytes";
    size_t first = std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
    ASSERT_EQ(first, got.size()) << "input of " << in.size() << " bytes: first differing output byte at " << first;
    if (in.size() < 2) continue;
    ASSERT_EQ(codec.decompress(expected), static_cast<int32_t>(in.size())) << "input of " << in.size();
    EXPECT_TRUE(codec.out() == in) << "input of " << in.size() << " bytes decoded differently";
  }
}

TEST(CodecLzss, EncodesTheDocumentedExamples) {
  struct Case {
    const char* what;
    Bytes in;
    Bytes expected;
  };
  Bytes nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<Case> cases = {
      {"two bytes", {'a', 'b'}, {0x20, 'a', 'b', 0x00}},
      {"eight distinct", eight, {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0x00}},
      {"nine distinct", nine, {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x40, 9, 0x00}},
      // A literal, pairs of distance 1 and lengths 17, 17, 5, end code in the same group.
      {"forty of one", run_of(40, 'x'), {0x78, 'x', 0x0F, 0x01, 0x0F, 0x01, 0x03, 0x01, 0x00}},
      // A match of 2 cut at the input's end becomes literals.
      {"cut match", {'a', 'b', 'c', 'a', 'b'}, {0x04, 'a', 'b', 'c', 'a', 'b', 0x00}},
  };
  for (const auto& c : cases) {
    Codec codec;
    EXPECT_EQ(codec.compress(c.in), c.expected) << c.what;
    ASSERT_EQ(codec.decompress(c.expected), static_cast<int32_t>(c.in.size())) << c.what;
    EXPECT_EQ(codec.out(), c.in) << c.what;
  }
}

TEST(CodecLzss, InputsUnderTwoBytesGiveNothing) {
  Codec codec;
  EXPECT_EQ(codec.compress({}).size(), 0u);
  EXPECT_EQ(codec_compress(*codec.s, reinterpret_cast<const uint8_t*>("z"), 1), 0);
  EXPECT_EQ(codec.s->output, nullptr);
}

TEST(CodecLzss, RoundTripsRandomAndAdversarialData) {
  Codec codec;
  for (const Bytes& in : adversarial_inputs()) {
    Bytes packed = codec.compress(in);
    ASSERT_FALSE(packed.empty()) << "input of " << in.size();
    ASSERT_EQ(codec.decompress(packed), static_cast<int32_t>(in.size())) << "input of " << in.size();
    EXPECT_TRUE(codec.out() == in) << "input of " << in.size() << " bytes decoded differently";
    // Pairs never exceed the form's limits: walk the stream.
    size_t at = 0;
    bool ended = false;
    while (!ended && at < packed.size()) {
      uint8_t flags = packed[at++];
      for (int bit = 0x80; bit && !ended; bit >>= 1) {
        if (!(flags & bit)) { ++at; continue; }
        uint8_t d = packed[at++];
        if (d == 0) { ended = true; break; }
        uint8_t e = packed[at++];
        EXPECT_LE(e, 127);
        EXPECT_GE((d & 15) + 2, 3);
      }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(at, packed.size()) << "bytes after the end code";
  }
  Bytes runs = run_of(100000, 0);
  EXPECT_LT(codec.compress(runs).size(), runs.size() / 7) << "a long run should shrink";
}

TEST(CodecLzss, TruncatedStreamsFailCleanly) {
  Codec codec;
  Bytes in = random_bytes(3000, 7, 4);
  Bytes packed = codec.compress(in);
  for (size_t n = 0; n < packed.size(); ++n) {
    Bytes cut(packed.begin(), packed.begin() + static_cast<long>(n));
    EXPECT_EQ(codec.decompress(cut), 0) << "prefix of " << n << " of " << packed.size();
    EXPECT_EQ(codec.s->output_length, 0);
  }
}

TEST(CodecLzss, DamagedStreamsNeverReadOutsideTheirBuffers) {
  Codec codec;
  // A pair before any output, and one reaching past the output's start.
  EXPECT_EQ(codec.decompress({0x80, 0x01, 0x01}), 0);
  EXPECT_EQ(codec.decompress({0x40, 'a', 0x01, 0x02, 0x00}), 0);
  EXPECT_EQ(codec.decompress({0x40, 'a', 0x01, 0x00, 0x00}), 0) << "distance 0";
  Bytes packed = codec.compress(random_bytes(5000, 8, 8));
  std::mt19937 gen(9);
  for (int round = 0; round < 300; ++round) {
    Bytes damaged = packed;
    for (int k = 0; k < 4; ++k) damaged[gen() % damaged.size()] ^= static_cast<uint8_t>(1 + gen() % 255);
    int32_t n = codec.decompress(damaged);
    EXPECT_EQ(n, codec.s->output_length);
  }
  for (int round = 0; round < 100; ++round) codec.decompress(random_bytes(1 + gen() % 500, round));
}

// The LZSS decoder written the plain way, as its stream is defined: every byte
// appended through a 2048-byte ring and every pair read back through it. Empty
// for a stream without an end code or a pair reaching before the output's start.
Bytes reference_decompress(const Bytes& in) {
  uint8_t ring[2048] = {};
  uint16_t position = 0;
  Bytes out;
  size_t at = 0;
  while (at < in.size()) {
    uint8_t flags = in[at++];
    for (int bit = 0x80; bit && at < in.size(); bit >>= 1) {
      if (!(flags & bit)) {
        out.push_back(ring[position] = in[at++]);
        position = (position + 1) & 2047;
        continue;
      }
      uint8_t d = in[at++];
      if (d == 0) return out;
      if (at == in.size()) return {};
      uint8_t e = in[at++];
      int distance = (d >> 4) * 128 + e;
      for (int k = 0; k < (d & 15) + 2; ++k) {
        if (out.size() < 2048 && ((position - distance) & 2047) >= static_cast<int>(out.size())) return {};
        out.push_back(ring[position] = ring[(position - distance) & 2047]);
        position = (position + 1) & 2047;
      }
    }
  }
  return {};
}

// A stream of `literals` random literal bytes followed by the given pairs and the end code.
Bytes stream_with_pairs(size_t literals, const std::vector<std::pair<uint8_t, uint8_t>>& pairs, uint32_t seed) {
  Bytes items = random_bytes(literals, seed);
  Bytes out;
  size_t literal = 0;
  size_t pair = 0;
  while (literal < items.size() || pair <= pairs.size()) {
    size_t flags_at = out.size();
    out.push_back(0);
    for (int bit = 0x80; bit && pair <= pairs.size(); bit >>= 1) {
      if (literal < items.size()) {
        out.push_back(items[literal++]);
        continue;
      }
      out[flags_at] |= static_cast<uint8_t>(bit);
      if (pair == pairs.size()) {
        out.push_back(0);
      } else {
        out.push_back(pairs[pair].first);
        out.push_back(pairs[pair].second);
      }
      ++pair;
    }
  }
  return out;
}

// Foreign or damaged streams may carry e above 127 (distances up to 2175) or a
// distance of 0: the history is a ring, so they read the bytes 2048 places nearer.
TEST(CodecLzss, DistancesBeyondTheHistoryWrapAroundTheRing) {
  struct Case {
    const char* what;
    size_t literals;
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
  };
  std::vector<Case> cases = {
      {"distance 2108 after 9000 bytes", 9000, {{0xF0 | 15, 188}}},
      {"distance 2175, the greatest", 9000, {{0xF0 | 15, 255}}},
      {"distance 2049 repeats the last byte", 3000, {{0xF0 | 15, 129}}},
      {"distance 2048 reads the ring's own slot", 2048, {{0xF0 | 15, 128}}},
      {"distance 0 reads 2048 back", 5000, {{0x00 | 15, 0}}},
      {"e above 127 below the ring's size", 5000, {{0x30 | 4, 200}, {0x10 | 1, 255}}},
      {"a chain of wrapping pairs", 9000, {{0xF0 | 15, 188}, {0xF0 | 3, 140}, {0xA0 | 15, 250}, {0xF0 | 7, 255}}},
  };
  Codec codec;
  for (const auto& c : cases) {
    Bytes stream = stream_with_pairs(c.literals, c.pairs, static_cast<uint32_t>(c.literals));
    Bytes expected = reference_decompress(stream);
    ASSERT_FALSE(expected.empty()) << c.what;
    ASSERT_EQ(codec.decompress(stream), static_cast<int32_t>(expected.size())) << c.what;
    Bytes got = codec.out();
    size_t first = std::mismatch(expected.begin(), expected.end(), got.begin()).first - expected.begin();
    EXPECT_EQ(first, expected.size()) << c.what << ": first differing output byte at " << first;
  }
  // Any pair at all after more than 2048 bytes decodes as the ring does.
  std::mt19937 gen(13);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::pair<uint8_t, uint8_t>> pairs(1 + gen() % 20);
    for (auto& p : pairs) p = {static_cast<uint8_t>(1 + gen() % 255), static_cast<uint8_t>(gen())};
    Bytes stream = stream_with_pairs(2048 + gen() % 3000, pairs, round);
    Bytes expected = reference_decompress(stream);
    ASSERT_EQ(codec.decompress(stream), static_cast<int32_t>(expected.size())) << "round " << round;
    EXPECT_TRUE(codec.out() == expected) << "round " << round;
  }
}

TEST(CodecLzo, TenBytesGiveTheDocumentedStream) {
  Codec codec(CODEC_MODE_LZO);
  Bytes in = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  Bytes packed = codec.compress(in);
  ASSERT_EQ(packed.size(), 18u);
  EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 5), (Bytes{10, 0, 0, 0, 10 + 17}));
  EXPECT_EQ(Bytes(packed.end() - 3, packed.end()), (Bytes{0x11, 0x00, 0x00}));
}

TEST(CodecLzo, InteroperatesWithLiblzo2BothWays) {
  ASSERT_EQ(lzo_init(), LZO_E_OK);
  std::vector<unsigned char> work(LZO1X_999_MEM_COMPRESS);
  std::vector<Bytes> inputs = adversarial_inputs();
  inputs.push_back({});
  inputs.push_back({'q'});
  for (const Bytes& in : inputs) {
    Codec codec(CODEC_MODE_LZO);
    // Ours into the library's safe decompressor.
    Bytes packed = codec.compress(in);
    ASSERT_GE(packed.size(), 4u);
    uint32_t announced = packed[0] | packed[1] << 8 | packed[2] << 16 | static_cast<uint32_t>(packed[3]) << 24;
    EXPECT_EQ(announced, in.size());
    Bytes decoded(in.size() + 1);
    lzo_uint got = decoded.size();
    ASSERT_EQ(lzo1x_decompress_safe(packed.data() + 4, packed.size() - 4, decoded.data(), &got, nullptr), LZO_E_OK);
    decoded.resize(got);
    EXPECT_TRUE(decoded == in) << "library decoded our stream of " << in.size() << " differently";

    // The library's best compressor (another encoder of the same format) into ours.
    Bytes theirs(4 + in.size() + in.size() / 16 + 64 + 3);
    lzo_uint theirs_len = 0;
    ASSERT_EQ(lzo1x_999_compress(in.data(), in.size(), theirs.data() + 4, &theirs_len, work.data()), LZO_E_OK);
    for (int i = 0; i < 4; ++i) theirs[i] = static_cast<uint8_t>(in.size() >> (8 * i));
    theirs.resize(4 + theirs_len);
    Codec reader(CODEC_MODE_LZO);
    EXPECT_EQ(reader.decompress(theirs), static_cast<int32_t>(in.size()));
    EXPECT_TRUE(reader.out() == in) << "we decoded the library's stream of " << in.size() << " differently";
  }
}

TEST(CodecLzo, DamagedStreamsGiveAnEmptyOutput) {
  Codec codec(CODEC_MODE_LZO);
  Bytes in = random_bytes(20000, 11, 16);
  Bytes packed = codec.compress(in);
  struct Case {
    const char* what;
    Bytes stream;
  };
  Bytes short_header = packed;
  short_header[0] = static_cast<uint8_t>(short_header[0] - 1);  // output overrun
  Bytes huge = packed;
  huge[3] = 0x7F;  // announces far more than the stream can hold
  Bytes negative = packed;
  negative[3] = 0xFF;
  Bytes cut(packed.begin(), packed.end() - 1);
  Bytes no_end(packed.begin(), packed.end() - 3);
  std::vector<Case> cases = {{"header too small", short_header}, {"header announces 2 GB", huge},
                             {"header above 2^31", negative},    {"last byte cut", cut},
                             {"end code missing", no_end},       {"only a header", {5, 0, 0, 0}},
                             {"three bytes", {1, 2, 3}}};
  for (const auto& c : cases) {
    EXPECT_EQ(codec.decompress(c.stream), 0) << c.what;
    EXPECT_EQ(codec.s->output_length, 0) << c.what;
  }
  std::mt19937 gen(12);
  for (int round = 0; round < 300; ++round) {
    Bytes damaged = packed;
    damaged[4 + gen() % (damaged.size() - 4)] ^= static_cast<uint8_t>(1 + gen() % 255);
    int32_t n = codec.decompress(damaged);
    EXPECT_TRUE(n == 0 || n == static_cast<int32_t>(in.size()));
  }
}

TEST(CodecState, HashInsertKeepsSixteenNewestFirst) {
  Codec codec;
  std::fill_n(codec.s->hash_table, CODEC_HASH_BUCKETS * CODEC_BUCKET_SIZE, -1);
  // 'A' (0x41) and 0x81 share a bucket with 0x01: only the low 6 bits count.
  for (int32_t p = 0; p < 20; ++p) codec_hash_insert(codec.s->hash_table, 0x41, p % 2 ? 0x81 : 0x01, p);
  const int32_t* bucket = codec.s->hash_table + ((0x01 * 64) + 0x01) * CODEC_BUCKET_SIZE;
  for (int i = 0; i < CODEC_BUCKET_SIZE; ++i) EXPECT_EQ(bucket[i], 19 - i);
}

TEST(CodecState, OutputGrowsWithRoomBeyondItsLength) {
  Codec codec;
  for (int i = 0; i < 3000; ++i) codec_put_byte(*codec.s, static_cast<uint8_t>(i));
  EXPECT_EQ(codec.s->output_length, 3000);
  EXPECT_EQ(codec.s->ring_position, 3000 % 2048);
  EXPECT_EQ(codec.s->history[5], static_cast<uint8_t>(2048 + 5));
  EXPECT_EQ(codec.s->output[2999], static_cast<uint8_t>(2999));
}

// Every LZSS output leaves 8 bytes of room past its length (AddressSanitizer sees
// the touch of the last one), including lengths just past the doubling steps.
TEST(CodecState, LzssOutputsKeepEightSpareBytes) {
  Codec codec;
  for (size_t n : {2, 900, 910, 911, 2000, 4000, 70000}) {
    Bytes in = random_bytes(n, 70 + static_cast<uint32_t>(n));
    for (int pass = 0; pass < 2; ++pass) {
      int32_t length = pass == 0 ? static_cast<int32_t>(codec.compress(in).size())
                                 : codec.decompress(reference_compress(in));
      ASSERT_GT(length, 0) << "input of " << n << ", pass " << pass;
      EXPECT_GE(codec.s->output_capacity, static_cast<size_t>(length) + 8) << "input of " << n << ", pass " << pass;
      codec.s->output[length + 7] = 0;
    }
  }
}

// An owner that took the buffer over leaves a null pointer and a stale capacity:
// the next append must start a buffer of its own.
TEST(CodecState, OutputTakenOverIsNotReused) {
  Codec codec;
  Bytes in = text_like(5000, 80);
  Bytes packed = codec.compress(in);
  uint8_t* taken = codec.s->output;
  codec.s->output = nullptr;
  codec.s->output_length = 0;
  codec_put_byte(*codec.s, 'x');
  ASSERT_NE(codec.s->output, taken);
  EXPECT_EQ(codec.s->output_length, 1);
  EXPECT_TRUE(Bytes(taken, taken + packed.size()) == packed) << "the taken buffer was changed";
  std::free(taken);
  EXPECT_TRUE(codec.compress(in) == packed);
}

// The LZSS paths leave the history ring and its position as appending each output
// byte with codec_put_byte does.
TEST(CodecState, LzssLeavesTheRingAsAppendingDoes) {
  for (size_t n : {2, 100, 2047, 2048, 5000}) {
    Bytes in = text_like(n, 90 + static_cast<uint32_t>(n));
    Codec codec;
    for (int pass = 0; pass < 2; ++pass) {
      Bytes out = pass == 0 ? codec.compress(in) : (codec.decompress(reference_compress(in)), codec.out());
      Codec appended;
      for (uint8_t b : out) codec_put_byte(*appended.s, b);
      EXPECT_EQ(codec.s->ring_position, appended.s->ring_position) << "output of " << out.size() << ", pass " << pass;
      EXPECT_EQ(std::memcmp(codec.s->history, appended.s->history, std::min<size_t>(out.size(), CODEC_HISTORY)), 0)
          << "output of " << out.size() << ", pass " << pass;
    }
  }
}

}  // namespace
