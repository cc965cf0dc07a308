// The text functions of the language beyond the string type itself: search and
// replace, pieces, trimming and case, character codes, number formatting,
// hexadecimal and URL encodings, UTF-8 to 8-bit, splitting into an array, and
// the hexadecimal string encryption. Positions are 0-based byte offsets, "not
// found" is -1; every returned RtString belongs to the caller. Texts given as
// RtString are read over their `length` (zero bytes included); text pointers
// up to their zero byte, a null pointer being empty. No function here sets the
// runtime error code. Not thread-safe only where it touches an array.
#pragma once

#include <cstdint>

#include "core/rt_array.h"
#include "core/rt_string.h"

// Search and replace. A negative start searches from the beginning; an empty
// pattern is never found.
int32_t str_find_bytes(const char* text, uint32_t text_length, const char* pattern, uint32_t pattern_length);
int32_t str_find(const char* text, const char* pattern, int32_t start);
int32_t str_find_cstr_str(const char* text, const RtString& pattern, int32_t start);
int32_t str_find_str_cstr(const RtString& text, const char* pattern, int32_t start);
int32_t str_find_str_str(const RtString& text, const RtString& pattern, int32_t start);
// The last occurrence that begins at or before start; a negative start means
// the last place the pattern fits.
int32_t str_find_reverse(const char* text, const char* pattern, int32_t start);
int32_t str_find_reverse_cstr_str(const char* text, const RtString& pattern, int32_t start);
int32_t str_find_reverse_str_cstr(const RtString& text, const char* pattern, int32_t start);
int32_t str_find_reverse_str_str(const RtString& text, const RtString& pattern, int32_t start);
const char* str_find_first_of(const char* text, const char* set);
const char* str_find_first_not_of(const char* text, const char* set);
RtString str_replace_all(const RtString& text, const RtString& pattern, const RtString& replacement);
RtString str_replace_all_2(const RtString& text, const RtString& pattern, const RtString& replacement);

// Pieces, trimming and case.
RtString str_substring(const RtString& s, int32_t start, int32_t count);
RtString str_trim_right_set(const RtString& s, const RtString& set);
RtString str_trim_left_set(const RtString& s, const RtString& set);
RtString str_upper_copy(const RtString& s);
RtString str_lower_copy(const RtString& s);

// Characters and numbers.
int32_t str_char_code(const RtString& s);
int32_t str_char_code_at(const RtString& s, int32_t position);
RtString str_from_char_code(int32_t code);
int32_t str_hex_pair_value(char high, char low);
// Width and decimals are truncated toward zero; a negative width left-aligns,
// a negative number of decimals counts as 0. Results hold at most 143 bytes.
RtString str_format_number(double width, double decimals, double value);
RtString str_format_int(double width, double decimals, int32_t value);
RtString str_format_int64(double width, double decimals, int64_t value);
int32_t str_number_text_length(double value);
int32_t str_int_text_length(int32_t value);

// Encodings and splitting.
RtString str_hex_of_bytes(const void* bytes, int32_t count, bool upper);
RtString str_url_encode(const RtString& s);
RtString str_url_decode(const RtString& s);
void str_utf8_to_8bit(RtString& s);
// Empties the string array and pushes the items; answers their number. The
// text and the delimiter set may be elements of the array itself.
int32_t str_split(const RtString& text, RtArray& items, const RtString& delimiters, bool drop_empty);

// Encryption: the text enciphered under the key, as lower-case hexadecimal
// digits, and back. Decryption lowers the hex text's letters in place and cuts
// the result at its first zero byte (the padding of the last block).
RtString str_encrypt_hex(const RtString& key, const RtString& text);
RtString str_decrypt_hex(const RtString& key, RtString& hex);
