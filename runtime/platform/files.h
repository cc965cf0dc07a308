// Platform layer: files and folders. Takes the runtime's names ('\' or '/' as
// separators) and stands in for the kernel32 file calls the runtime was written
// against. What every operation must do:
// - A name that does not exist as written is resolved without regard to ASCII
//   letter case, component by component; components that match nothing are kept
//   as written (so a new file lands in the case-resolved folder).
// - Opens are exclusive ("no sharing"): while one handle holds a file, any other
//   open of it, in this process or another runtime, fails at once.
// - Opens take regular files only: a folder, FIFO, socket or device under the
//   name fails at once, without being opened; a regular file opens as a
//   blocking open would (a lease on it is waited out).
// - A file whose owner lacks write permission counts as read-only: it cannot be
//   deleted, replaced or opened for writing.
// Handles are numbers, 0 meaning no file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

using PlatFile = intptr_t;

enum class PlatKind { NONE, FILE, DIR };

// The host path for a runtime name (separators turned, case resolved).
std::string plat_path_resolve(const char* name);

PlatKind plat_path_kind(const char* name);
PlatFile plat_file_open_read(const char* name);
// Whether an open, create beside, replace or delete on this thread met the file
// held by another open since the last call (which this one clears): a refusal
// that ends when the holder lets go. Noted where it happens, as the hold may be
// gone by the time the caller looks.
bool plat_file_take_hold_refusal();
// What the system said of the last create beside, write or flush that failed on this
// thread since the last call (which clears it), as a short text such as "Read-only
// file system"; "" when none failed.
std::string plat_file_take_failure_cause();
// Whether this process has a descriptor open on the file under the name (a
// link is followed): a hold of its own, which no wait ends.
bool plat_file_held_here(const char* name);
// Creates a new file for reading and writing. Nothing may exist under the name
// (callers remove what does first); a link there is never followed.
PlatFile plat_file_create_new(const char* name);
// Opens for writing at the end, creating a missing file.
PlatFile plat_file_open_append(const char* name);
void plat_file_close(PlatFile f);
// Reads up to n bytes at the file pointer; -1 on failure, else the count read.
int64_t plat_file_read(PlatFile f, void* destination, uint32_t n);
int64_t plat_file_write(PlatFile f, const void* source, uint32_t n);
// Sets the file pointer from the start of the file; false when refused.
bool plat_file_seek(PlatFile f, int64_t position);
// -1 when the size cannot be read.
int64_t plat_file_size(PlatFile f);
// Last-write time in seconds since 1970 (UTC); false when it cannot be read.
bool plat_file_mtime(PlatFile f, int64_t& seconds);

// A file written beside its target and then put in the target's place, so that
// a crash, a power cut or a failure leaves the old file or the whole new one.
// Creates a new empty file for reading and writing in the folder of the name
// target, under a fresh name of its own that nothing held before (a link there
// is never followed); its host path goes to path. 0, with nothing left behind,
// when none can be made or target is a file that cannot be replaced (read-only
// or held open elsewhere). While a file of target's name exists, the new one is
// open to its owner only; otherwise it has the mode a created file gets. What
// saves of target that were killed part-way left beside it goes first (a file
// made beside is held from its creation on, so one still written stays).
PlatFile plat_file_create_beside(const char* target, std::string& path);
// How a file made beside a target reaches the disk as it takes its place.
enum class PlatFlush {
  NOW,   // its data before its name changes, its folder after
  DONE,  // its data was flushed before (plat_file_flush_data); the caller
         // flushes the folder after (plat_folder_flush)
  NONE,  // neither: the kernel writes both out in its own time
};
// Gives the file made beside target the permission bits of target when that is
// a file (of the file it names when it is a link), closes it and puts it in
// target's place in one step (replacing a file or a link there). It takes the
// name as written, as a create does: a file whose name differs from it only in
// case is removed after. Flushed NOW, the file's data reaches the disk before
// its name changes, and the name after, so that neither a crash nor a power cut
// at any moment leaves less than the old file or the whole new one. False when
// target is read-only, held open elsewhere or a folder, or the flush or the
// close fails: the file is then removed and target left as it was.
bool plat_file_replace(PlatFile file, const std::string& path, const char* target,
                       PlatFlush flush = PlatFlush::NOW);
