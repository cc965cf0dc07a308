// RtString construction, assignment, reservation, editing and the number/text
// conversions every other module relies on. Text-to-number follows the classic
// runtime rules (decimal only: no hex floats, no "inf" or "nan"), so it is done
// here rather than by glibc's strtod.
#include "core/rt_string.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <type_traits>

#include "platform/c_numbers.h"

char g_shared_empty_buffer[1] = {0};

namespace {

bool is_shared(const char* p) { return p == g_shared_empty_buffer; }

bool is_blank(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Blocks of 16 to 64 bytes, the capacity of most texts, are kept per thread
// for reuse: a malloc and free pair costs as much as formatting a number. The
// cache holds plain malloc blocks, so realloc and free take them as they are.
constexpr uint32_t CACHED_CLASSES = 4;   // capacities 16, 32, 48 and 64
constexpr int CACHED_PER_CLASS = 32;

// Trivially destructible, so it stays usable for the whole life of its thread:
// exit handlers and other thread-local destructors still make and free strings
// after the cache is drained, and then go straight to the allocator.
struct BlockCache {
  void* blocks[CACHED_CLASSES][CACHED_PER_CLASS];
  int counts[CACHED_CLASSES];
  bool drain_armed;
  bool closed;
};
thread_local BlockCache t_block_cache{};

struct BlockCacheDrain {
  ~BlockCacheDrain() {
    BlockCache& cache = t_block_cache;
    for (uint32_t c = 0; c < CACHED_CLASSES; ++c) {
      for (int i = 0; i < cache.counts[c]; ++i) std::free(cache.blocks[c][i]);
      cache.counts[c] = 0;
    }
    cache.closed = true;
  }
};

// Registers the drain with the thread's end when the cache first keeps a block.
// Thread-local objects made before that are destroyed after it: their strings
// go to the allocator.
void arm_block_cache_drain() { thread_local BlockCacheDrain drain; }

// The cache class of a capacity, or CACHED_CLASSES when it has none.
inline uint32_t cache_class(size_t capacity) {
  return capacity % 16 == 0 && capacity != 0 && capacity <= 16 * CACHED_CLASSES
             ? static_cast<uint32_t>(capacity / 16 - 1)
             : CACHED_CLASSES;
}

char* new_block(size_t capacity) {
  uint32_t c = cache_class(capacity);
  BlockCache& cache = t_block_cache;
  if (c < CACHED_CLASSES && cache.counts[c] > 0) return static_cast<char*>(cache.blocks[c][--cache.counts[c]]);
  void* block = std::malloc(capacity);
  if (!block) throw std::bad_alloc();
  return static_cast<char*>(block);
}

// The capacity rule for room of n characters, refusing an n whose capacity
// would not fit in 32 bits.
uint32_t checked_capacity(uint64_t n) {
  if (n >= UINT32_MAX - 16) throw std::bad_alloc();
  return str_capacity_for(static_cast<uint32_t>(n));
}

// Gives s, which owns nothing, a fresh block of the given capacity.
void start_block(RtString& s, uint32_t capacity) {
  s.buf = new_block(capacity);
  s.capacity = capacity;
  s.length = 0;
}

// Growth that keeps a non-empty text lets the block grow where it lies; a
// refused realloc leaves the old block, and so the string, as it was.
void grow_kept(RtString& s, uint32_t capacity) {
  char* block = static_cast<char*>(std::realloc(s.buf, capacity));
  if (!block) throw std::bad_alloc();
  block[s.length] = 0;
  s.buf = block;
  s.capacity = capacity;
}

// Decimal digits come in pairs from one table; the divisions are by
// constants, so they become multiplications.
struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text{} {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs kDigitPairs;

inline void put_pair(char* out, uint32_t v) { std::memcpy(out, kDigitPairs.text + 2 * v, 2); }

// Exactly four (eight) digits of v, leading zeros included.
inline void put_four(char* out, uint32_t v) {
  put_pair(out, v / 100);
  put_pair(out + 2, v % 100);
}

inline void put_eight(char* out, uint32_t v) {
  put_four(out, v / 10000);
  put_four(out + 4, v % 10000);
}

// The digits of v without leading zeros (0 as "0"), no zero byte; each
// returns the end of the text.
inline char* put_below_10000(char* out, uint32_t v) {
  if (v < 100) {
    if (v < 10) {
      *out = static_cast<char>('0' + v);
      return out + 1;
    }
    put_pair(out, v);
    return out + 2;
  }
  if (v < 1000) {
    *out = static_cast<char>('0' + v / 100);
    put_pair(out + 1, v % 100);
    return out + 3;
  }
  put_four(out, v);
  return out + 4;
}

inline char* put_decimal(char* out, uint32_t v) {
  if (v >= 100000000) {
    out = put_below_10000(out, v / 100000000);
    put_eight(out, v % 100000000);
    return out + 8;
  }
  if (v >= 10000) {
    out = put_below_10000(out, v / 10000);
    put_four(out, v % 10000);
    return out + 4;
  }
  return put_below_10000(out, v);
}

char* put_decimal(char* out, uint64_t v) {
  if (v <= UINT32_MAX) return put_decimal(out, static_cast<uint32_t>(v));
  out = put_decimal(out, v / 100000000);
  put_eight(out, static_cast<uint32_t>(v % 100000000));
  return out + 8;
}

// The decimal text of a signed value ("-" and the magnitude, the most negative
// value included) and a zero byte; returns the end of the text.
template <class Signed>
char* put_signed_decimal(char* out, Signed value) {
  using Unsigned = std::make_unsigned_t<Signed>;
  Unsigned magnitude = static_cast<Unsigned>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0 - magnitude;
  }
  char* end = put_decimal(out, magnitude);
  *end = 0;
  return end;
}

}  // namespace

void str_free_block(char* block, uint32_t capacity) {
  uint32_t c = cache_class(capacity);
  BlockCache& cache = t_block_cache;
  if (c < CACHED_CLASSES && !cache.closed && cache.counts[c] < CACHED_PER_CLASS) {
    if (!cache.drain_armed) {
      cache.drain_armed = true;
      arm_block_cache_drain();
    }
    cache.blocks[c][cache.counts[c]++] = block;
    return;
  }
  std::free(block);
}

void* str_copy_bytes(void* destination, const void* source, uint32_t n) {
  if (n) std::memcpy(destination, source, n);
  return destination;
}

void str_reserve_grow(RtString& s, uint32_t n, bool keep) {
  const uint32_t c = checked_capacity(n);
  if (keep && s.length) {
    grow_kept(s, c);
    return;
  }
  char* block = new_block(c);
  block[0] = 0;
  if (!is_shared(s.buf)) str_free_block(s.buf, s.capacity);
  s.buf = block;
  s.capacity = c;
}

static void set_bytes(RtString& s, const char* bytes, uint32_t n) {
  if (n == 0) {
    str_init(s);
    return;
  }
  start_block(s, checked_capacity(n));
  std::memcpy(s.buf, bytes, n);
  s.buf[n] = 0;
  s.length = n;
}

void str_copy(RtString& s, const RtString& source) { set_bytes(s, source.buf, source.length); }

void str_from_cstr(RtString& s, const char* text) { set_bytes(s, text, str_cstr_length(text)); }

void str_recount_length(RtString& s) {
  if (is_shared(s.buf) || s.capacity == 0) {
    s.length = 0;
    return;
  }
  const void* zero = std::memchr(s.buf, 0, s.capacity);
  if (zero) {
    s.length = static_cast<uint32_t>(static_cast<const char*>(zero) - s.buf);
  } else {
    s.buf[s.capacity - 1] = 0;
    s.length = s.capacity - 1;
  }
}

void str_from_int(RtString& s, int32_t value) {
  start_block(s, str_capacity_for(15));
  s.length = static_cast<uint32_t>(put_signed_decimal(s.buf, value) - s.buf);
}

char* str_int64_to_radix(int64_t value, char* out, int radix) {
  if (radix < 2 || radix > 36) radix = 10;
  if (radix == 10) {
    put_signed_decimal(out, value);
    return out;
  }
  char digits[65];
  int count = 0;
  uint64_t magnitude = static_cast<uint64_t>(value);
  do {
    unsigned d = static_cast<unsigned>(magnitude % static_cast<unsigned>(radix));
    digits[count++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    magnitude /= static_cast<unsigned>(radix);
  } while (magnitude);
  char* p = out;
  while (count) *p++ = digits[--count];
  *p = 0;
  return out;
}

void str_from_int64(RtString& s, int64_t value) {
  start_block(s, str_capacity_for(63));
  s.length = static_cast<uint32_t>(put_signed_decimal(s.buf, value) - s.buf);
}

void str_from_double(RtString& s, double value) {
  start_block(s, str_capacity_for(63));
  // Formats as "%.10g" does, without the locale and varargs cost.
  char* end = std::to_chars(s.buf, s.buf + s.capacity - 1, value, std::chars_format::general, 10).ptr;
  // A whole number keeps no point: "5." becomes "5", ".0" becomes "0".
  if (end - s.buf == 2 && s.buf[0] == '.' && s.buf[1] == '0') {
    s.buf[0] = '0';
    --end;
  } else if (end > s.buf && end[-1] == '.') {
    --end;
  }
  *end = 0;
  s.length = static_cast<uint32_t>(end - s.buf);
}

void str_from_float(RtString& s, float value) { str_from_double(s, static_cast<double>(value)); }

void str_assign_wide(RtString& target, const wchar_t* text) {
  size_t wide_length = text ? std::wcslen(text) : 0;
  if (wide_length + 1 > UINT32_MAX - 32) throw std::bad_alloc();
  const uint32_t n = static_cast<uint32_t>(wide_length);
  str_reserve(target, n + 1, false);
  // Each character becomes the byte of its own code, as str_to_wide widens a
  // byte, so that a text survives the round trip; the C library's "C" locale
  // would refuse every character above 0x7F instead. A character that no
  // byte holds becomes '?'.
  for (uint32_t i = 0; i < n; ++i) {
    const auto code = static_cast<std::make_unsigned_t<wchar_t>>(text[i]);
    target.buf[i] = code <= 0xFF ? static_cast<char>(code) : '?';
  }
  target.buf[n] = 0;
  target.length = n;
}

void str_from_wide(RtString& s, const wchar_t* text) {
  str_init(s);
  str_assign_wide(s, text);
}

RtString str_hex_of_int(int32_t value) {
  RtString s;
  str_init(s);
  str_reserve(s, 16, false);
  std::snprintf(s.buf, s.capacity, "%x", static_cast<unsigned>(value));
  str_recount_length(s);
  return s;
}

void str_assign(RtString& target, const RtString& source) {
  if (target.buf == source.buf) return;
  if (source.length == 0) {
    if (!is_shared(target.buf)) target.buf[0] = 0;
    target.length = 0;
    return;
  }
  str_reserve(target, source.length, false);
  std::memcpy(target.buf, source.buf, source.length + 1);
  target.length = source.length;
}

void str_assign_cstr(RtString& target, const char* text) {
  RtString fresh;
  str_from_cstr(fresh, text);
  RtString old = target;
  target = fresh;
  str_release(old);
}

void str_assign_cstr_exact(RtString& target, const char* text) {
  uint32_t n = str_cstr_length(text);
  char* block = nullptr;
  if (n > 0) {
    block = new_block(static_cast<size_t>(n) + 1);
    std::memcpy(block, text, n);
    block[n] = 0;
  }
  str_release(target);
  if (block) {
    target.buf = block;
    target.capacity = n + 1;
    target.length = n;
  }
}

char* str_buffer_for_write(RtString& s, uint32_t n) {
  str_reserve(s, n, true);
  return s.buf;
}

uint32_t str_c_length(const RtString& s) { return static_cast<uint32_t>(std::strlen(s.buf)); }

int str_equals_cstr(const RtString& s, const char* text) {
  uint32_t n = str_cstr_length(text);
  return s.length == n && (n == 0 || std::memcmp(s.buf, text, n) == 0);
}

void str_strip_trailing_controls(RtString& s) {
  while (s.length > 0 && static_cast<unsigned char>(s.buf[s.length - 1]) <= 31) {
    s.buf[--s.length] = 0;
  }
}

void str_upper_in_place(RtString& s) {
  for (uint32_t i = 0; i < s.length; ++i) s.buf[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s.buf[i])));
}

