// Codec throughput: both runtime codec modes against liblzo2 called directly and
// zlib at level 1, on the same generated data in the same run. Prints each
// case's compression ratio and, at the end, throughput relative to liblzo2 and
// to zlib level 1.
// The data is made here (text-like, structured binary and noise); no files read.
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "services/codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// About 1 MB shaped like game data: words of a small vocabulary, vertex-like
// records of floats, and a tail of noise.
const Bytes& sample() {
  // Built once, on the first call, and shared by all the cases. The generator's fixed seed makes
  // each case work on the same bytes.
  static const Bytes data = [] {
    Bytes d;
    std::mt19937 gen(42);
    const char* words[] = {"texture", "mesh", "=", "vertex ", "normal", "\r\n", "[section]", "0.5", "light", " "};
    // Whole words are appended, so this part can pass 400,000 by a few bytes; the noise loop at
    // the end adds single bytes and brings the total to exactly 1,048,576.
    while (d.size() < 400000) {
      const char* w = words[gen() % 10];
      d.insert(d.end(), w, w + std::char_traits<char>::length(w));
    }
    std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
    while (d.size() < 900000) {
      // Each record is 24 bytes, of which only the first two floats vary; the other 16 bytes
      // repeat from record to record and give the compressors matches to find.
      float v[6] = {coord(gen), coord(gen), 0.0f, 0.0f, 1.0f, 0.0f};
      const uint8_t* p = reinterpret_cast<const uint8_t*>(v);
      d.insert(d.end(), p, p + sizeof v);
    }
    while (d.size() < 1 << 20) d.push_back(static_cast<uint8_t>(gen()));
    return d;
  }();
  return data;
}

// The ratio is packed size over original size, so 0.5 means half and smaller is better. Bytes
// processed count the unpacked size in both directions, which makes compression and decompression
// speeds comparable. This call also produces the bytes_per_second counter that RelativeReporter
// collects, and it comes after the timing loop, when the iteration count is final.
void set_ratio(benchmark::State& state, size_t packed) {
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(sample().size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample().size()));
}

void runtime_compress(benchmark::State& state, int32_t mode) {
  CodecState* codec = codec_create();
  codec->mode = mode;
  const Bytes& in = sample();
  for (auto _ : state) benchmark::DoNotOptimize(codec_compress(*codec, in.data(), static_cast<int32_t>(in.size())));
  // The length left by the last compression must be read before the codec is destroyed.
  set_ratio(state, static_cast<size_t>(codec->output_length));
  codec_destroy(codec);
}

void runtime_decompress(benchmark::State& state, int32_t mode) {
  CodecState* codec = codec_create();
  codec->mode = mode;
  const Bytes& in = sample();
  codec_compress(*codec, in.data(), static_cast<int32_t>(in.size()));
  // The packed bytes are copied out of the codec, because decompression reports its result through
  // the same state.
  Bytes packed(codec->output, codec->output + codec->output_length);
  for (auto _ : state) benchmark::DoNotOptimize(codec_decompress(*codec, packed.data(), static_cast<int32_t>(packed.size())));
  // After the loop output_length belongs to the last decompression, so it has to equal the
  // original size.
  if (codec->output_length != static_cast<int32_t>(in.size())) state.SkipWithError("round trip failed");
  set_ratio(state, packed.size());
  codec_destroy(codec);
}

// These four names matter: the registration macro turns them into the benchmark names that main
// puts together again for its summary.
void BM_Lzss_Compress(benchmark::State& s) { runtime_compress(s, 0); }
void BM_Lzss_Decompress(benchmark::State& s) { runtime_decompress(s, 0); }
void BM_CodecLzo_Compress(benchmark::State& s) { runtime_compress(s, CODEC_MODE_LZO); }
void BM_CodecLzo_Decompress(benchmark::State& s) { runtime_decompress(s, CODEC_MODE_LZO); }