enum class PlatPlaced { PLACED, NAME_TAKEN, FAILED };
// Flushes a file made beside target, as plat_file_replace does, puts it under
// target's name only while nothing is there (a file that appeared meanwhile is
// never replaced), and closes it; in one step, or where the file system has neither a no-replace
// rename nor hard links, over an empty file that an exclusive create of the
// name made. NAME_TAKEN when something is there, FAILED when the flush or the
// move fails: the file is then discarded.
PlatPlaced plat_file_place_new(PlatFile file, const std::string& path, const char* target,
                               PlatFlush flush = PlatFlush::NOW);
// A file made beside target (plat_file_create_beside) holding bytes; 0, with
// nothing left behind, when it cannot be made or written.
PlatFile plat_file_write_beside(const char* target, const std::string& bytes, std::string& path);
// Makes a file's data reach the disk; false when it cannot.
bool plat_file_flush_data(PlatFile f);
// A second handle on the same open file, closed on its own; 0 when none is free.
PlatFile plat_file_duplicate(PlatFile f);
// Makes the changes of names in the folder of the file at a host path reach the disk.
void plat_folder_flush(const std::string& file_path);
// A whole save from its start to its place: bytes written to a file made beside
// target, which then takes target's place (plat_file_replace) or, without
// over, its name only while nothing is there (plat_file_place_new).
PlatPlaced plat_file_save_whole(const char* target, const std::string& bytes, bool over);
// Closes a file made beside a target and removes it by its own path, whatever
// its mode. Nothing for a file of 0.
void plat_file_discard(PlatFile file, const std::string& path);
// A whole save as plat_file_save_whole makes it, for a handler of a fatal
// signal: only calls such a handler may make (nothing allocated, no lock
// taken), to an absolute host path; what was left beside by killed saves stays,
// a target that cannot be replaced now (read-only, held elsewhere, a folder) is
// left as it is, and nothing is waited for or told. The file takes its place
// unflushed, exchanging names with the one it replaces, so that no wait for
// the disk comes before every save is placed (plat_file_flush_at_crash after).
void plat_file_save_at_crash(const char* target, const char* bytes, size_t size, bool over);
// Flushes the file at an absolute host path and its folder, for a handler of
// a fatal signal.
void plat_file_flush_at_crash(const char* target);

// Deletes a file; false for a read-only file or one held open elsewhere.
bool plat_file_delete(const char* name);
// Removes an empty folder; false when it holds anything or cannot be removed.
bool plat_dir_remove(const char* name);
// Whether the folder can be opened at all (the runtime's removal rule asks first).
bool plat_dir_openable(const char* name);
bool plat_dir_make(const char* name);
// Renames a file or folder, across file systems for files; never replaces.
bool plat_move(const char* source, const char* target);

// The current folder, host form ('/' separators, no trailing '/' except the root).
std::string plat_current_dir();
bool plat_change_dir(const char* name);

// Calls back for every entry of a folder, "." and ".." included, and for the
// files whose saves are pending there as the files they will be (files made
// beside by saves are left out); false when the folder cannot be read.
bool plat_dir_list(const char* folder, const std::function<void(const char* name, bool is_dir)>& visit);

// While one lives, the folder listings that the case-insensitive resolution of
// this thread makes are kept and reused, so that looking up many names lists
// each folder once. For a span of reads only: entries made meanwhile may go
// unseen. Nested ones share the outermost one's listings.
class PlatListingCache {
 public:
  PlatListingCache();
  ~PlatListingCache();
  PlatListingCache(const PlatListingCache&) = delete;
  PlatListingCache& operator=(const PlatListingCache&) = delete;

 private:
  bool outermost_;
};
