// Archive lookups: trailer, directory walk, one entry unpacked with the codec's
// mode 1 into a registered block or a private temporary file. Relies on the
// FileChannel reader (so an archive may itself be a "mem://" block), the codec,
// the block registry and the platform's temporary folder. Every count and
// offset is checked against the archive's size: a directory or entry outside
// it, a stored size under 4 bytes, a stream that fails to unpack or unpacks to
// another length than it announces, all fail the lookup as a missing name does.
// Running out of memory anywhere in a lookup closes the archive, removes an
// unfinished extraction and frees the entry's bytes however far it got.
#include "services/pack_archive.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/files.h"
#include "platform/memory.h"
#include "platform/temp_folder.h"
#include "services/codec.h"
#include "services/file_channel.h"
#include "services/file_system.h"
#include "services/log.h"
#include "services/mem_blocks.h"

PackArchive* g_pak_memory_lookup = nullptr;
PackArchive* g_pak_file_lookup = nullptr;

namespace {

constexpr char TRAILER_TAG[3] = {'s', 'b', 'X'};
constexpr int64_t TRAILER_SIZE = 7;

void copy_text(char* to, const char* from) {
  std::strncpy(to, from, PAK_PATH_ROOM - 1);
  to[PAK_PATH_ROOM - 1] = 0;
}

// The reader must deliver every byte asked for: blocks read short at their end.
bool read_all(FileChannel& ch, void* destination, uint32_t n) {
  int64_t before = ch.position;
  return chan_reader_read(ch, destination, n) && ch.position - before == n;
}

bool read_s32(FileChannel& ch, int32_t& value) {
  uint8_t b[4];
  if (!read_all(ch, b, 4)) return false;
  value = static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
  return true;
}

const char* last_component(const char* name) {
  const char* last = name;
  for (const char* p = name; *p; ++p) {
    if (*p == '/' || *p == '\\') last = p + 1;
  }
  return last;
}

void release_previous(PackArchive& context) {
  if (context.last_block) {
    pak_block_drop(context.last_block);
    context.last_block = nullptr;
  }
  if (context.last_temp_path[0]) {
    chan_remove_path(context.last_temp_path);
    context.last_temp_path[0] = 0;
  }
}

// The name of the context's own block, resolved again by the loader it was
// handed to (a model file's document, say), which has not read it yet.
bool names_last_block(const PackArchive& context, const char* wanted) {
  uint32_t size;
  uintptr_t address;
  return context.last_block && wanted && pak_mem_name_parse(wanted, size, address) &&
         address == reinterpret_cast<uintptr_t>(context.last_block);
}

struct Entry {
  int32_t offset = 0;
  int32_t stored = 0;
  int64_t position = 0;
  std::string name;
};

enum class Found { ENTRY, NONE, NOT_AN_ARCHIVE };

// Walks the directory for the wanted component; the archive is open on ch.
Found find_entry(FileChannel& ch, const char* component, Entry& entry) {
  int64_t size = ch.size;
  if (size < TRAILER_SIZE) return Found::NONE;
  char tag[3];
  chan_reader_seek(ch, size - TRAILER_SIZE);
  if (!read_all(ch, tag, 3)) return Found::NONE;
  if (std::memcmp(tag, TRAILER_TAG, 3) != 0) return Found::NOT_AN_ARCHIVE;
  int32_t directory;
  if (!read_s32(ch, directory)) return Found::NONE;
  bool from_end = directory < 0;
  int64_t start = from_end ? size + directory : directory;
  if (start < 0 || start > size - TRAILER_SIZE) return Found::NONE;
  chan_reader_seek(ch, start);
  size_t wanted = std::strlen(component);
  for (;;) {
    uint8_t length;
    if (!read_all(ch, &length, 1) || length == 0) return Found::NONE;
    char name[256];
    if (!read_all(ch, name, length) || !read_s32(ch, entry.offset) || !read_s32(ch, entry.stored)) return Found::NONE;
    name[length] = 0;
    if (length != wanted || fs_stricmp(name, component) != 0) continue;
    entry.name.assign(name, length);
    entry.position = from_end ? size + entry.offset : entry.offset;
    if (entry.stored < 4 || entry.position < 0 || entry.position > size - entry.stored) return Found::NONE;
    return Found::ENTRY;
  }
}

struct FreeBlock {
  void operator()(uint8_t* block) const { std::free(block); }
};
using Block = std::unique_ptr<uint8_t, FreeBlock>;

struct DestroyCodec {
  void operator()(CodecState* codec) const { codec_destroy(codec); }
};

// The entry's bytes unpacked into a malloc'd block, or null when damaged; out
// of memory throws std::bad_alloc, with what was taken freed. Closes ch.
Block unpack(FileChannel& ch, const Entry& entry, int32_t& length) {
  std::size_t room = (static_cast<std::size_t>(entry.stored) + 4) / 4 * 4;
  Block stored(static_cast<uint8_t*>(std::malloc(room)));
  if (!stored) throw std::bad_alloc();
  chan_reader_seek(ch, entry.position);
  bool read = read_all(ch, stored.get(), static_cast<uint32_t>(entry.stored));
  chan_reader_close(ch);
  if (!read) return nullptr;
  const std::unique_ptr<CodecState, DestroyCodec> codec(codec_create());
  codec->mode = CODEC_MODE_LZO;
  codec_decompress(*codec, stored.get(), entry.stored);
  const uint8_t* s = stored.get();
  uint32_t announced = s[0] | (s[1] << 8) | (s[2] << 16) | (static_cast<uint32_t>(s[3]) << 24);
  if (!codec->output || static_cast<uint32_t>(codec->output_length) != announced) return nullptr;
  Block output(codec->output);
  length = codec->output_length;
  codec->output = nullptr;
  codec->output_length = 0;
  return output;
}

std::string temp_file_path(const Entry& entry) {
  std::string folder = plat_temp_folder();
  if (folder.empty()) return {};
  char letters[3] = {static_cast<char>('A' + (entry.offset & 0xFF) % 26),
                     static_cast<char>('A' + (entry.stored & 0xFF) % 26), 0};
  return folder + "sbx" + letters + entry.name;
}

PackArchive* create_context() {
  auto* context = new PackArchive();
  context->enabled = 1;
  return context;
}

void release_context(PackArchive*& context) {
  if (!context) return;
  pak_reset(*context);
  delete context;
  context = nullptr;
}

}  // namespace

