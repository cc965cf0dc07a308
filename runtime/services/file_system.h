// File system commands of the language: tests for files and folders, the
// current folder, make, delete, rename, copy, file time and size, directory
// listing with wildcard patterns, the environment and slash conversion.
// Relies on the platform file layer (case-insensitive names), the FileChannel
// record and the archive lookup. Failures set error 3 where the command says so.
#pragma once

#include <cstdint>

#include "core/rt_string.h"

// The runtime's case-insensitive comparison: both texts folded to lower case
// (ASCII letters) and compared byte by byte up to their terminators.
int32_t fs_stricmp(const char* a, const char* b);
