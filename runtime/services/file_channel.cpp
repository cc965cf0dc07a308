// FileChannel operations: opens, reads of bytes and lines, writes, close, the
// removal rule, and files written beside their target and put in its place
// (saves that replace a file). Writers and replacements are file writes under
// way (platform/process_guard.h) from their open to their close or place.
// Relies on platform/files.h and the "mem://" registry.
// Block reads succeed short near the end (disk reads fail short), and a block is
// never read before its start or past its size. Disk line reads read ahead at
// most 64 bytes and put the file pointer back just after the line; a last line
// without a newline is always delivered, whatever its length. A line of exactly
// max characters takes its line end with it, so it never reads as two lines.
#include "services/file_channel.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/process_guard.h"
#include "services/mem_blocks.h"

namespace {

constexpr uint32_t LINE_PIECE = 64;

bool name_usable(const char* name) { return name && name[0] && std::strlen(name) <= CHAN_NAME_MAX; }

// Bytes of the line end (LF or CR LF) at the start of n bytes, 0 when none.
uint32_t line_end_length(const char* bytes, int64_t n) {
  if (n >= 1 && bytes[0] == '\n') return 1;
  if (n >= 2 && bytes[0] == '\r' && bytes[1] == '\n') return 2;
  return 0;
}

// The line end at the start of the n bytes left in a block: the end of the
// block counts as a newline, as the end of a file does on disk.
uint32_t block_line_end(const char* bytes, int64_t n) {
  return n == 1 && bytes[0] == '\r' ? 1 : line_end_length(bytes, n);
}

// The line end that follows a line of exactly max characters on disk, read at
// the file pointer; the end of the file counts as a newline, as in a line read.
uint32_t disk_line_end(FileChannel& ch) {
  char next[3];
  int64_t got = plat_file_read(ch.handle, next, 2);
  if (got < 0) return 0;
  next[got] = '\n';
  return line_end_length(next, got + 1);
}

bool disk_read_line(FileChannel& ch, char* buffer, uint32_t max) {
  int64_t start = ch.position;
  uint32_t filled = 0;
  for (;;) {
    uint32_t want = std::min(LINE_PIECE, max - filled);
    int64_t got = plat_file_read(ch.handle, buffer + filled, want);
    if (got < 0 || (got == 0 && filled == 0)) return false;
    uint32_t end = filled + static_cast<uint32_t>(got);
    // A short piece is the end of the file: it ends the line there.
    if (got < want) buffer[end++] = '\n';
    void* newline = std::memchr(buffer + filled, '\n', end - filled);
    if (newline) {
      uint32_t at = static_cast<uint32_t>(static_cast<char*>(newline) - buffer);
      buffer[at] = 0;
      if (at > 0 && buffer[at - 1] == '\r') buffer[at - 1] = 0;
      chan_reader_seek(ch, start + at + 1);
      return true;
    }
    filled = end;
    if (filled >= max) {
      buffer[max] = 0;
      uint32_t ending = disk_line_end(ch);
      if (ending == 1 && buffer[max - 1] == '\r') buffer[max - 1] = 0;
      chan_reader_seek(ch, start + max + ending);
      return true;
    }
  }
}

bool block_read_line(FileChannel& ch, char* buffer, uint32_t max) {
  if (ch.position < 0 || ch.position >= ch.size) return false;
  const uint8_t* from = ch.block + ch.position;
  int64_t left = ch.size - ch.position;
  uint32_t limit = static_cast<uint32_t>(std::min<int64_t>(left, max));
  const void* newline = std::memchr(from, '\n', limit);
  uint32_t n = newline ? static_cast<uint32_t>(static_cast<const uint8_t*>(newline) - from) : limit;
  std::memcpy(buffer, from, n);
  buffer[n] = 0;
  if (n > 0 && buffer[n - 1] == '\r') buffer[n - 1] = 0;
  ch.position += n + block_line_end(reinterpret_cast<const char*>(from) + n, left - n);
  return true;
}

// Takes the file a writer's open gave (0 when it failed) and ends the file
// write its caller began when there is none.
bool writer_opened(FileChannel& ch, PlatFile handle) {
  ch.handle = handle;
  ch.writing = handle != 0;
  if (!ch.writing) plat_guard_file_write_end();
  return ch.writing;
}

// Ends a replacement's file write, begun when its file was made.
void replacement_done(FileReplacement& file) {
  if (file.handle) plat_guard_file_write_end();
  file = FileReplacement{};
}

}  // namespace

