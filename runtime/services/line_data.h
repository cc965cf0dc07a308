// Numbered-line data files: one file of up to 256 lines held in memory at a
// time; naming another file writes the held one back (when written to) with
// CRLF line ends, and so does process exit; the file is replaced only by the
// whole new one, never over a file that exists but could not be read (held by
// another process past the wait for its turn, no descriptor free): the log
// says so. Reads go through the archive lookup (an archived file is never
// written back); writes use the name as given. A slot holds 1023 characters:
// longer file lines are read in pieces of 1023 (each piece a line of its own)
// and longer texts are cut when written. Main thread only.
#pragma once

#include <cstdint>

#include "core/rt_string.h"
#include "services/file_channel_turns.h"

constexpr int32_t LINEFILE_LINES = 256;
constexpr uint32_t LINEFILE_LINE_ROOM = 1024;

struct LineDataFile {
  char name[1024];
  char lines[LINEFILE_LINES][LINEFILE_LINE_ROOM];
  int32_t highest;
  uint8_t changed;
  ChanFound found;  // what the switch found under the name: an unreadable file is never written
};

// Null name: only writes back and empties. Answers 0, or 3 (error 3 raised).
int32_t fs_linefile_switch(LineDataFile& file, const char* name);
int32_t fs_linefile_read_line(const char* name, uint32_t line, RtString& result);
void fs_linefile_read_str(const RtString& name, double line, RtString& result);
void fs_linefile_read_int(const RtString& name, double line, int32_t& result);
void fs_linefile_read_float(const RtString& name, double line, double& result);
int32_t fs_linefile_write_line(const char* name, int32_t line, const RtString& text);
void fs_linefile_write_str(const RtString& name, double line, const RtString& text);
void fs_linefile_write_number(const RtString& name, double line, double value);
void fs_linefile_destroy_at_exit();
