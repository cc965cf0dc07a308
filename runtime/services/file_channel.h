// FileChannel: the runtime's record for one open file, a disk file or a
// registered "mem://" block (read only), and every operation on it. Relies on
// the platform file layer (exclusive opens, case-insensitive names), the
// process guard's mark of file writes under way and the block registry. No
// operation raises a runtime error: callers turn a false into their own. Names
// longer than 1023 characters are refused.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

constexpr uint32_t CHAN_NAME_MAX = 1023;

struct FileChannel {
  PlatFile handle;       // 0 when no disk file is open
  const uint8_t* block;  // a registered block being read; null when none
  int64_t size;          // bytes when opened for reading; 0 for writing
  int64_t position;      // offset of the next byte to read
  bool writing;          // opened for writing: a file write under way until the close
};

bool chan_reader_open(FileChannel& channel, const char* name);
// Removes whatever exists under the name, then creates a new empty file.
bool chan_writer_create(FileChannel& channel, const char* name);
bool chan_writer_append(FileChannel& channel, const char* name);
bool chan_reader_read(FileChannel& channel, void* destination, uint32_t n);
bool chan_reader_read_u32(FileChannel& channel, void* destination);
// Reads one line of at most max characters; buffer holds max + 1 bytes, so the
// text is always terminated. A CR before the LF is dropped. A longer line comes
// in pieces of max characters; one of exactly max characters is one line.
bool chan_reader_read_line(FileChannel& channel, char* buffer, uint32_t max);
bool chan_writer_write(FileChannel& channel, const void* source, uint32_t n);
// Closes; answers the block the record held (no longer to be read), or null.
const uint8_t* chan_reader_close(FileChannel& channel);
// Positions an open channel; a disk file's pointer follows when it can.
void chan_reader_seek(FileChannel& channel, int64_t position);

// The removal rule shared by create and delete: -1 when nothing exists under the
// name or a folder cannot be opened; a file gives 1 when deleted, 0 when not (a
// read-only file or one held open stays); a folder gives 1, removed when empty,
// after stepping out of it when it is the current folder.
int32_t chan_remove_path(const char* name);

// Puts a file made beside name (plat_file_create_beside) in its place, as a
// create replaces what is there: an empty folder of that name goes first, by
// the removal rule. The file is closed, and removed when it cannot take the place.
bool chan_put_in_place(PlatFile file, const std::string& path, const char* name);

// A save written beside its target: the new file takes the target's place, or
// its name while nothing is there, only when every write and the flush
// succeeded, so that a failed save leaves the old file whole and nothing beside
// it. From begin to finish (or place_new) it is a file write under way
// (platform/process_guard.h), as a channel open for writing is.
struct FileReplacement {
  PlatFile handle = 0;  // 0 when none could be made
  std::string path;     // the new file's host path
  bool failed = false;  // a write came back short: the rest are not made
};
// False, with nothing made, for a name a create refuses (empty, too long, a
// "mem://" name) or a file that cannot be replaced (read-only, held open).
bool chan_replacement_begin(FileReplacement& file, const char* name);
bool chan_replacement_write(FileReplacement& file, const void* source, uint32_t n);
// Puts the file in name's place (chan_put_in_place) when it is complete and
// every write succeeded, else removes it; false when the old file stays.
bool chan_replacement_finish(FileReplacement& file, const char* name, bool complete = true);
// As finish, but puts the file under name only while nothing is there
// (plat_file_place_new): NAME_TAKEN, with nothing left beside, when something
// is; FAILED when a write, the flush or the move failed.
PlatPlaced chan_replacement_place_new(FileReplacement& file, const char* name, bool complete = true);
