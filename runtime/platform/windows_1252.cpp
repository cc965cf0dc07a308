// The one table of Windows-1252's bytes 0x80..0x9F, and UTF-8 decoded
// through it. The rest of the set is Latin-1 and needs no table.
#include "platform/windows_1252.h"

namespace {

// Code points of bytes 0x80..0x9F; 0 where the set has no character.
constexpr uint16_t HIGH_CONTROLS[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // € ‚ ƒ „ … † ‡
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // ˆ ‰ Š ‹ Œ Ž
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // ‘ ’ “ ” • – —
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // ˜ ™ š › œ ž Ÿ
};

// The least code point of a sequence with that many continuation bytes: a
// smaller one is an overlong form.
constexpr uint32_t LEAST_OF_LENGTH[4] = {0, 0x80, 0x800, 0x10000};

}  // namespace

int plat_cp1252_byte(uint32_t code_point) {
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) return static_cast<int>(code_point);
  if (code_point < 0x100) return -1;
  for (int i = 0; i < 32; ++i)
    if (HIGH_CONTROLS[i] == code_point) return 0x80 + i;
  return -1;
}

uint32_t plat_cp1252_code_point(uint8_t byte) {
  return byte >= 0x80 && byte < 0xA0 ? HIGH_CONTROLS[byte - 0x80] : byte;
}

std::string plat_utf8_to_cp1252(const char* text, size_t length) {
  const auto* b = reinterpret_cast<const unsigned char*>(text);
  auto continues = [&](size_t i) { return i < length && (b[i] & 0xC0) == 0x80; };
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    const unsigned char lead = b[i++];
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      continue;
    }
    // 0x80..0xBF continue a sequence and 0xF8 up begin none: no continuation is theirs.
    const int extra = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    uint32_t code_point = lead & (0x3F >> extra);
    int read = 0;
    for (; read < extra && continues(i); ++read) code_point = code_point << 6 | (b[i++] & 0x3F);
    if (extra == 0 || read < extra || code_point < LEAST_OF_LENGTH[extra]) {
      while (continues(i)) ++i;
      out += '?';
      continue;
    }
    const int byte = plat_cp1252_byte(code_point);
    out += byte < 0 ? '?' : static_cast<char>(byte);
  }
  return out;
}
