// Array benchmark: bounds-tested element access in a 4-dimensional RtArray
// against a std::vector indexed by hand, and the string sort of 1,000,000
// numbers (as fixed-width texts, so that byte order is number order) against
// std::sort of std::string with the same comparison, for random, sorted and
// reversed input; std::sort of the plain doubles is shown for scale. Each
// figure is the best of several runs in this process; ratios are ours over
// the reference. A plain timed program; it takes no arguments.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/array_commands.h"

namespace {

// Times element reads and string sorts side by side and prints each pair with its ratio. best_ms
// runs a callable several times and keeps the smallest wall time, starting from 1e300 so that the
// first run always replaces it. access_4d and sort_million prepare their data outside the timed
// callables and hand the best times to report. main prints the column titles first, because report
// prints only rows of the same widths.
template <class Work>
double best_ms(int runs, Work work) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// A ratio above 1 means ours was slower: 12 ms against 8 ms prints 1.50x.
void report(const char* what, double ours, double reference) {
  std::printf("%-44s %10.2f ms %10.2f ms %8.2fx\n", what, ours, reference, ours / reference);
}

// Storing each sum in a volatile keeps the optimiser from dropping the loops that compute it.
volatile int64_t g_sink;

void access_4d() {
  constexpr int N = 24;
  constexpr int PASSES = 40;
  RtArray a{};
  arr_dim_int(a, N, N, N, N);
  std::vector<int32_t> v(static_cast<size_t>(N) * N * N * N);
  // Masking with 1023 keeps the values in 0..1023, yet 40 passes over 331,776 elements add up to
  // about 6.8e9, which is why the sums are 64-bit.
  for (int i = 0; i < a.count; ++i) static_cast<int32_t*>(a.data)[i] = v[i] = i & 1023;
  double ours = best_ms(5, [&] {
    int64_t sum = 0;
    for (int pass = 0; pass < PASSES; ++pass) {
      for (int d = 0; d < N; ++d)
        for (int c = 0; c < N; ++c)
          for (int b = 0; b < N; ++b)
            for (int i = 0; i < N; ++i) sum += arr_int_at4(a, i, b, c, d);
    }
    g_sink = sum;
  });
  double reference = best_ms(5, [&] {
    int64_t sum = 0;
    for (int pass = 0; pass < PASSES; ++pass) {
      // The first index runs fastest: i = 1, b = 2, c = d = 0 gives 1 + 24 * 2 = 49. The loops
      // nest with i innermost, so the vector is read front to back.
      for (int d = 0; d < N; ++d)
        for (int c = 0; c < N; ++c)
          for (int b = 0; b < N; ++b)
            for (int i = 0; i < N; ++i) sum += v[i + N * (b + N * (c + N * d))];
    }
    g_sink = sum;
  });
  // The second reference pays for a bounds test too, but at() tests the flattened index once, not
  // each of the four indices.
  double checked = best_ms(5, [&] {
    int64_t sum = 0;
    for (int pass = 0; pass < PASSES; ++pass) {
      for (int d = 0; d < N; ++d)
        for (int c = 0; c < N; ++c)
          for (int b = 0; b < N; ++b)
            for (int i = 0; i < N; ++i) sum += v.at(i + N * (b + N * (c + N * d)));
    }
    g_sink = sum;
  });
  std::printf("element access, %d x %d x %d x %d ints, %d passes\n", N, N, N, N, PASSES);
  report("  arr_int_at4 vs std::vector operator[]", ours, reference);
  report("  arr_int_at4 vs std::vector at()", ours, checked);
  arr_release(a);
}

double compare_texts(const RtString& a, const RtString& b) {
  // Compares the common length first; a shorter text that is a prefix of the other sorts before
  // it, so "ab" against "abc" gives 2 - 3 = -1. Subtracting as doubles keeps the result signed.
  const int r = std::memcmp(a.buf, b.buf, std::min(a.length, b.length));
  return r ? r : static_cast<double>(a.length) - b.length;
}

void sort_million() {
  constexpr int N = 1000000;
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> number(0, 99999999);
  std::vector<int> values(N);
  for (int& v : values) v = number(random);
  struct Input { const char* name; std::vector<int> numbers; };
  std::vector<int> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> reversed(sorted.rbegin(), sorted.rend());
  const Input inputs[] = {{"random", values}, {"sorted", sorted}, {"reversed", reversed}};
  std::printf("sort of %d numbers as 8-digit texts, one comparison function\n", N);
  for (const Input& input : inputs) {
    std::vector<std::string> texts(N);
    char text[16];
    for (int i = 0; i < N; ++i) {
      // Zero padding makes byte order equal number order: 42 becomes "00000042", which sorts
      // before "00000100". The largest value, 99999999, still fits in eight digits.
      std::snprintf(text, sizeof text, "%08d", input.numbers[i]);
      texts[i] = text;
    }
    RtArray a{};
    arr_dim_string(a, N, 0, 0, 0);
    auto load = [&] {
      for (int i = 0; i < N; ++i) str_assign_cstr(arr_at1<RtString>(a, i), texts[i].c_str());
    };
    double ours = 1e300, reference = 1e300, plain = 1e300;
    for (int run = 0; run < 3; ++run) {
      // Sorting works in place, so each run needs the unsorted texts put back first. That is also
      // why best_ms is asked for one run at a time here: a second one would time sorted input.
      load();
      RtString* e = static_cast<RtString*>(a.data);
      // The range ends at the last element itself, not one past it as with std::sort.
      ours = std::min(ours, best_ms(1, [&] { arr_quicksort_strings(e, e + N - 1, compare_texts); }));
      std::vector<std::string> copy = texts;
      reference = std::min(reference, best_ms(1, [&] {
        std::sort(copy.begin(), copy.end(), [](const std::string& x, const std::string& y) {
          const int r = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
          return (r ? r : static_cast<double>(x.size()) - y.size()) < 0;
        });
      }));
      std::vector<double> numbers(input.numbers.begin(), input.numbers.end());
      plain = std::min(plain, best_ms(1, [&] { std::sort(numbers.begin(), numbers.end()); }));
    }
    std::string label = std::string("  ") + input.name + ": vs std::sort of std::string";
    report(label.c_str(), ours, reference);
    label = std::string("  ") + input.name + ": vs std::sort of double";
    report(label.c_str(), ours, plain);
    arr_release_string(a);
  }
}

}  // namespace

int main() {
  std::printf("%-44s %13s %13s %9s\n", "", "ours", "reference", "ratio");
  access_4d();
  sort_million();
  return 0;
}
