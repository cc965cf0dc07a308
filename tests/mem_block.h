// A registered "mem://" block holding a copy of the bytes, exactly as large as
// they are (or their first `length`), so that a read past its end is an
// overflow the sanitizer sees; dropped at the end of the scope.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/mem_blocks.h"

struct MemBlock {
  explicit MemBlock(const std::vector<uint8_t>& bytes, size_t length = SIZE_MAX) {
    if (length > bytes.size()) length = bytes.size();
    data = static_cast<uint8_t*>(std::malloc(length > 0 ? length : 1));
    if (length > 0) std::memcpy(data, bytes.data(), length);
    char text[MEM_NAME_ROOM];
    pak_block_register(data, static_cast<uint32_t>(length), text);
    name = text;
  }
  ~MemBlock() { pak_block_drop(data); }
  MemBlock(const MemBlock&) = delete;
  MemBlock& operator=(const MemBlock&) = delete;
  uint8_t* data;
  std::string name;
};
