// "mem://" names: blocks of memory that the runtime passes where a file name is
// expected. The text is "mem://%8x.%8lx" (size, then address; an address may be
// longer than eight digits). Only blocks registered here resolve: any other text
// that looks like such a name is no block. A registered block is malloc'd and
// belongs to the registry, which frees it once its owner has dropped it and the
// last reader has released it, so a reader never sees freed memory.
// Main thread only; nothing is locked.
#pragma once

#include <cstdint>

constexpr int MEM_NAME_ROOM = 48;

// Takes over a malloc'd block of size bytes and writes its name (at most
// MEM_NAME_ROOM bytes with the terminator) into name.
void pak_block_register(uint8_t* data, uint32_t size, char* name);
// The owner lets go of a registered block; it is freed now or when the last
// reader releases it. Null does nothing.
void pak_block_drop(const uint8_t* data);
// True for a name that begins with exactly "mem://".
bool pak_is_mem_name(const char* name);
// Resolves a name of a live registered block and counts one more reader.
bool pak_block_acquire(const char* name, const uint8_t*& data, uint32_t& size);
void pak_block_release(const uint8_t* data);
// Whether a name resolves to a live registered block, and its size.
bool pak_block_exists(const char* name, uint32_t& size);
// Size and address as written in a name, or false when it is no "mem://" name.
bool pak_mem_name_parse(const char* name, uint32_t& size, uintptr_t& address);
