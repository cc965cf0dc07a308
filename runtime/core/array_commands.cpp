// Re-dimensioning that keeps elements, filling from value lists, string push,
// dimension sizes and the string sort. Relies on RtArray's dimensioning and
// bounds-tested access and on the runtime error word. The sort is a stable
// natural merge sort: runs already in order (or in reverse order) are taken
// as they are, short ones are lengthened by binary insertion, then the runs
// are merged pairwise, bottom-up, between the range and one spare block. It
// needs no recursion, and string records move whole (a buffer goes with its
// record), so a comparison that throws leaves every string in the range once.
#include "core/array_commands.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "core/maths.h"
#include "core/rt_error.h"

namespace {

void take_element(int32_t& to, int32_t& from) { to = from; }
void take_element(double& to, double& from) { to = from; }
// The old block is released right after, so the text moves instead of being
// copied: the new element owns it alone either way.
void take_element(RtString& to, RtString& from) {
  str_release(to);
  to = from;
  str_init(from);
}

template <class T>
void resize_keep(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3,
                 void (*dim)(RtArray&, int32_t, int32_t, int32_t, int32_t), void (*release)(RtArray&)) {
  if (d0 < 1) {
    // The block stays for a later dimensioning or push that fits in it.
    a = RtArray{a.data, 0, 0, 0, 0, 0, 0, 0, 0, 0, a.allocated};
    return;
  }
  RtArray fresh{};
  dim(fresh, d0, d1, d2, d3);
  if (!fresh.data) return;  // out of memory while program end is already running
  const int32_t m0 = std::min(a.dim0, d0), m1 = std::min(a.dim1, d1), m2 = std::min(a.dim2, d2),
                m3 = std::min(a.dim3, d3);
  for (int32_t i = 0; i < m0; ++i) {
    if (m1 == 0) {
      take_element(arr_at1<T>(fresh, i), arr_at1<T>(a, i));
      continue;
    }
    for (int32_t j = 0; j < m1; ++j) {
      if (m2 == 0) {
        take_element(arr_at4<T>(fresh, i, j, 0, 0), arr_at4<T>(a, i, j, 0, 0));
        continue;
      }
      for (int32_t k = 0; k < m2; ++k) {
        if (m3 == 0) take_element(arr_at4<T>(fresh, i, j, k, 0), arr_at4<T>(a, i, j, k, 0));
        for (int32_t l = 0; l < m3; ++l) take_element(arr_at4<T>(fresh, i, j, k, l), arr_at4<T>(a, i, j, k, l));
      }
    }
  }
  release(a);
  a = fresh;
}

template <class T>
void set_from_list(RtArray& a, int32_t n, const T* values, void (*dim)(RtArray&, int32_t, int32_t, int32_t, int32_t)) {
  dim(a, n, 0, 0, 0);
  // A count that did not take (out of memory during program end) stores nothing.
  if (n <= 0 || a.count != n || !values) return;
  for (int32_t i = 0; i < n; ++i) arr_at1<T>(a, i) = values[i];
}

// Runs shorter than this are lengthened by insertion before merging starts.
constexpr size_t SORT_RUN = 32;
// A merge fetches the texts this many elements ahead in both runs: which run
// moves on is known only once the comparison returns, and the texts of a large
// range lie all over the heap, so waiting for each one would cost a trip to
// memory per comparison.
constexpr size_t SORT_AHEAD = 16;

bool sort_before(const RtString& x, const RtString& y, RtStringCompare compare) {
  return arr_sort_compare_call(x, y, compare) < 0;
}

// Length of the run that starts at a[lo]. A falling run is turned around with
// its equal neighbours kept in their order: each group of equals is reversed
// when it closes, then the whole run.
size_t take_run(RtString* a, size_t lo, size_t n, RtStringCompare compare) {
  size_t k = lo + 1;
  if (k == n) return 1;
  if (!sort_before(a[k], a[lo], compare)) {
    while (++k < n && !sort_before(a[k], a[k - 1], compare)) {
    }
    return k - lo;
  }
  size_t group = k;
  for (++k; k < n; ++k) {
    if (sort_before(a[k], a[k - 1], compare)) {
      std::reverse(a + group, a + k);
      group = k;
    } else if (sort_before(a[k - 1], a[k], compare)) {
      break;
    }
  }
  std::reverse(a + group, a + k);
  std::reverse(a + lo, a + k);
  return k - lo;
}

// Lengthens the ordered a[lo, sorted) to a[lo, hi): each element's place,
// after its equals, is found before anything moves.
void insert_run(RtString* a, size_t lo, size_t sorted, size_t hi, RtStringCompare compare) {
  for (size_t k = sorted; k < hi; ++k) {
    size_t low = lo, high = k;
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (sort_before(a[k], a[middle], compare)) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    const RtString moved = a[k];
    std::move_backward(a + low, a + k, a + k + 1);
    a[low] = moved;
  }
}

void merge(const RtString* from, RtString* to, size_t lo, size_t mid, size_t hi, RtStringCompare compare) {
  size_t i = lo, j = mid, k = lo;
  while (i < mid && j < hi) {
    __builtin_prefetch(from[std::min(i + SORT_AHEAD, mid - 1)].buf);
    __builtin_prefetch(from[std::min(j + SORT_AHEAD, hi - 1)].buf);
    to[k++] = sort_before(from[j], from[i], compare) ? from[j++] : from[i++];
  }
  std::copy(from + i, from + mid, to + k);
  std::copy(from + j, from + hi, to + k + (mid - i));
}

// Merges neighbouring runs of `from` into `to`, an unpaired last run copied;
// `ends` (the end of each run) becomes the ends of the merged runs.
void merge_pass(const RtString* from, RtString* to, std::vector<size_t>& ends, RtStringCompare compare) {
  size_t merged = 0, lo = 0;
  for (size_t r = 0; r < ends.size(); r += 2) {
    const size_t mid = ends[r], hi = r + 1 < ends.size() ? ends[r + 1] : mid;
    merge(from, to, lo, mid, hi, compare);
    ends[merged++] = hi;
    lo = hi;
  }
  ends.resize(merged);
}

}  // namespace

