// String encryption: a text enciphered with Blowfish under a key text, written
// as lower-case hexadecimal digits, and back. Relies on the cipher core and on
// the string library's hexadecimal encoding. Each call runs its own key
// schedule and keeps nothing, so calls may run on several threads. The hex
// form carries no length: decryption ends the text at its first zero byte.
#include <memory>
#include <new>
#include <vector>

#include "core/blowfish.h"
#include "core/string_library.h"

namespace {

// Bytes beyond 72 never reach the key schedule.
constexpr uint32_t KEY_BYTES_USED = 72;

struct KeyedCipher {
  BlowfishCipher cipher{};
  explicit KeyedCipher(const RtString& key) {
    cipher_create(cipher);
    const uint32_t n = key.length < KEY_BYTES_USED ? key.length : KEY_BYTES_USED;
    cipher_set_key(cipher, reinterpret_cast<const uint8_t*>(key.buf), static_cast<int32_t>(n));
  }
  ~KeyedCipher() { cipher_destroy(cipher); }
  KeyedCipher(const KeyedCipher&) = delete;
  KeyedCipher& operator=(const KeyedCipher&) = delete;
};

// A character's value in the hex text; nothing is rejected, so damaged text
// simply deciphers to other bytes.
int hex_value(char ch) {
  const int code = static_cast<signed char>(ch);
  return code < 58 ? code - 48 : code - 87;
}

}  // namespace

RtString str_encrypt_hex(const RtString& key, const RtString& text) {
  // Hex needs two digits per byte: beyond this the result cannot be a string.
  if (text.length > INT32_MAX / 2 - 8) throw std::bad_alloc();
  KeyedCipher keyed(key);
  const int32_t n = static_cast<int32_t>(text.length);
  std::vector<uint8_t> blocks(static_cast<size_t>(cipher_padded_length(keyed.cipher, n)));
  const int32_t m = cipher_encode(keyed.cipher, reinterpret_cast<const uint8_t*>(text.buf), blocks.data(), n);
  return str_hex_of_bytes(blocks.data(), m, false);
}

RtString str_decrypt_hex(const RtString& key, RtString& hex) {
  str_lower_in_place(hex);
  const size_t n = hex.length / 2;
  const size_t c = n + n % 8;
  // Four times the count, and never less than the whole blocks it covers.
  std::vector<uint8_t> work(4 * c > 8 ? 4 * c : 8);
  for (size_t i = 0; i < n; ++i) {
    work[i] = static_cast<uint8_t>(16 * hex_value(hex.buf[2 * i]) + hex_value(hex.buf[2 * i + 1]));
  }
  KeyedCipher keyed(key);
  cipher_decode(keyed.cipher, work.data(), work.data(), static_cast<uint32_t>(c));
  work[c] = 0;
  RtString result;
  str_from_cstr(result, reinterpret_cast<const char*>(work.data()));
  return result;
}
