// Speed of the runtime's string operators and number formatting against the
// standard library in the same run: "+", "+=", "==" and "<" against
// std::string, str_from_double and str_from_int against std::to_chars. Each
// pair shares a name before the '/'; after the usual table the program prints
// one line per pair with both times and their ratio (runtime / reference).
// Runs in a second or two: every case has a short minimum time.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/string_operators.h"

namespace {

constexpr double kMinSeconds = 0.05;

// Keeps an RtString alive for the length of one benchmark.
struct Held {
  RtString s;
  explicit Held(const std::string& text) { str_from_cstr(s, text.c_str()); }
  ~Held() { str_release(s); }
};

void concat_rt(benchmark::State& state, size_t n) {
  Held a(std::string(n, 'a')), b(std::string(n, 'b'));
  for (auto _ : state) {
    RtString r = a.s + b.s;
    benchmark::DoNotOptimize(r.buf);
    str_release(r);
  }
}

void concat_std(benchmark::State& state, size_t n) {
  std::string a(n, 'a'), b(n, 'b');
  for (auto _ : state) {
    std::string r = a + b;
    benchmark::DoNotOptimize(r.data());
  }
}

// A text built from 100 pieces of 10 bytes: the runtime grows by 16 bytes at a
// time, std::string by doubling.
constexpr int kPieces = 100;
const char kPiece[] = "0123456789";

void append_rt(benchmark::State& state) {
  for (auto _ : state) {
    RtString r;
    str_init(r);
    for (int i = 0; i < kPieces; ++i) r += kPiece;
    benchmark::DoNotOptimize(r.buf);
    str_release(r);
  }
}

void append_std(benchmark::State& state) {
  for (auto _ : state) {
    std::string r;
    for (int i = 0; i < kPieces; ++i) r += kPiece;
    benchmark::DoNotOptimize(r.data());
  }
}

// Two 64-byte texts that differ in their last byte.
std::string compare_text(char last) { return std::string(63, 'k') + last; }

void equal_rt(benchmark::State& state) {
  Held a(compare_text('x')), b(compare_text('x'));
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.s);
    benchmark::DoNotOptimize(a.s == b.s);
  }
}

void equal_std(benchmark::State& state) {
  std::string a = compare_text('x'), b = compare_text('x');
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(a == b);
  }
}

void less_rt(benchmark::State& state) {
  Held a(compare_text('x')), b(compare_text('y'));
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.s);
    benchmark::DoNotOptimize(a.s < b.s);
  }
}

void less_std(benchmark::State& state) {
  std::string a = compare_text('x'), b = compare_text('y');
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(a < b);
  }
}

// Values with every length of text from 1 to 10 significant digits.
std::vector<double> doubles() {
  std::vector<double> v;
  for (int i = 0; i < 64; ++i) v.push_back((i % 2 ? -1.0 : 1.0) * (i * 1234.56789 + 1.0 / (i + 3)));
  return v;
}

std::vector<int32_t> ints() {
  std::vector<int32_t> v;
  for (int i = 0; i < 64; ++i) v.push_back((i % 2 ? -1 : 1) * (i * 33554393 + i));
  return v;
}

void format_double_rt(benchmark::State& state) {
  const std::vector<double> values = doubles();
  size_t i = 0;
  for (auto _ : state) {
    RtString r;
    str_from_double(r, values[i++ & 63]);
    benchmark::DoNotOptimize(r.buf);
    str_release(r);
  }
}

void format_double_ref(benchmark::State& state) {
  const std::vector<double> values = doubles();
  size_t i = 0;
  char out[64];
  for (auto _ : state) {
    auto done = std::to_chars(out, out + sizeof out, values[i++ & 63], std::chars_format::general, 10);
    benchmark::DoNotOptimize(done.ptr);
    benchmark::ClobberMemory();
  }
}

void format_int_rt(benchmark::State& state) {
  const std::vector<int32_t> values = ints();
  size_t i = 0;
  for (auto _ : state) {
    RtString r;
    str_from_int(r, values[i++ & 63]);
    benchmark::DoNotOptimize(r.buf);
    str_release(r);
  }
}

void format_int_ref(benchmark::State& state) {
  const std::vector<int32_t> values = ints();
  size_t i = 0;
  char out[16];
  for (auto _ : state) {
    auto done = std::to_chars(out, out + sizeof out, values[i++ & 63]);
    benchmark::DoNotOptimize(done.ptr);
    benchmark::ClobberMemory();
  }
}

// The usual console table, plus the time of every run kept for the summary.
class PairReporter : public benchmark::ConsoleReporter {
 public:
  PairReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      Pair& pair = pair_named(name.substr(0, slash));
      bool runtime = name.compare(slash + 1, std::string::npos, "RtString") == 0;
      (runtime ? pair.runtime : pair.reference) = run.GetAdjustedRealTime();
      if (!runtime) pair.reference_name = name.substr(slash + 1);
      pair.unit = benchmark::GetTimeUnitString(run.time_unit);
    }
  }

  void PrintSummary() const {
    std::printf("\nRtString against the standard library (ratio = RtString time / reference time)\n");
    for (const auto& [what, pair] : pairs_) {
      if (pair.runtime <= 0 || pair.reference <= 0) continue;
      std::printf("%-28s RtString %9.2f %s  %-14s %9.2f %s  ratio %6.2f\n", what.c_str(), pair.runtime, pair.unit,
                  pair.reference_name.c_str(), pair.reference, pair.unit, pair.runtime / pair.reference);
    }
  }

 private:
  struct Pair {
    double runtime = 0;
    double reference = 0;
    std::string reference_name;
    const char* unit = "";
  };
  // In the order the pairs ran.
  std::vector<std::pair<std::string, Pair>> pairs_;

  Pair& pair_named(const std::string& what) {
    for (auto& [name, pair] : pairs_) {
      if (name == what) return pair;
    }
    return pairs_.emplace_back(what, Pair{}).second;
  }
};

template <class Rt, class Ref>
void register_pair(const std::string& what, const char* reference, Rt rt, Ref ref) {
  benchmark::RegisterBenchmark((what + "/RtString").c_str(), rt)->MinTime(kMinSeconds);
  benchmark::RegisterBenchmark((what + "/" + reference).c_str(), ref)->MinTime(kMinSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  for (size_t n : {8, 200}) {
    std::string what = "concat " + std::to_string(n) + "+" + std::to_string(n) + " bytes";
    register_pair(what, "std::string", [n](benchmark::State& s) { concat_rt(s, n); },
                  [n](benchmark::State& s) { concat_std(s, n); });
  }
  register_pair("append 100 x 10 bytes", "std::string", append_rt, append_std);
  register_pair("equal 64 bytes", "std::string", equal_rt, equal_std);
  register_pair("less 64 bytes", "std::string", less_rt, less_std);
  register_pair("format double", "std::to_chars", format_double_rt, format_double_ref);
  register_pair("format int", "std::to_chars", format_int_rt, format_int_ref);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
