// File system commands of the language: tests for files and folders, the
// current folder, make, delete, rename, copy, file time and size, directory
// listing with wildcard patterns, the environment and slash conversion.
// Relies on the platform file layer (case-insensitive names), the FileChannel
// record, the archive lookup and the string arrays. Names are used as given;
// only the copy's source goes through the archive. Failures set error 3 where
// the command says so; none ends the program. Main thread only.
#pragma once

#include <cstdint>

#include "core/rt_array.h"
#include "core/rt_string.h"

// The runtime's case-insensitive comparison: both texts folded to lower case
// (ASCII letters) and compared byte by byte up to their terminators.
int32_t fs_stricmp(const char* a, const char* b);

int32_t fs_file_exists(const RtString& name);
int32_t fs_is_dir(const RtString& name);
int32_t fs_make_dir(const RtString& name);
// -1 nothing there (or a folder that cannot be opened), else 1 or 0.
int32_t fs_delete(const RtString& name);
RtString fs_current_dir();
// Leaves the name in its '\' form.
double fs_change_dir(RtString& name);
void fs_rename(const RtString& source, const RtString& target);
// Nothing for a source not found; error 3 when it cannot be read or the target
// not written, the old target then kept whole.
void fs_copy_file(const RtString& source, const RtString& target);
RtString fs_file_time_text(const RtString& name);
int64_t fs_file_size(const RtString& name);
// Fills out with the current folder's subfolders, then the files matching the
// pattern, each group sorted case-insensitively; answers files + 65536 x folders.
double fs_list_dir(const RtString& pattern, RtArray& out);
int32_t fs_wildcard_match(const RtString& pattern, const RtString& name);
double fs_compare_nocase(const RtString& a, const RtString& b);
int32_t fs_to_forward_slashes(RtString& text);

// An empty name lists the whole environment, one "name=value" per line.
RtString sys_env_get(const RtString& name);
// Leaves the name followed by "=" and the value; an empty value removes it.
void sys_env_set(RtString& name, const RtString& value);