void pak_create_lookups() {
  if (!g_pak_memory_lookup) g_pak_memory_lookup = create_context();
  if (!g_pak_file_lookup) g_pak_file_lookup = create_context();
}

void pak_release_lookups() {
  release_context(g_pak_memory_lookup);
  release_context(g_pak_file_lookup);
}

void pak_reset(PackArchive& context) {
  context.enabled = 1;
  release_previous(context);
  context.archive_path[0] = 0;
}

void pak_set_lookup_paths(const RtString& memory_lookup_path, const RtString& file_lookup_path) {
  pak_create_lookups();
  pak_reset(*g_pak_memory_lookup);
  copy_text(g_pak_memory_lookup->archive_path, memory_lookup_path.buf);
  pak_reset(*g_pak_file_lookup);
  copy_text(g_pak_file_lookup->archive_path, file_lookup_path.buf);
}

namespace {

// The archive open while an entry is looked up, closed however the lookup ends.
struct OpenArchive {
  FileChannel ch{};
  OpenArchive() = default;
  OpenArchive(const OpenArchive&) = delete;
  OpenArchive& operator=(const OpenArchive&) = delete;
  ~OpenArchive() { chan_reader_close(ch); }
};

// An extraction to a file, removed unless it was put in place.
struct Extraction {
  FileReplacement out;
  Extraction() = default;
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;
  ~Extraction() { plat_file_discard(out.handle, out.path); }
};

}  // namespace

int32_t pak_extract_or_throw(PackArchive* context, const char* wanted, char* result, int32_t to_memory) {
  if (context && !names_last_block(*context, wanted)) release_previous(*context);
  result[0] = 0;
  if (!wanted || !wanted[0] || std::strlen(wanted) >= PAK_PATH_ROOM) return 0;
  copy_text(result, wanted);
  if (pak_is_mem_name(wanted) || plat_path_kind(wanted) == PlatKind::FILE) return 1;
  if (!context || !context->enabled) return 0;

  OpenArchive archive;
  if (!chan_reader_open(archive.ch, context->archive_path)) {
    context->enabled = 0;
    return 0;
  }
  Entry entry;
  Found found = find_entry(archive.ch, last_component(wanted), entry);
  if (found != Found::ENTRY) {
    if (found == Found::NOT_AN_ARCHIVE) {
      context->enabled = 0;
    } else {
      result[0] = 0;
    }
    return 0;
  }
  int32_t length = 0;
  Block output = unpack(archive.ch, entry, length);
  if (!output) {
    result[0] = 0;
    return 0;
  }
  if (to_memory) {
    pak_block_register(output.get(), static_cast<uint32_t>(length), result);
    context->last_block = output.release();
    return 1;
  }
  // Written beside and put in place whole, so that a failed extraction leaves
  // no shortened copy under the name.
  std::string path = temp_file_path(entry);
  Extraction file;
  bool written = !path.empty() && path.size() < PAK_PATH_ROOM && chan_replacement_begin(file.out, path.c_str());
  if (written && length > 0) written = chan_replacement_write(file.out, output.get(), static_cast<uint32_t>(length));
  written = chan_replacement_finish(file.out, path.c_str(), written);
  if (!written) return 0;
  copy_text(context->last_temp_path, path.c_str());
  copy_text(result, path.c_str());
  return 1;
}

int32_t pak_extract(PackArchive* context, const char* wanted, char* result, int32_t to_memory) {
  const int32_t answer =
      plat_catch_out_of_memory(-1, [&] { return pak_extract_or_throw(context, wanted, result, to_memory); });
  if (answer >= 0) return answer;
  result[0] = 0;
  log_out_of_memory("Archive entry", wanted);
  return 0;
}

int32_t pak_resolve_media_path_or_throw(RtString& name) {
  if (name.length == 0) return 0;
  char result[PAK_PATH_ROOM];
  if (!pak_extract_or_throw(g_pak_memory_lookup, name.buf, result, 1)) return 0;
  try {
    str_assign_cstr(name, result);
  } catch (const std::bad_alloc&) {
    if (g_pak_memory_lookup) release_previous(*g_pak_memory_lookup);
    throw;
  }
  return 1;
}

int32_t pak_resolve_media_path(RtString& name) {
  const int32_t answer = plat_catch_out_of_memory(-1, [&] { return pak_resolve_media_path_or_throw(name); });
  if (answer >= 0) return answer;
  log_out_of_memory("Archive entry", name.buf);
  return 0;
}
