// The packed data archive appended to an executable (or held in a "mem://"
// block), and the lookup every loader calls first. Trailer: "sbX" + signed 32-bit
// little-endian directory position (negative: counted from the end, and so is
// every entry's data offset); entries of an 8-bit name length, the name, a
// signed 32-bit data offset and stored size; each entry a codec mode-1 stream.
// An entry comes out as a registered "mem://" block or as the temporary file
// "sbx" + two capital letters + its name in the private temporary folder.
// Each lookup releases the previous result of its context, except that the
// name of the context's own block, resolved again by the loader it was handed
// to, keeps it. A damaged entry is a failed lookup. Main thread only.
#pragma once

#include <cstdint>

#include "core/rt_string.h"

constexpr uint32_t PAK_PATH_ROOM = 1024;

struct PackArchive {
  uint8_t enabled;
  char archive_path[PAK_PATH_ROOM];
  char last_temp_path[PAK_PATH_ROOM];
  uint8_t* last_block;  // registered; dropped by the next lookup of another name
};

// The runtime state's two lookup contexts: the memory-block lookup (loaders,
// through pak_resolve_media_path) and the temporary-file lookup (video). Start-up
// creates them with pak_create_lookups; shutdown releases them with
// pak_release_lookups, which frees the last block and deletes the last temporary
// file of each. Null before start-up and after shutdown.
extern PackArchive* g_pak_memory_lookup;
extern PackArchive* g_pak_file_lookup;
void pak_create_lookups();
void pak_release_lookups();

// result holds PAK_PATH_ROOM bytes. Answers 1 when it holds a usable name. A
// lookup that runs out of memory fails, with a line in the log; it frees what
// it took, and the archive serves later lookups.
int32_t pak_extract(PackArchive* context, const char* wanted, char* result, int32_t to_memory);
// On the memory-block lookup; replaces name by a "mem://" name for an entry.
// Without lookups only "mem://" names and existing files resolve.
int32_t pak_resolve_media_path(RtString& name);
// The same two, for loaders that fail whole when memory runs out: that throws
// std::bad_alloc (nothing logged), with what the lookup took freed.
int32_t pak_extract_or_throw(PackArchive* context, const char* wanted, char* result, int32_t to_memory);
int32_t pak_resolve_media_path_or_throw(RtString& name);
// Resets both lookups (creating them when missing) and points them at archives.
void pak_set_lookup_paths(const RtString& memory_lookup_path, const RtString& file_lookup_path);
void pak_reset(PackArchive& context);