void BM_Liblzo2_Compress(benchmark::State& state) {
  // LZO must be initialised before its other calls. Both liblzo2 cases do it, since a filter on
  // the command line can run either one alone.
  lzo_init();
  const Bytes& in = sample();
  // Data that does not compress grows slightly, so the buffer takes LZO's worst case: 1,048,576 +
  // 65,536 + 67 = 1,114,179 bytes.
  Bytes out(in.size() + in.size() / 16 + 64 + 3);
  std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
  lzo_uint n = 0;
  for (auto _ : state) {
    n = out.size();
    lzo1x_1_compress(in.data(), in.size(), out.data(), &n, work.data());
  }
  // Both liblzo2 cases count the same four bytes on top of the library's own length, so their
  // ratios agree; the throughput is not affected.
  set_ratio(state, n + 4);
}

void BM_Liblzo2_Decompress(benchmark::State& state) {
  lzo_init();
  const Bytes& in = sample();
  Bytes packed(in.size() + in.size() / 16 + 64 + 3);
  std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
  lzo_uint n = packed.size();
  lzo1x_1_compress(in.data(), in.size(), packed.data(), &n, work.data());
  Bytes out(in.size());
  for (auto _ : state) {
    // The length argument is the buffer's capacity going in and the decoded size coming out, so it
    // is set again for each call.
    lzo_uint got = out.size();
    lzo1x_decompress_safe(packed.data(), n, out.data(), &got, nullptr);
  }
  set_ratio(state, n + 4);
}

void BM_Zlib1_Compress(benchmark::State& state) {
  const Bytes& in = sample();
  Bytes out(compressBound(in.size()));
  uLongf n = 0;
  for (auto _ : state) {
    // compress2 overwrites n with the packed size, so the full capacity is restored before each
    // iteration.
    n = out.size();
    compress2(out.data(), &n, in.data(), in.size(), 1);
  }
  set_ratio(state, n);
}

void BM_Zlib1_Decompress(benchmark::State& state) {
  const Bytes& in = sample();
  Bytes packed(compressBound(in.size()));
  uLongf n = packed.size();
  // Packing happens once, outside the timed loop, so that only uncompress is measured.
  compress2(packed.data(), &n, in.data(), in.size(), 1);
  Bytes out(in.size());
  for (auto _ : state) {
    uLongf got = out.size();
    uncompress(out.data(), &got, packed.data(), n);
  }
  set_ratio(state, n);
}

BENCHMARK(BM_Lzss_Compress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lzss_Decompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecLzo_Compress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecLzo_Decompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Liblzo2_Compress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Liblzo2_Decompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib1_Compress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib1_Decompress)->Unit(benchmark::kMillisecond);

// Keeps each run's throughput so that the summary can set them against liblzo2.
class RelativeReporter : public benchmark::ConsoleReporter {
 public:
  // Keyed by benchmark name; a later run of the same name replaces the earlier figure.
  std::map<std::string, double> bytes_per_second;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) bytes_per_second[r.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RelativeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* dir : {"Compress", "Decompress"}) {
    // A benchmark left out by a filter reads as 0 from the map. Without either reference there is
    // nothing to divide by, and the direction is skipped.
    double reference = reporter.bytes_per_second[std::string("BM_Liblzo2_") + dir];
    double zlib1 = reporter.bytes_per_second[std::string("BM_Zlib1_") + dir];
    if (reference <= 0 || zlib1 <= 0) continue;
    std::printf("%s throughput relative to liblzo2 LZO1X-1 (and to zlib level 1):\n", dir);
    for (const char* name : {"Lzss", "CodecLzo", "Zlib1"}) {
      // "Lzss" with "Compress" looks up BM_Lzss_Compress. At 300 MB/s against a liblzo2 figure of
      // 600 MB/s its line starts with 0.500; MB here means 1,000,000 bytes.
      double v = reporter.bytes_per_second[std::string("BM_") + name + "_" + dir];
      std::printf("  %-9s %6.3f  (%6.3f)  (%.1f MB/s)\n", name, v / reference, v / zlib1, v / 1e6);
    }
  }
  benchmark::Shutdown();
  return 0;
}
