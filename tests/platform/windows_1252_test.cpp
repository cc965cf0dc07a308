// Windows-1252 against the C library's own converter (iconv) for every byte
// and every code point below U+30000, and UTF-8 text in its bytes: a character
// without one and each sequence that is none as '?'.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows_1252.h"

namespace {

using namespace std::string_view_literals;

// One of the C library's converters; convert gives false where it refuses the input.
class Converter {
 public:
  Converter(const char* to, const char* from) : descriptor_(iconv_open(to, from)) {}
  ~Converter() {
    if (ready()) iconv_close(descriptor_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ready() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }
  bool convert(const void* bytes, size_t length, std::string& out) {
    iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
    char buffer[16];
    char* from = const_cast<char*>(static_cast<const char*>(bytes));
    char* to = buffer;
    size_t left = length, room = sizeof buffer;
    if (iconv(descriptor_, &from, &left, &to, &room) == static_cast<size_t>(-1)) return false;
    out.assign(buffer, static_cast<size_t>(to - buffer));
    return true;
  }

 private:
  iconv_t descriptor_;
};

TEST(Windows1252, EveryByteAndCodePointAsTheCLibraryConvertsThem) {
  Converter to_code_points("UTF-32LE", "CP1252"), to_bytes("CP1252", "UTF-32LE");
  ASSERT_TRUE(to_code_points.ready() && to_bytes.ready()) << "the C library has no Windows-1252 converter";
  for (int byte = 0; byte < 256; ++byte) {
    const char b = static_cast<char>(byte);
    std::string out;
    uint32_t want = 0;
    if (to_code_points.convert(&b, 1, out)) std::memcpy(&want, out.data(), sizeof want);
    EXPECT_EQ(plat_cp1252_code_point(static_cast<uint8_t>(byte)), want) << "byte " << byte;
  }
  std::vector<std::string> differing;
  for (uint32_t code_point = 0; code_point < 0x30000; ++code_point) {
    if (code_point >= 0xD800 && code_point < 0xE000) continue;  // surrogates are no characters
    std::string out;
    const int want = to_bytes.convert(&code_point, sizeof code_point, out) ? static_cast<uint8_t>(out[0]) : -1;
    const int got = plat_cp1252_byte(code_point);
    if (got != want && differing.size() < 10)
      differing.push_back("U+" + std::to_string(code_point) + ": " + std::to_string(got) + " for " +
                          std::to_string(want));
  }
  EXPECT_EQ(differing, std::vector<std::string>{}) << "code points (decimal) whose byte differs";
}

TEST(Windows1252, Utf8BecomesItsBytesAndWhatHasNoneAQuestionMark) {
  const struct {
    std::string_view text, bytes;
  } cases[] = {
      {"Gr\xC3\xBC\xC3\x9F" "e f\xC3\xBCr 5 \xE2\x82\xAC", "Gr\xFC\xDF" "e f\xFCr 5 \x80"},
      {"\xC5\x93uvre \xE2\x80\x9Eja\xE2\x80\x9C \xE2\x80\x94 \xC5\xB8", "\x9Cuvre \x84ja\x93 \x97 \x9F"},
      // No byte for U+0100, U+65E5, U+1F600 and U+0081.
      {"\xC4\x80 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xC2\x81", "? ? ? ?"},
      // Stray continuation bytes, '/' in overlong forms, sequences cut short.
      {"\x80\xBF" "a\xC3\xA9\x80", "?a\xE9?"},
      {"\xC0\xAF \xE0\x80\xAF \xF0\x80\x80\xAF", "? ? ?"},
      {"\xE2\x82x \xE2\xC3\xA9 end\xC3", "?x ?\xE9 end?"},
      // A lead byte of no UTF-8, a surrogate, a code point beyond U+10FFFF.
      {"\xF8\x88\x80\x80\x80 \xFF \xED\xA0\x80 \xF4\x90\x80\x80", "? ? ? ?"},
      {"a\0b"sv, "a\0b"sv},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat_utf8_to_cp1252(c.text.data(), c.text.size()), c.bytes) << c.text;
  }
}

}  // namespace
