// Reads and saves of files that the runtime keeps whole in memory and writes
// back whole (INI documents, numbered-line files), taking turns with other
// processes: an open or a save that another process's hold refuses is tried
// again, with pauses growing from 1 ms to 32 ms, for at most two seconds, and
// at once when nothing holds the file. A file still held after that, or one
// that exists but cannot be opened (no descriptor free, no permission), counts
// as unreadable: what was read from it never replaces it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "services/file_channel.h"

// What a read found under a name. NOTHING is 0, as in a record set to zero.
enum class ChanFound : uint8_t {
  NOTHING,     // no file: nothing there, a folder, a "mem://" name of no block
  FILE,        // opened and read
  UNREADABLE,  // a file that could not be opened: never to be written back
};

// chan_reader_open in turn; the channel is open only for FILE.
ChanFound chan_reader_open_in_turn(FileChannel& channel, const char* name);

// Saves a document read from name (found tells what the read found): write
// gives its bytes, which the saver thread puts in a file made beside it that
// takes its place: over the file read; where nothing was found, only while
// still no file is there (an empty folder goes, as a create removes it); never
// over an unreadable file, nor into a "mem://" block. A target held by another
// process is waited for in turn. Until the save is in place, a read of the
// file gets its bytes and other operations on the file wait for it. False when
// the document is not to be saved (logged but for a "mem://" name); a failure
// the saver thread meets is logged (`what "name" not saved: ...`) and keeps the
// old file.
bool chan_write_back(const char* what, const char* name, ChanFound found,
                     const std::function<void(std::string&)>& write);

// Waits for the saves handed over, at most ten seconds in all however many
// ends wait (plat_saver_settle_at_end; logged when reached): every end of the
// program that runs code makes it, and an exit handler too.
void chan_saves_settle();