const uint8_t* chan_reader_close(FileChannel& ch) {
  const uint8_t* block = ch.block;
  if (ch.handle) plat_file_close(ch.handle);
  if (ch.block) pak_block_release(ch.block);
  if (ch.writing) plat_guard_file_write_end();
  ch = FileChannel{};
  return block;
}

bool chan_reader_open(FileChannel& ch, const char* name) {
  chan_reader_close(ch);
  if (!name_usable(name)) return false;
  if (pak_is_mem_name(name)) {
    uint32_t size = 0;
    if (!pak_block_acquire(name, ch.block, size)) return false;
    ch.size = size;
    return true;
  }
  ch.handle = plat_file_open_read(name);
  if (!ch.handle) return false;
  ch.size = std::max<int64_t>(plat_file_size(ch.handle), 0);
  return true;
}

bool chan_writer_create(FileChannel& ch, const char* name) {
  chan_reader_close(ch);
  if (!name_usable(name) || pak_is_mem_name(name)) return false;
  // From the removal on: the name holds neither the old file nor the new one.
  plat_guard_file_write_begin();
  chan_remove_path(name);
  return writer_opened(ch, plat_file_create_new(name));
}

bool chan_writer_append(FileChannel& ch, const char* name) {
  chan_reader_close(ch);
  if (!name_usable(name) || pak_is_mem_name(name)) return false;
  plat_guard_file_write_begin();
  return writer_opened(ch, plat_file_open_append(name));
}

bool chan_reader_read(FileChannel& ch, void* destination, uint32_t n) {
  if (ch.handle) {
    ch.position += n;
    return plat_file_read(ch.handle, destination, n) == n;
  }
  if (!ch.block || ch.position < 0 || ch.position > ch.size) return false;
  uint32_t count = static_cast<uint32_t>(std::min<int64_t>(n, ch.size - ch.position));
  if (count) std::memcpy(destination, ch.block + ch.position, count);
  ch.position += count;
  return true;
}

bool chan_reader_read_u32(FileChannel& ch, void* destination) { return chan_reader_read(ch, destination, 4); }

bool chan_reader_read_line(FileChannel& ch, char* buffer, uint32_t max) {
  if (max == 0) return false;
  if (ch.handle) return disk_read_line(ch, buffer, max);
  if (ch.block) return block_read_line(ch, buffer, max);
  return false;
}

bool chan_writer_write(FileChannel& ch, const void* source, uint32_t n) {
  return ch.handle && plat_file_write(ch.handle, source, n) == n;
}

void chan_reader_seek(FileChannel& ch, int64_t position) {
  if (!ch.handle && !ch.block) return;
  ch.position = position;
  if (ch.handle) plat_file_seek(ch.handle, position);
}

int32_t chan_remove_path(const char* name) {
  switch (plat_path_kind(name)) {
    case PlatKind::NONE:
      return -1;
    case PlatKind::FILE:
      return plat_file_delete(name) ? 1 : 0;
    case PlatKind::DIR:
      break;
  }
  std::string folder = plat_path_resolve(name);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (plat_current_dir() == folder) plat_change_dir((folder + "/..").c_str());
  if (!plat_dir_openable(name)) return -1;
  plat_dir_remove(name);
  return 1;
}

bool chan_put_in_place(PlatFile file, const std::string& path, const char* name) {
  if (plat_path_kind(name) == PlatKind::DIR) chan_remove_path(name);
  return plat_file_replace(file, path, name);
}

bool chan_replacement_begin(FileReplacement& file, const char* name) {
  file = FileReplacement{};
  if (name_usable(name) && !pak_is_mem_name(name)) file.handle = plat_file_create_beside(name, file.path);
  if (file.handle) plat_guard_file_write_begin();
  return file.handle != 0;
}

bool chan_replacement_write(FileReplacement& file, const void* source, uint32_t n) {
  file.failed = file.failed || !file.handle || plat_file_write(file.handle, source, n) != n;
  return !file.failed;
}

bool chan_replacement_finish(FileReplacement& file, const char* name, bool complete) {
  file.failed = file.failed || !complete;
  bool placed = file.handle && !file.failed && chan_put_in_place(file.handle, file.path, name);
  if (file.failed) plat_file_discard(file.handle, file.path);
  replacement_done(file);
  return placed;
}

PlatPlaced chan_replacement_place_new(FileReplacement& file, const char* name, bool complete) {
  file.failed = file.failed || !complete || !file.handle;
  const PlatPlaced placed = file.failed ? PlatPlaced::FAILED : plat_file_place_new(file.handle, file.path, name);
  if (file.failed) plat_file_discard(file.handle, file.path);
  replacement_done(file);
  return placed;
}
