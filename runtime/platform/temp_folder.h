// Platform layer: the private per-user temporary folder.
// The folder is $TMPDIR (or /tmp when unset or empty, or when the folder neither exists there nor
// can be made) + "/torvane-" + the user id, made with mode 0700 on first use. It is used only while it is a real directory (not a link), owned by
// the user and closed to group and others; otherwise every operation here fails, so nothing
// is ever read from or written to a folder someone else controls. $TMPDIR is read afresh at
// every call, so a change of the environment takes effect at the next one.
#pragma once

#include <cstdio>
#include <string>

// The folder's path with a trailing '/', made when missing; "" when it cannot be made or fails
// the checks above.
std::string plat_temp_folder();

// Opens the file `name` (a plain name without '/', not "." or "..") inside the folder with an
// fopen mode ("r", "w", "a", each with optional "+" and "b"; files are created with mode 0600).
// The last component is never followed when it is a link, and the file is held without sharing:
// while one open holds it, any other open through this layer fails at once (an exclusive
// non-blocking flock). Only a regular file is opened, as a blocking open would; anything else
// (a FIFO too) fails at once without being opened. Returns null on any failure, with errno set.
std::FILE* plat_temp_fopen(const char* name, const char* mode);
// Creates the file `name` inside the folder for reading and writing, with mode 0600, only when
// nothing exists under the name (a link, even a dangling one, included); held as above. Null on
// any failure, with errno set (EEXIST when something is there).
std::FILE* plat_temp_create_new(const char* name);
// Removes the file, link (never what it points to) or empty folder `name` inside the folder;
// false when nothing was removed, with errno set.
bool plat_temp_remove(const char* name);