void arr_resize_keep_int(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3) {
  resize_keep<int32_t>(a, d0, d1, d2, d3, arr_dim_int, arr_release);
}
void arr_resize_keep_double(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3) {
  resize_keep<double>(a, d0, d1, d2, d3, arr_dim_double, arr_release);
}
void arr_resize_keep_string(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3) {
  resize_keep<RtString>(a, d0, d1, d2, d3, arr_dim_string, arr_release_string);
}

void arr_set_int_from_list(RtArray& a, int32_t n, const int32_t* values) { set_from_list(a, n, values, arr_dim_int); }
void arr_set_double_from_list(RtArray& a, int32_t n, const double* values) { set_from_list(a, n, values, arr_dim_double); }

void arr_string_push(RtArray& a, const RtString& text) {
  if (a.dim1 != 0) return rt_raise_fatal(ERR_DIMENSIONS);
  const int32_t n = a.dim0;
  if (n == INT32_MAX) return rt_raise_fatal(ERR_OUT_OF_MEMORY);
  // Growing moves the elements to a new block: an element pushed onto its own
  // array is copied out first.
  const RtString* block = static_cast<const RtString*>(a.data);
  const bool own_element = block && !std::less<const RtString*>()(&text, block) &&
                           std::less<const RtString*>()(&text, block + a.allocated);
  RtString held;
  str_init(held);
  if (own_element) str_copy(held, text);
  if (n + 1 >= a.allocated) {
    arr_resize_keep_string(a, n + 1, 0, 0, 0);
  } else {
    a.dim0 = n + 1;
    a.count += 1;
  }
  str_assign(arr_at1<RtString>(a, n), own_element ? held : text);
  str_release(held);
}

int32_t arr_dimension_size(const RtArray& a, int32_t dimension) {
  switch (dimension) {
    case 0: return a.dim0;
    case 1: return a.dim1;
    case 2: return a.dim2;
    case 3: return a.dim3;
    default: return 0;
  }
}

int32_t arr_sort_compare_call(const RtString& a, const RtString& b, RtStringCompare compare) {
  return math_trunc_to_int(compare(a, b));
}

// Not a quicksort, whatever the name: a stable merge sort, so that equal
// elements keep their order and no input costs more than n log n.
void arr_quicksort_strings(RtString* first, RtString* last, RtStringCompare compare) {
  if (!first || !last || !compare || !std::less<RtString*>()(first, last)) return;
  const size_t n = static_cast<size_t>(last - first) + 1;
  std::vector<size_t> ends;
  for (size_t lo = 0; lo < n;) {
    size_t hi = lo + take_run(first, lo, n, compare);
    if (hi - lo < SORT_RUN) {
      const size_t end = std::min(lo + SORT_RUN, n);
      insert_run(first, lo, hi, end, compare);
      hi = end;
    }
    ends.push_back(hi);
    lo = hi;
  }
  if (ends.size() == 1) return;
  // Merges read one block and write the other, so the block read from always
  // holds every string once; should a comparison throw, it is the one kept.
  std::unique_ptr<RtString[]> spare = std::make_unique_for_overwrite<RtString[]>(n);
  RtString* from = first;
  RtString* to = spare.get();
  auto keep = [&] {
    if (from != first) std::copy(from, from + n, first);
  };
  try {
    while (ends.size() > 1) {
      merge_pass(from, to, ends, compare);
      std::swap(from, to);
    }
  } catch (...) {
    keep();
    throw;
  }
  keep();
}
