// Hexadecimal and URL encodings, the UTF-8 to 8-bit conversion and splitting a
// text into a string array. Relies on the string type and the array commands
// (push, dimension size). Decoders look ahead only within the string's length,
// so a "%" or a lead byte at the end never reads past the text.
#include <cstring>
#include <new>
#include <string>

#include "core/array_commands.h"
#include "core/string_library.h"
#include "core/string_library_detail.h"

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_alnum_ascii(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void append_escape(std::string& out, unsigned value) {
  static const char digits[] = "0123456789abcdef";
  out += '%';
  out += digits[(value >> 4) & 15];
  out += digits[value & 15];
}

RtString from_std(const std::string& bytes) { return strlib::from_bytes(bytes.data(), bytes.size()); }

}  // namespace

RtString str_hex_of_bytes(const void* bytes, int32_t count, bool upper) {
  RtString s;
  str_init(s);
  if (count <= 0 || !bytes) return s;
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const uint64_t n = 2 * static_cast<uint64_t>(count);
  str_reserve(s, static_cast<uint32_t>(n), false);
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  for (int32_t i = 0; i < count; ++i) {
    s.buf[2 * i] = digits[in[i] >> 4];
    s.buf[2 * i + 1] = digits[in[i] & 15];
  }
  s.buf[n] = 0;
  s.length = static_cast<uint32_t>(n);
  return s;
}

RtString str_url_encode(const RtString& s) {
  std::string out;
  out.reserve(s.length);
  for (uint32_t i = 0; i < s.length; ++i) {
    const unsigned char c = static_cast<unsigned char>(s.buf[i]);
    if (is_alnum_ascii(c)) {
      out += static_cast<char>(c);
    } else if (c >= 0x80) {
      // The byte read as a Latin-1 character, in its two-byte UTF-8 form.
      append_escape(out, c < 0xc0 ? 0xc2 : 0xc3);
      append_escape(out, (c & 0x3f) + 0x80);
    } else {
      append_escape(out, c);
    }
  }
  return from_std(out);
}

RtString str_url_decode(const RtString& s) {
  std::string out;
  const uint32_t n = s.length;
  for (uint32_t k = 0; k < n;) {
    const char c = s.buf[k];
    if (c != '%') {
      out += c == '+' ? ' ' : c;
      k += 1;
    } else if (k + 1 < n && is_hex_digit(s.buf[k + 1]) && k + 2 < n && is_hex_digit(s.buf[k + 2])) {
      out += static_cast<char>(str_hex_pair_value(s.buf[k + 1], s.buf[k + 2]));
      k += 3;
    } else {
      // A bad escape drops the "%" and the byte after it.
      k += 2;
    }
  }
  RtString result = from_std(out);
  str_utf8_to_8bit(result);
  return result;
}

// The output never outgrows the input, so the conversion runs in place.
void str_utf8_to_8bit(RtString& s) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(s.buf);
  const uint32_t n = s.length;
  uint32_t out = 0;
  for (uint32_t i = 0; i < n;) {
    const unsigned char b = in[i];
    if (b < 0x80) {
      s.buf[out++] = static_cast<char>(b);
      i += 1;
    } else if ((b & 0xe0) == 0xc0) {
      if (i + 1 >= n) break;
      s.buf[out++] = static_cast<char>((b << 6) | (in[i + 1] & 0x3f));
      i += 2;
    } else if ((b & 0xf0) == 0xe0 && i + 2 < n) {
      s.buf[out++] = static_cast<char>((in[i + 1] << 6) | (in[i + 2] & 0x3f));
      i += 3;
    } else if ((b & 0xf8) == 0xf0 && i + 3 < n) {
      s.buf[out++] = static_cast<char>(((in[i + 2] << 6) | (in[i + 3] & 0x3f)) + 0xb0);
      i += 4;
    } else {
      i += 1;
    }
  }
  s.length = out;
  if (s.capacity) s.buf[out] = 0;
}

int32_t str_split(const RtString& text, RtArray& items, const RtString& delimiters, bool drop_empty) {
  // Both may be elements of the array that is about to be emptied and refilled.
  RtString source, set;
  str_copy(source, text);
  str_copy(set, delimiters);
  arr_resize_keep_string(items, 0, 0, 0, 0);
  const char* t = source.buf;
  const void* zero = std::memchr(t, 0, source.length);
  const uint32_t end = zero ? static_cast<uint32_t>(static_cast<const char*>(zero) - t) : source.length;
  const size_t set_length = std::strlen(set.buf);
  auto is_delimiter = [&](char c) { return set_length && std::memchr(set.buf, c, set_length); };
  auto push = [&](uint32_t from, uint32_t to) {
    RtString item = strlib::from_bytes(t + from, to - from);
    arr_string_push(items, item);
    str_release(item);
  };
  for (uint32_t p = 0; p < end;) {
    if (drop_empty) {
      while (p < end && is_delimiter(t[p])) ++p;
    }
    uint32_t q = p;
    while (q < end && !is_delimiter(t[q])) ++q;
    if (q == end) {
      if (q > p) push(p, q);
      break;
    }
    if (q > p || !drop_empty) push(p, q);
    p = q + 1;
  }
  str_release(source);
  str_release(set);
  return arr_dimension_size(items, 0);
}
