// RtString: the runtime's 8-bit text type. The buffer is always zero-terminated,
// may hold zero bytes (length counts them), and every string that owns no memory
// points at the one shared empty buffer. Growth is by the 16-byte capacity rule
// only; copies always allocate. Buffers come from the C heap (malloc, realloc,
// free; small ones cached per thread), so that growth can extend a block where
// it lies, and not through rt_alloc: strings stay usable while rt_alloc
// refuses. Allocation failure throws std::bad_alloc and leaves the string
// unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

struct RtString {
  char* buf;
  uint32_t capacity;
  uint32_t length;
};

extern char g_shared_empty_buffer[1];

// Capacity for room of n characters: the smallest multiple of 16 above n + 1.
constexpr uint32_t str_capacity_for(uint32_t n) { return ((n + 1) & ~15u) + 16; }

// Length of a text pointer up to its zero byte; a null pointer is empty.
inline uint32_t str_cstr_length(const char* text) { return text ? static_cast<uint32_t>(std::strlen(text)) : 0; }

// Construction
inline void str_init(RtString& s) {
  s.buf = g_shared_empty_buffer;
  s.capacity = 0;
  s.length = 0;
}
void str_copy(RtString& s, const RtString& source);
void str_from_cstr(RtString& s, const char* text);
void str_from_int(RtString& s, int32_t value);
void str_from_int64(RtString& s, int64_t value);
void str_from_double(RtString& s, double value);
void str_from_float(RtString& s, float value);
void str_from_wide(RtString& s, const wchar_t* text);
RtString str_hex_of_int(int32_t value);

// Assignment and release
void str_assign(RtString& target, const RtString& source);
void str_assign_cstr(RtString& target, const char* text);
void str_assign_cstr_exact(RtString& target, const char* text);
void str_assign_wide(RtString& target, const wchar_t* text);
// Gives back a block of the heap that held a string of that capacity.
void str_free_block(char* block, uint32_t capacity);
inline void str_release(RtString& s) {
  if (s.buf != g_shared_empty_buffer) str_free_block(s.buf, s.capacity);
  str_init(s);
}

// Reservation and writing from outside
// The growing half of str_reserve, for a string whose capacity is n or less.
void str_reserve_grow(RtString& s, uint32_t n, bool keep);
inline void str_reserve(RtString& s, uint32_t n, bool keep) {
  if (n != 0 && s.capacity <= n) str_reserve_grow(s, n, keep);
}
char* str_buffer_for_write(RtString& s, uint32_t n);
void str_recount_length(RtString& s);

// Length, comparison and editing
uint32_t str_c_length(const RtString& s);
inline int str_equals(const RtString& a, const RtString& b) {
  return a.length == b.length && std::memcmp(a.buf, b.buf, a.length) == 0;
}
int str_equals_cstr(const RtString& s, const char* text);
void str_strip_trailing_controls(RtString& s);
void str_upper_in_place(RtString& s);
void str_lower_in_place(RtString& s);

// The appends are inline: their common case, the text fitting the present
// block, is a check and a copy. A block that must grow goes to
// str_reserve_behind_grow, which reserves for length + n with the text kept
// (std::bad_alloc when that count does not fit 32 bits).
void str_reserve_behind_grow(RtString& target, uint32_t n);
inline void str_reserve_behind(RtString& target, uint32_t n) {
  if (static_cast<uint64_t>(target.length) + n >= target.capacity) str_reserve_behind_grow(target, n);
}
inline void str_put_behind(RtString& target, const char* bytes, uint32_t n) {
  std::memcpy(target.buf + target.length, bytes, n);
  target.length += n;
  target.buf[target.length] = 0;
}

inline void str_append(RtString& target, const RtString& source) {
  const uint32_t n = source.length;
  if (n == 0) return;
  str_reserve_behind(target, n);
  // The source's buffer is read only now: appending a string to itself must
  // copy from wherever the reservation left the text.
  str_put_behind(target, source.buf, n);
}

inline void str_append_cstr(RtString& target, const char* text) {
  const uint32_t n = str_cstr_length(text);
  if (n == 0) return;
  str_reserve_behind(target, n);
  str_put_behind(target, text, n);
}

inline void str_append_char(RtString& target, char c) {
  str_reserve_behind(target, 1);
  str_put_behind(target, &c, 1);
}

RtString str_concat(const RtString& a, const RtString& b);
RtString str_concat_cstr_str(const char* text, const RtString& s);
// New string: n bytes of a, then m bytes of b, in the capacity that a copy of a
// followed by an append of b would end with (one allocation instead of two).
RtString str_join_bytes(const char* a, uint32_t n, const char* b, uint32_t m);
void* str_copy_bytes(void* destination, const void* source, uint32_t n);

// Numbers from texts
double str_text_to_double(const char* text);
int32_t str_text_to_int(const char* text);
int64_t str_parse_int64(const char* text);
int64_t str_parse_int64_str(const RtString& s);
char* str_int64_to_radix(int64_t value, char* out, int radix);
