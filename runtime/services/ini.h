// INI documents: sections of key=value entries, read through the archive lookup
// and the FileChannel reader, written back with CRLF. Names and keys compare
// without regard to ASCII case; the first match wins and duplicates are kept.
// One process-wide document serves the language's INI commands; it is written
// back when another file is opened and at process exit, never into a "mem://"
// block, nor over a file that exists but could not be read (held by another
// process past the wait for its turn, no descriptor free). A save replaces the
// file only with the whole new one. Model loaders keep documents of their own
// (parse and lookup only).
// Lines longer than 1024 characters are read in pieces of 1024. Main thread only.
#pragma once

#include <cstdint>

#include "core/grow_vector.h"
#include "core/rt_string.h"
#include "services/file_channel_turns.h"

struct KeyValuePair {
  RtString key;
  RtString value;
};

struct IniSection {
  RtString name;
  GrowVector<KeyValuePair> entries;
};

struct IniFile {
  GrowVector<IniSection*> sections;  // owned
  RtString file_name;
  uint8_t changed;
  ChanFound found;  // what the parse found under the name: an unreadable file is never written
};

IniFile* ini_create();
void ini_destroy(IniFile* document);

// False when memory ran out: the document is then empty and counts as of a
// file that could not be read (never written back), and the log says so.
bool ini_parse(IniFile& document, const RtString& file_name);
// False when changes were to be saved and are not on disk (the log says why).
bool ini_save(IniFile& document);
RtString ini_lookup(const IniFile& document, const RtString& section, const RtString& key, const RtString& fallback);
void ini_section_copy(IniSection& target, const IniSection& source);

// The process-wide document, made on first use (its at-exit save registered then).
IniFile& ini_global();
void ini_open(const RtString& file_name);
RtString ini_global_read(const RtString& section, const RtString& key, const RtString& fallback);
// An empty key removes the section; an empty value removes the entry.
void ini_set(const RtString& section, const RtString& key, const RtString& value);
void ini_global_save_at_exit();
