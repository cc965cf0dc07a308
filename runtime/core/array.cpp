// RtArray dimensioning, copying, release, the bounds report and the failure
// path of element access. Relies on the runtime error word (fatal errors end
// the program through program end), the integer formatting of the string
// library and standard error for the report. Blocks come from rt_alloc,
// so that a refused allocation is raised as error 7 instead of throwing.
#include "core/rt_array.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/rt_alloc.h"
#include "core/rt_error.h"
#include "core/string_library.h"

namespace {

enum class Kind { Int, Double, String, Byte };

size_t element_size(Kind kind) {
  switch (kind) {
    case Kind::Int: return sizeof(int32_t);
    case Kind::Double: return sizeof(double);
    case Kind::String: return sizeof(RtString);
    case Kind::Byte: return sizeof(uint8_t);
  }
  return 1;
}

void release_block(RtArray& a, Kind kind) {
  if (kind == Kind::String && a.data) {
    RtString* elements = static_cast<RtString*>(a.data);
    for (int32_t i = a.allocated; i-- > 0;) str_release(elements[i]);
  }
  rt_free(a.data);
  a = RtArray{};
}

// Elements a block holds for a count; -1 when that many cannot be held.
int64_t block_count_for(Kind kind, bool exact, int64_t n) {
  int64_t result;
  if (exact) {
    result = n;
  } else if (kind == Kind::Int || kind == Kind::Double) {
    result = (n & ~int64_t{7}) + 8;
  } else {
    result = n == 0 ? 0 : (n & ~int64_t{63}) + 64;
  }
  return result > INT32_MAX ? -1 : result;
}

// Allocates a cleared block of `elements` (a block of no elements still gets a
// real allocation, so that "no block" stays the null pointer).
void* new_block(Kind kind, int64_t elements) {
  size_t size = element_size(kind);
  size_t bytes = static_cast<size_t>(std::max<int64_t>(elements, 1)) * size;
  void* block = rt_alloc(bytes);
  if (!block) return nullptr;
  if (kind != Kind::String) return std::memset(block, 0, bytes);
  RtString* strings = static_cast<RtString*>(block);
  std::for_each(strings, strings + elements, [](RtString& s) { str_init(s); });
  return strings;
}

void clear_elements(RtArray& a, Kind kind, int32_t n) {
  if (kind != Kind::String) {
    std::memset(a.data, 0, static_cast<size_t>(n) * element_size(kind));
    return;
  }
  RtString* elements = static_cast<RtString*>(a.data);
  for (int32_t i = 0; i < n; ++i) {
    // An emptied string keeps its buffer for the next text.
    if (elements[i].capacity) elements[i].buf[0] = 0;
    elements[i].length = 0;
  }
}

// Out of memory while dimensioning is fatal; should program end return, the
// array is left empty rather than with a block shorter than its sizes.
void fail_out_of_memory(RtArray& a, Kind kind) {
  release_block(a, kind);
  rt_raise_fatal(ERR_OUT_OF_MEMORY);
}

void dimension(RtArray& a, Kind kind, bool exact, int32_t d0, int32_t d1, int32_t d2, int32_t d3) {
  bool first_empty = d0 <= 0;
  if (first_empty) d0 = 0;
  int64_t n = d0;
  for (int32_t d : {d1, d2, d3}) {
    n *= std::max(1, d);
    if (n > INT32_MAX) return fail_out_of_memory(a, kind);
  }
  if (a.allocated < n || first_empty) {
    int64_t elements = block_count_for(kind, exact, n);
    if (elements < 0) return fail_out_of_memory(a, kind);
    release_block(a, kind);
    if (elements > 0 || exact) {
      a.data = new_block(kind, elements);
      if (!a.data) return fail_out_of_memory(a, kind);
    }
    a.allocated = static_cast<int32_t>(elements);
  } else {
    clear_elements(a, kind, static_cast<int32_t>(n));
  }
  a.dim0 = d0;
  a.dim1 = d1;
  a.dim2 = d2;
  a.dim3 = d3;
  // Strides are products of the sizes as stored; with a negative size they are
  // never used (every index of that dimension fails), so they may wrap.
  int64_t s1 = d0, s2 = s1 * d1, s3 = s2 * d2;
  a.stride1 = static_cast<int32_t>(s1);
  a.stride2 = static_cast<int32_t>(s2);
  a.stride3 = static_cast<int32_t>(s3);
  a.count = static_cast<int32_t>(n);
  a.ndims = d3 ? 4 : d2 ? 3 : d1 ? 2 : d0 > 0 ? 1 : 0;
}

template <class T>
void copy_array(RtArray& target, const RtArray& source, Kind kind) {
  if (&target == &source) return;
  dimension(target, kind, false, source.dim0, source.dim1, source.dim2, source.dim3);
  if (target.data && source.count > 0) {
    std::memcpy(target.data, source.data, static_cast<size_t>(source.count) * sizeof(T));
  }
}

void append_bracketed(RtString& line, int32_t value) {
  RtString field = str_format_int(4, 0, value);
  str_append_char(line, '[');
  str_append(line, field);
  str_append_char(line, ']');
  str_release(field);
}

void report_line(const char* label, const RtArray& a, const int32_t (&values)[4]) {
  RtString line;
  str_from_cstr(line, label);
  const int32_t sizes[4] = {a.dim0, a.dim1, a.dim2, a.dim3};
  append_bracketed(line, values[0]);
  for (int k = 1; k < 4 && sizes[k] > 0; ++k) append_bracketed(line, values[k]);
  str_append_char(line, '\n');
  rt_debug_output(line);
  rt_print_stderr(line);
  str_release(line);
}

void release_dummy_string();

RtString& dummy_string() {
  static RtString dummy = [] {
    std::atexit(release_dummy_string);
    RtString s;
    str_init(s);
    return s;
  }();
  return dummy;
}

void release_dummy_string() { str_release(dummy_string()); }

template <class T>
T& dummy_element() {
  static T dummy{};
  return dummy;
}

template <>
RtString& dummy_element<RtString>() {
  return dummy_string();
}

}  // namespace

