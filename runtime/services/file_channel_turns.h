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

#include "services/file_channel.h"

// What a read found under a name. NOTHING is 0, as in a record set to zero.
enum class ChanFound : uint8_t {
  NOTHING,     // no file: nothing there, a folder, a "mem://" name of no block
  FILE,        // opened and read
  UNREADABLE,  // a file that could not be opened: never to be written back
};

// chan_reader_open in turn; the channel is open only for FILE.
ChanFound chan_reader_open_in_turn(FileChannel& channel, const char* name);

// Saves a document read from name (found tells what the read found) as a file
// made beside it that takes its place, the text written by write: over the
// file read; where nothing was found, only while still no file is there (an
// empty folder goes, as a create removes it); never over an unreadable file,
// nor into a "mem://" block. A target held by another process is waited for in
// turn. False when the document is not on disk, and then the log says why
// (`what "name" not saved: ...`), but for a "mem://" name: never written back.
bool chan_write_back(const char* what, const char* name, ChanFound found,
                     const std::function<void(FileReplacement&)>& write);
