// Byte search (Boyer-Moore-Horspool), the find and reverse-find families,
// character-set scans and replace-all. Relies only on the string type. Every
// search is bounded by the lengths it is given: texts may hold zero bytes.
#include <cstring>
#include <new>

#include "core/string_library.h"
#include "core/string_library_detail.h"

namespace {

// Searches only the tail that begins at start, then adds start back, so the answer counts from the
// beginning of the whole text: "bc" in "abcabc" from 2 is found at 2 in the tail "cabc" and
// reported as 4.
int32_t find_from(const char* text, uint32_t text_length, const char* pattern, uint32_t pattern_length, int32_t start) {
  if (start < 0) start = 0;
  // Must come before the subtraction below, which is unsigned and would wrap for a start beyond
  // the end.
  if (static_cast<uint32_t>(start) >= text_length) return -1;
  int32_t r = str_find_bytes(text + start, text_length - start, pattern, pattern_length);
  return r < 0 ? -1 : start + r;
}

int32_t find_reverse_from(const char* text, uint32_t text_length, const char* pattern, uint32_t pattern_length,
                          int32_t start) {
  if (pattern_length == 0 || pattern_length > text_length) return -1;
  // Signed and 64 bits wide, so that the loop can step below 0 and end there.
  int64_t last_fit = static_cast<int64_t>(text_length) - pattern_length;
  // With 10 bytes of text and a pattern of 3 the last fit is 7: a start of 9 or -1 begins at 7, a
  // start of 4 at 4.
  int64_t position = start < 0 ? last_fit : start < last_fit ? start : last_fit;
  for (; position >= 0; --position) {
    if (std::memcmp(text + position, pattern, pattern_length) == 0) return static_cast<int32_t>(position);
  }
  return -1;
}

// strchr also finds the set's own terminator, so c must not be zero; both scans below stop at the
// text's zero byte first.
bool in_set(char c, const char* set) { return set && std::strchr(set, c) != nullptr; }

}  // namespace

int32_t str_find_bytes(const char* text, uint32_t text_length, const char* pattern, uint32_t pattern_length) {
  const uint32_t n = pattern_length;
  if (n == 0 || !text || !pattern || text_length == 0 || text_length < n) return -1;
  if (text_length == n) return std::memcmp(text, pattern, n) == 0 ? 0 : -1;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
  uint32_t skip[256];
  for (uint32_t& entry : skip) entry = n;
  // The last pattern byte is left out: its distance would be 0 and the window would never move.
  // For "abca" the shifts are a 3, b 2, c 1, and 4 for other bytes.
  for (uint32_t i = 0; i + 1 < n; ++i) skip[p[i]] = n - 1 - i;
  const unsigned char last = p[n - 1];
  // A shift is at most n and the window still fits when it is applied, so w never passes
  // text_length and the subtraction cannot wrap.
  for (uint32_t w = 0; text_length - w >= n; w += skip[t[w + n - 1]]) {
    if (t[w + n - 1] != last) continue;
    // The last byte is known to match, so the comparison runs leftwards from the one before it.
    uint32_t k = n - 1;
    while (k > 0 && t[w + k - 1] == p[k - 1]) --k;
    if (k == 0) return static_cast<int32_t>(w);
  }
  return -1;
}

int32_t str_find(const char* text, const char* pattern, int32_t start) {
  return find_from(text, str_cstr_length(text), pattern, str_cstr_length(pattern), start);
}
// The pattern counts at its full length, so one with a zero byte inside cannot match a text that
// ends at its first zero.
int32_t str_find_cstr_str(const char* text, const RtString& pattern, int32_t start) {
  return find_from(text, str_cstr_length(text), pattern.buf, pattern.length, start);
}
int32_t str_find_str_cstr(const RtString& text, const char* pattern, int32_t start) {
  return find_from(text.buf, text.length, pattern, str_cstr_length(pattern), start);
}
int32_t str_find_str_str(const RtString& text, const RtString& pattern, int32_t start) {
  return find_from(text.buf, text.length, pattern.buf, pattern.length, start);
}

int32_t str_find_reverse(const char* text, const char* pattern, int32_t start) {
  return find_reverse_from(text, str_cstr_length(text), pattern, str_cstr_length(pattern), start);
}
int32_t str_find_reverse_cstr_str(const char* text, const RtString& pattern, int32_t start) {
  return find_reverse_from(text, str_cstr_length(text), pattern.buf, pattern.length, start);
}
int32_t str_find_reverse_str_cstr(const RtString& text, const char* pattern, int32_t start) {
  return find_reverse_from(text.buf, text.length, pattern, str_cstr_length(pattern), start);
}
int32_t str_find_reverse_str_str(const RtString& text, const RtString& pattern, int32_t start) {
  return find_reverse_from(text.buf, text.length, pattern.buf, pattern.length, start);
}

const char* str_find_first_of(const char* text, const char* set) {
  for (const char* c = text; c && *c; ++c) {
    if (in_set(*c, set)) return c;
  }
  return nullptr;
}

// With a null or empty set no character is excluded, so a non-empty text gives its first
// character.
const char* str_find_first_not_of(const char* text, const char* set) {
  for (const char* c = text; c && *c; ++c) {
    if (!in_set(*c, set)) return c;
  }
  return nullptr;
}

// Matches are searched left to right and the text after a replacement is
// searched again from right behind it, so replaced text is never searched.
// Equal lengths overwrite a copy in place; otherwise the result is sized by a
// counting pass and filled in one go.
RtString str_replace_all(const RtString& text, const RtString& pattern, const RtString& replacement) {
  const uint32_t from = pattern.length, to = replacement.length;
  // Answers an offset relative to p, not to the text's start, which is why the loops below add p
  // or advance it by m.
  auto next = [&](uint32_t p) {
    return p < text.length ? str_find_bytes(text.buf + p, text.length - p, pattern.buf, from) : -1;
  };
  RtString result;
  // An empty pattern with an empty replacement also lands here and gives a plain copy, since next
  // finds nothing.
  if (from == to) {
    str_copy(result, text);
    for (uint32_t p = 0;;) {
      int32_t m = next(p);
      if (m < 0) break;
      // Only the copy is written while next reads the original text, so the offsets agree in both.
      std::memcpy(result.buf + p + m, replacement.buf, to);
      p += m + to;
    }
    return result;
  }
  uint64_t total = text.length;
  for (uint32_t p = 0;;) {
    int32_t m = next(p);
    if (m < 0) break;
    // Matches do not overlap, so total never drops below zero. Replacing "X" by "yz" in "aXbX"
    // takes it from 4 to 5 to 6.
    total = total - from + to;
    p += m + from;
  }
  // Checked in 64 bits before the narrowing casts below, which would otherwise reserve too little
  // for the copying.
  if (total >= UINT32_MAX - 32) throw std::bad_alloc();
  str_init(result);
  str_reserve(result, static_cast<uint32_t>(total), false);
  char* out = result.buf;
  uint32_t p = 0;
  // Has to find the same matches as the counting pass, because the buffer was sized from that
  // count.
  for (int32_t m; (m = next(p)) >= 0; p += m + from) {
    std::memcpy(out, text.buf + p, m);
    std::memcpy(out + m, replacement.buf, to);
    out += m + to;
  }
  // Copies what follows the last match, or the whole text when there was none.
  std::memcpy(out, text.buf + p, text.length - p);
  result.length = static_cast<uint32_t>(total);
  if (result.capacity) result.buf[result.length] = 0;
  return result;
}

RtString str_replace_all_2(const RtString& text, const RtString& pattern, const RtString& replacement) {
  return str_replace_all(text, pattern, replacement);
}