void arr_dim_int(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3) { dimension(a, Kind::Int, false, d0, d1, d2, d3); }
void arr_dim_double(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3) { dimension(a, Kind::Double, false, d0, d1, d2, d3); }
void arr_dim_int_exact(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3) { dimension(a, Kind::Int, true, d0, d1, d2, d3); }
void arr_dim_double_exact(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3) { dimension(a, Kind::Double, true, d0, d1, d2, d3); }
void arr_dim_string(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3) { dimension(a, Kind::String, false, d0, d1, d2, d3); }
void arr_dim_byte(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3) { dimension(a, Kind::Byte, false, d0, d1, d2, d3); }

void arr_copy_int(RtArray& target, const RtArray& source) { copy_array<int32_t>(target, source, Kind::Int); }
void arr_copy_double(RtArray& target, const RtArray& source) { copy_array<double>(target, source, Kind::Double); }

void arr_release(RtArray& a) { release_block(a, Kind::Double); }
void arr_release_string(RtArray& a) { release_block(a, Kind::String); }

void arr_bounds_report(const RtArray& a, int32_t i0, int32_t i1, int32_t i2, int32_t i3) {
  report_line("bounds: ", a, {a.dim0, a.dim1, a.dim2, a.dim3});
  report_line("access: ", a, {i0, i1, i2, i3});
}

template <class T>
T& arr_fail(const RtArray& a, int32_t i0, int32_t i1, int32_t i2, int32_t i3, int indices) {
  if (indices == 4) {
    arr_bounds_report(a, i0, i1, 0, 0);
    arr_bounds_report(a, i0, i1, i2, 0);
  }
  arr_bounds_report(a, i0, i1, i2, i3);
  rt_raise_fatal(ERR_OUT_OF_BOUNDS);
  return dummy_element<T>();
}

template int32_t& arr_fail<int32_t>(const RtArray&, int32_t, int32_t, int32_t, int32_t, int);
template double& arr_fail<double>(const RtArray&, int32_t, int32_t, int32_t, int32_t, int);
template RtString& arr_fail<RtString>(const RtArray&, int32_t, int32_t, int32_t, int32_t, int);
template uint8_t& arr_fail<uint8_t>(const RtArray&, int32_t, int32_t, int32_t, int32_t, int);