void str_lower_in_place(RtString& s) {
  for (uint32_t i = 0; i < s.length; ++i) s.buf[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s.buf[i])));
}

void str_reserve_behind_grow(RtString& target, uint32_t n) {
  const uint64_t needed = static_cast<uint64_t>(target.length) + n;
  if (needed >= UINT32_MAX - 16) throw std::bad_alloc();
  // A text that grows goes straight to realloc.
  if (target.length) {
    grow_kept(target, str_capacity_for(static_cast<uint32_t>(needed)));
  } else {
    str_reserve_grow(target, static_cast<uint32_t>(needed), true);
  }
}

RtString str_join_bytes(const char* a, uint32_t n, const char* b, uint32_t m) {
  RtString r;
  const uint64_t total = static_cast<uint64_t>(n) + m;
  if (total == 0) {
    str_init(r);
    return r;
  }
  if (total >= UINT32_MAX - 16) throw std::bad_alloc();
  uint32_t capacity = n ? str_capacity_for(n) : 0;
  if (capacity <= total) capacity = str_capacity_for(static_cast<uint32_t>(total));
  start_block(r, capacity);
  str_copy_bytes(r.buf, a, n);
  str_copy_bytes(r.buf + n, b, m);
  r.buf[total] = 0;
  r.length = static_cast<uint32_t>(total);
  return r;
}

