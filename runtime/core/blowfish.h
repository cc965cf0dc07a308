// The Blowfish block cipher (64-bit blocks, 16 rounds, keys of 1 to 72 bytes,
// the standard key schedule and initial tables) in ECB mode over buffers whose
// 8-byte blocks hold their two halves as little-endian 32-bit words. Encoding
// pads the last block with zero bytes; decoding never removes padding. A
// cipher object belongs to one caller; the initial tables are only read.
#pragma once

#include <cstdint>

struct BlowfishCipher {
  uint32_t* p_array;  // 18 words
  uint32_t* s_boxes;  // 4 x 256 words, S0 first
};

void cipher_create(BlowfishCipher& c);
void cipher_destroy(BlowfishCipher& c);
// A key of no bytes leaves the initial tables unmixed before the schedule's
// encipherments: it is a valid (if weak) key, never a read outside the key.
void cipher_set_key(BlowfishCipher& c, const uint8_t* key, int32_t n);
void cipher_encipher_block(const BlowfishCipher& c, uint32_t& left, uint32_t& right);
void cipher_decipher_block(const BlowfishCipher& c, uint32_t& left, uint32_t& right);
int32_t cipher_padded_length(const BlowfishCipher& c, int32_t n);
// Enciphers n bytes into output (which may be input); output holds the padded
// length, which is returned.
int32_t cipher_encode(const BlowfishCipher& c, const uint8_t* input, uint8_t* output, int32_t n);
// Deciphers the blocks covering n bytes; both buffers hold n rounded up to 8.
void cipher_decode(const BlowfishCipher& c, const uint8_t* input, uint8_t* output, uint32_t n);
