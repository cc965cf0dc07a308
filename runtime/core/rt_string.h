// RtString: the runtime's 8-bit text type. The buffer is always zero-terminated,
// may hold zero bytes (length counts them), and every string that owns no memory
// points at the one shared empty buffer. Growth is by the 16-byte capacity rule
// only; copies always allocate. Allocation failure throws std::bad_alloc and
// leaves the string unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

struct RtString {
  char* buf;
  uint32_t capacity;
  uint32_t length;
};

extern char g_shared_empty_buffer[1];

// Capacity for room of n characters: the smallest multiple of 16 above n + 1.
constexpr uint32_t str_capacity_for(uint32_t n) { return ((n + 1) & ~15u) + 16; }

// Construction
void str_init(RtString& s);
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
void str_release(RtString& s);

// Reservation and writing from outside
void str_reserve(RtString& s, uint32_t n, bool keep);
char* str_buffer_for_write(RtString& s, uint32_t n);
void str_recount_length(RtString& s);

// Length, comparison and editing
uint32_t str_c_length(const RtString& s);
int str_equals(const RtString& a, const RtString& b);
int str_equals_cstr(const RtString& s, const char* text);
void str_strip_trailing_controls(RtString& s);
void str_upper_in_place(RtString& s);
void str_lower_in_place(RtString& s);
void str_append(RtString& target, const RtString& source);
void str_append_cstr(RtString& target, const char* text);
void str_append_char(RtString& target, char c);
RtString str_concat(const RtString& a, const RtString& b);
RtString str_concat_cstr_str(const char* text, const RtString& s);
void* str_copy_bytes(void* destination, const void* source, uint32_t n);

// Numbers from texts
double str_text_to_double(const char* text);
int32_t str_text_to_int(const char* text);
int64_t str_parse_int64(const char* text);
int64_t str_parse_int64_str(const RtString& s);
char* str_int64_to_radix(int64_t value, char* out, int radix);

// Length of a text pointer up to its zero byte; a null pointer is empty.
uint32_t str_cstr_length(const char* text);
