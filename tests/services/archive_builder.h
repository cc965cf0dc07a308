// The tests' own archive builder: lays entries out as the runtime's archive
// (data, directory, "sbX" trailer), with offsets counted from the end (as when
// appended to an executable) or from the start. Streams are packed with the
// runtime codec's mode 1, or with liblzo2's own best compressor.
#pragma once

#include <lzo/lzo1x.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/codec.h"
#include "services/mem_blocks.h"

namespace archive_test {

inline std::string pack_with_codec(const std::string& content, int32_t mode = CODEC_MODE_LZO) {
  CodecState* codec = codec_create();
  codec->mode = mode;
  codec_compress(*codec, reinterpret_cast<const uint8_t*>(content.data()), static_cast<int32_t>(content.size()));
  std::string out(reinterpret_cast<const char*>(codec->output), static_cast<size_t>(codec->output_length));
  codec_destroy(codec);
  return out;
}

inline std::string pack_with_liblzo2(const std::string& content) {
  lzo_init();
  std::vector<unsigned char> work(LZO1X_999_MEM_COMPRESS);
  std::string out(4 + content.size() + content.size() / 16 + 64 + 3, '\0');
  lzo_uint n = 0;
  lzo1x_999_compress(reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                     reinterpret_cast<unsigned char*>(out.data()) + 4, &n, work.data());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(content.size() >> (8 * i));
  out.resize(4 + n);
  return out;
}

struct Entry {
  std::string name;
  std::string stored;
  // Overrides of the directory fields, for damaged archives.
  bool set_offset = false;
  int32_t offset = 0;
  bool set_stored_size = false;
  int32_t stored_size = 0;
};

inline void put32(std::string& s, int32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * i)));
}

struct Layout {
  bool from_end = true;       // negative offsets, as appended to an executable
  size_t filler = 0;          // bytes between the data and the directory
  bool terminator = true;     // a zero length byte ends the directory
  int64_t prefix_length = 0;  // bytes before the archive (the executable)
};

// The archive bytes to append after prefix_length bytes of something else.
inline std::string build(const std::vector<Entry>& entries, const Layout& layout = {}) {
  std::string data;
  std::vector<int64_t> positions;
  for (const Entry& e : entries) {
    positions.push_back(layout.prefix_length + static_cast<int64_t>(data.size()));
    data += e.stored;
  }
  data.append(layout.filler, '\xEE');
  std::string directory;
  for (const Entry& e : entries) {
    directory.push_back(static_cast<char>(e.name.size()));
    directory += e.name;
    directory += std::string(8, '\0');
  }
  if (layout.terminator) directory.push_back('\0');
  int64_t directory_at = layout.prefix_length + static_cast<int64_t>(data.size());
  int64_t total = directory_at + static_cast<int64_t>(directory.size()) + 7;
  std::string filled;
  size_t at = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    at += 1 + e.name.size();
    int32_t offset = e.set_offset ? e.offset : static_cast<int32_t>(layout.from_end ? positions[i] - total : positions[i]);
    int32_t size = e.set_stored_size ? e.stored_size : static_cast<int32_t>(e.stored.size());
    std::string fields;
    put32(fields, offset);
    put32(fields, size);
    directory.replace(at, 8, fields);
    at += 8;
  }
  std::string archive = data + directory + "sbX";
  put32(archive, static_cast<int32_t>(layout.from_end ? directory_at - total : directory_at));
  return archive;
}

// Registers bytes as a block and answers its "mem://" name.
inline std::string as_block(const std::string& bytes) {
  auto* data = static_cast<uint8_t*>(std::malloc(bytes.size() + 1));
  std::memcpy(data, bytes.data(), bytes.size());
  char name[MEM_NAME_ROOM];
  pak_block_register(data, static_cast<uint32_t>(bytes.size()), name);
  return name;
}

}  // namespace archive_test
