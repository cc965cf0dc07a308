// RtArray: the language's array of integers, numbers, strings or bytes with up
// to four dimensions, its dimensioning, copying, release and element access.
// Every access is bounds tested: an index outside its dimension (a negative
// first index counts once from the end) prints the bounds report, raises
// error 9 and ends the program; should program end return, the access lands on
// a dummy element. Element counts are computed in 64 bits; a count or block
// that does not fit raises error 7 and ends the program. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/rt_string.h"

struct RtArray {
  void* data;
  int32_t stride1;
  int32_t stride2;
  int32_t stride3;
  int32_t dim0;
  int32_t dim1;
  int32_t dim2;
  int32_t dim3;
  int32_t count;
  int32_t ndims;
  int32_t allocated;
};

// Dimensioning clears the elements. The padded forms allocate ahead (8 numbers,
// 64 strings or bytes); the exact forms allocate exactly the element count.
void arr_dim_int(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3);
void arr_dim_double(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3);
void arr_dim_int_exact(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3);
void arr_dim_double_exact(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3);
void arr_dim_string(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3);
void arr_dim_byte(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3);

// The target takes the source's dimensions and a copy of its elements.
void arr_copy_int(RtArray& target, const RtArray& source);
void arr_copy_double(RtArray& target, const RtArray& source);

// Release the block (and, for strings, every element) and empty the record.
void arr_release(RtArray& a);
void arr_release_string(RtArray& a);

// Bounds report: "bounds: " and the sizes, "access: " and the indices, to the
// debugger (prefixed "TX") and to stderr. Prints only; never ends the program.
void arr_bounds_report(const RtArray& a, int32_t i0, int32_t i1, int32_t i2, int32_t i3);
inline void arr_bounds_error_int(const RtArray& a, int32_t i0, int32_t i1, int32_t i2, int32_t i3) { arr_bounds_report(a, i0, i1, i2, i3); }
inline void arr_bounds_error_double(const RtArray& a, int32_t i0, int32_t i1, int32_t i2, int32_t i3) { arr_bounds_report(a, i0, i1, i2, i3); }
inline void arr_bounds_error_string(const RtArray& a, int32_t i0, int32_t i1, int32_t i2, int32_t i3) { arr_bounds_report(a, i0, i1, i2, i3); }
inline void arr_bounds_error_byte(const RtArray& a, int32_t i0, int32_t i1, int32_t i2, int32_t i3) { arr_bounds_report(a, i0, i1, i2, i3); }

// Failed accesses: the report (once, or three times for four indices, as the
// indices are taken in), error 9, program end; then the type's dummy element.
// Defined for int32_t, double, RtString and uint8_t. Out of line and cold, so
// that an access in a loop keeps only its compares on the hot path.
template <class T>
[[gnu::cold]] T& arr_fail(const RtArray& a, int32_t i0, int32_t i1, int32_t i2, int32_t i3, int indices);

// A first size above 0 always comes with a block, so the one compare also
// covers a missing block.
inline bool arr_first_index_ok(const RtArray& a, int32_t& i0) {
  if (i0 < 0) i0 += a.dim0;
  return static_cast<uint32_t>(i0) < static_cast<uint32_t>(a.dim0);
}

// One compare for a dimension that exists (a negative size admits nothing); a
// missing dimension (size 0) admits only index 0.
inline bool arr_index_ok(int32_t index, int32_t size) {
  if (static_cast<int64_t>(static_cast<uint32_t>(index)) < size) [[likely]] return true;
  return (index | size) == 0;
}

// Only for indices that passed the test: the offset is then below count, so
// 32-bit unsigned arithmetic is exact.
inline uint32_t arr_offset(const RtArray& a, int32_t i0, int32_t i1, int32_t i2, int32_t i3) {
  return static_cast<uint32_t>(i0) + static_cast<uint32_t>(i1) * static_cast<uint32_t>(a.stride1) +
         static_cast<uint32_t>(i2) * static_cast<uint32_t>(a.stride2) +
         static_cast<uint32_t>(i3) * static_cast<uint32_t>(a.stride3);
}

// Element access for any element type; inline so that it stays a few compares.
template <class T>
inline T& arr_at1(RtArray& a, int32_t i0) {
  if (arr_first_index_ok(a, i0)) [[likely]] return static_cast<T*>(a.data)[static_cast<uint32_t>(i0)];
  return arr_fail<T>(a, i0, 0, 0, 0, 1);
}

template <class T>
inline T& arr_at2(RtArray& a, int32_t i0, int32_t i1) {
  if (arr_first_index_ok(a, i0) && arr_index_ok(i1, a.dim1)) [[likely]]
    return static_cast<T*>(a.data)[arr_offset(a, i0, i1, 0, 0)];
  return arr_fail<T>(a, i0, i1, 0, 0, 2);
}

template <class T>
inline T& arr_at4(RtArray& a, int32_t i0, int32_t i1, int32_t i2, int32_t i3) {
  if (arr_first_index_ok(a, i0) && arr_index_ok(i1, a.dim1) && arr_index_ok(i2, a.dim2) && arr_index_ok(i3, a.dim3))
      [[likely]]
    return static_cast<T*>(a.data)[arr_offset(a, i0, i1, i2, i3)];
  return arr_fail<T>(a, i0, i1, i2, i3, 4);
}

inline double& arr_double_at2(RtArray& a, int32_t i0, int32_t i1) { return arr_at2<double>(a, i0, i1); }
inline double& arr_double_at4(RtArray& a, int32_t i0, int32_t i1, int32_t i2, int32_t i3) {
  return arr_at4<double>(a, i0, i1, i2, i3);
}
inline int32_t& arr_int_at4(RtArray& a, int32_t i0, int32_t i1, int32_t i2, int32_t i3) {
  return arr_at4<int32_t>(a, i0, i1, i2, i3);
}
