// Windows-1252, the 8-bit characters of the runtime's text as a Western
// system's windows have them: what typed text becomes, and what the viewer's
// names and fonts show. Bytes below 0x80 and from 0xA0 up are the code points
// of their own number; 0x80..0x9F hold the euro sign, typographic quotes and
// dashes and a few letters (Š, Œ, Ž, š, œ, ž, Ÿ), and five of them (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) stand for no character. Safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The byte of a code point; -1 when the set has none (U+0080..U+009F among them).
int plat_cp1252_byte(uint32_t code_point);
// The code point of a byte; 0 for byte 0 and for the five that stand for none.
uint32_t plat_cp1252_code_point(uint8_t byte);
// UTF-8 text in Windows-1252 bytes: a character without a byte, and each
// sequence that is no character (a stray or missing continuation byte, an
// overlong form, a lead byte no UTF-8 has), as one '?'.
std::string plat_utf8_to_cp1252(const char* text, size_t length);
