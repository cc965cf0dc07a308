// Blowfish against the published ECB test vectors (key, plaintext, ciphertext
// as big-endian hex), block padding and placement, and the hexadecimal string
// encryption's round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/blowfish.h"
#include "core/string_library.h"

namespace {

struct Owned {
  RtString s;
  explicit Owned(const char* t = "") { str_from_cstr(s, t); }
  // Copies n raw bytes, so zeros inside the text survive, where str_from_cstr would stop at the
  // first one. The terminator goes to buf[n], so str_reserve must leave room for n + 1 bytes.
  Owned(const char* bytes, uint32_t n) {
    str_init(s);
    str_reserve(s, n, false);
    std::memcpy(s.buf, bytes, n);
    s.buf[n] = 0;
    s.length = n;
  }
  // Takes over the buffer of a returned string without copying it; nobody else may release that
  // string.
  explicit Owned(RtString taken) : s(taken) {}
  ~Owned() { str_release(s); }
  std::string text() const { return std::string(s.buf, s.length); }
};

// Two digits give one byte, so "4EF9" becomes 0x4E, 0xF9. The test on hex[i + 1] drops an unpaired
// last digit and keeps the loop from stepping over the terminator.
std::vector<uint8_t> bytes_of(const char* hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out.push_back(static_cast<uint8_t>(str_hex_pair_value(hex[i], hex[i + 1])));
  return out;
}

// Reads exactly eight digits as one number, most significant first: "01A1D6D0" gives 0x01A1D6D0.
// Callers add 8 to reach the right half of a block.
uint32_t word_of(const char* hex8) { return static_cast<uint32_t>(std::stoul(std::string(hex8, 8), nullptr, 16)); }

// Pairs cipher_create with cipher_destroy; the key is set after creation and before a block is
// processed.
struct Cipher {
  BlowfishCipher c{};
  explicit Cipher(const std::vector<uint8_t>& key) {
    cipher_create(c);
    cipher_set_key(c, key.data(), static_cast<int32_t>(key.size()));
  }
  ~Cipher() { cipher_destroy(c); }
};

TEST(Blowfish, PublishedEcbVectors) {
  struct Vector { const char* key; const char* plain; const char* cipher; };
  const Vector vectors[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
      {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
      {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
      {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
      {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
      {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
      {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
      {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
      {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
      {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
      {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
      {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
      {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
      {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
      {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
      {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
      {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
      {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
      {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
      {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
      {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
      {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
      {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
      {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
      {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(testing::Message() << "key " << v.key << " plaintext " << v.plain);
    Cipher cipher(bytes_of(v.key));
    uint32_t left = word_of(v.plain), right = word_of(v.plain + 8);
    cipher_encipher_block(cipher.c, left, right);
    EXPECT_EQ(left, word_of(v.cipher));
    EXPECT_EQ(right, word_of(v.cipher + 8));
    cipher_decipher_block(cipher.c, left, right);
    EXPECT_EQ(left, word_of(v.plain));
    EXPECT_EQ(right, word_of(v.plain + 8));
  }
}

// The buffer calls store each 32-bit half with its lowest byte first. The ciphertext half 4EF99745
// from the vectors above therefore lies in memory as 45 97 F9 4E.
TEST(Blowfish, BufferBlocksHoldLittleEndianWords) {
  Cipher cipher(std::vector<uint8_t>(8, 0));
  uint8_t block[8] = {};
  EXPECT_EQ(cipher_encode(cipher.c, block, block, 8), 8);
  const uint8_t expected[8] = {0x45, 0x97, 0xF9, 0x4E, 0x78, 0xDD, 0x98, 0x61};
  EXPECT_EQ(0, std::memcmp(block, expected, 8));
}

// Lengths round up to whole blocks of eight bytes, so 9 gives 16, while zero and negative lengths
// give 0.
TEST(Blowfish, PaddedLengthAndShortLastBlock) {
  Cipher cipher(bytes_of("0123456789ABCDEF"));
  for (auto [n, m] : {std::pair{0, 0}, {1, 8}, {8, 8}, {9, 16}, {-5, 0}}) {
    EXPECT_EQ(cipher_padded_length(cipher.c, n), m) << "n = " << n;
  }
  const uint8_t input[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  uint8_t apart[16];
  std::memset(apart, 0xEE, sizeof apart);
  EXPECT_EQ(cipher_encode(cipher.c, input, apart, 13), 16);
  uint8_t same[16];
  // The 0xEE fill leaves bytes 13 to 15 non-zero after the copy. Encoding in place must replace
  // them with zeros before enciphering, or the result would differ from the one made with separate
  // buffers.
  std::memset(same, 0xEE, sizeof same);
  std::memcpy(same, input, 13);
  EXPECT_EQ(cipher_encode(cipher.c, same, same, 13), 16);
  // The second block built by hand, bytes 9 to 13 and three zeros. Enciphered alone it matches the
  // second half of the longer result, because no block depends on the one before it.
  uint8_t tail[8] = {9, 10, 11, 12, 13, 0, 0, 0};
  cipher_encode(cipher.c, tail, tail, 8);
  EXPECT_EQ(0, std::memcmp(apart + 8, tail, 8)) << "the short block is padded with zero bytes";
  EXPECT_EQ(0, std::memcmp(same, apart, 16));

  uint8_t back[16];
  cipher_decode(cipher.c, apart, back, 13);
  EXPECT_EQ(0, std::memcmp(back, input, 13));
  EXPECT_EQ(back[13] | back[14] | back[15], 0) << "13 bytes decode the whole second block";
}

TEST(StringCipher, HexLengthsAndRoundTrips) {
  Owned key("secret");
  struct Case { std::string text; size_t digits; };
  // The digits are twice the padded length: 9 bytes pad to 16 and give 32 digits, 100 pad to 104
  // and give 208. The last text is exactly 16 bytes long and needs no padding.
  const Case cases[] = {{"", 0}, {"abc", 16}, {"12345678", 16}, {"123456789", 32}, {std::string(100, 'x'), 208},
                        {"\x01\xff\x80 high bytes \xe9", 32}};
  for (const Case& c : cases) {
    Owned text(c.text.data(), static_cast<uint32_t>(c.text.size()));
    Owned hex(str_encrypt_hex(key.s, text.s));
    EXPECT_EQ(hex.s.length, c.digits) << c.text;
    EXPECT_EQ(hex.text().find_first_not_of("0123456789abcdef"), std::string::npos) << hex.text();
    Owned back(str_decrypt_hex(key.s, hex.s));
    EXPECT_EQ(back.text(), c.text);
  }
}

// Blowfish mixes its key into 18 subkeys of 32 bits, 72 bytes in all, so 200 and 72 letters k give
// the same ciphertext.
TEST(StringCipher, EmptyAndLongKeysRoundTripAndDiffer) {
  Owned empty_key, long_key(std::string(200, 'k').c_str()), key_72(std::string(72, 'k').c_str()), text("the message");
  Owned by_empty(str_encrypt_hex(empty_key.s, text.s));
  Owned by_long(str_encrypt_hex(long_key.s, text.s));
  Owned by_72(str_encrypt_hex(key_72.s, text.s));
  EXPECT_EQ(by_empty.s.length, 32u);
  EXPECT_NE(by_empty.text(), by_long.text());
  EXPECT_EQ(by_long.text(), by_72.text()) << "bytes beyond 72 have no effect";
  EXPECT_EQ(Owned(str_decrypt_hex(empty_key.s, by_empty.s)).text(), "the message");
  EXPECT_EQ(Owned(str_decrypt_hex(long_key.s, by_long.s)).text(), "the message");
  Owned wrong("other");
  EXPECT_NE(Owned(str_decrypt_hex(wrong.s, by_long.s)).text(), "the message");
}

TEST(StringCipher, DecryptionLowersItsInputAndCutsAtZero) {
  Owned key("k");
  Owned text("Mixed Case Text");
  Owned hex(str_encrypt_hex(key.s, text.s));
  Owned upper(str_upper_copy(hex.s));
  // Without a letter among the hex digits both strings would be equal, and the check of the
  // lowering below would prove nothing.
  ASSERT_NE(upper.text(), hex.text());
  EXPECT_EQ(Owned(str_decrypt_hex(key.s, upper.s)).text(), "Mixed Case Text");
  EXPECT_EQ(upper.text(), hex.text()) << "the hex text is lowered in place";

  // Five bytes are padded and encrypted whole, but decryption ends at the first zero, so just ab
  // returns. Text with embedded zeros does not survive a round trip.
  Owned with_zero("ab\0cd", 5);
  Owned zero_hex(str_encrypt_hex(key.s, with_zero.s));
  EXPECT_EQ(Owned(str_decrypt_hex(key.s, zero_hex.s)).text(), "ab");

  // Odd counts and characters that are no hex digits must be tolerated; the contents of the result
  // are left open and its length is bounded. Fewer than two characters make no byte, hence an
  // empty result.
  for (const char* odd : {"", "a", "zz", "0123456789abcdef0", "\xff\xfe\x80!"}) {
    Owned damaged(odd);
    Owned out(str_decrypt_hex(key.s, damaged.s));
    EXPECT_LE(out.s.length, 32u) << "damaged text decrypts to at most its blocks";
    if (std::strlen(odd) < 2) {
      EXPECT_EQ(out.s.length, 0u);
    }
  }
}

}  // namespace