RtString str_concat(const RtString& a, const RtString& b) { return str_join_bytes(a.buf, a.length, b.buf, b.length); }

RtString str_concat_cstr_str(const char* text, const RtString& s) {
  return str_join_bytes(text, str_cstr_length(text), s.buf, s.length);
}

double str_text_to_double(const char* text) {
  if (!text) return 0.0;
  const char* p = text;
  while (is_blank(static_cast<unsigned char>(*p))) ++p;
  // Take the longest decimal number at the start, then let strtod (of the C locale) convert that
  // copy alone, so nothing beyond plain decimal notation is ever accepted.
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  const char* digits = p;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  bool any = p > digits;
  if (*p == '.') {
    ++p;
    const char* fraction = p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    any = any || p > fraction;
  }
  if (!any) return 0.0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (std::isdigit(static_cast<unsigned char>(*q))) {
      while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
      p = q;
    }
  }
  size_t n = static_cast<size_t>(p - start);
  char small[128];
  char* copy = n < sizeof small ? small : static_cast<char*>(std::malloc(n + 1));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, start, n);
  copy[n] = 0;
  double value = plat_c_strtod(copy);
  if (copy != small) std::free(copy);
  return value;
}

int32_t str_text_to_int(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (is_blank(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    value = value * 10 + (*p++ - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) return static_cast<int32_t>(-value);
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

int64_t str_parse_int64(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (is_blank(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<uint64_t>(*p++ - '0');
  if (negative) value = 0 - value;
  return static_cast<int64_t>(value);
}

int64_t str_parse_int64_str(const RtString& s) { return str_parse_int64(s.buf); }
