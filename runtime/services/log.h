// The runtime's log, "ErrorLog.txt" in the private temporary folder: each append opens the
// file, adds one text unchanged (no separator, no time stamp) and closes it again. Nothing is
// kept between calls, so a change of the temporary folder shows at the next append.
#pragma once

#include <string>

// Appends `text` (null appends "NULL") with up to 5 immediate open attempts; when none opens
// the file the text is dropped without a trace. Appends from threads of this process take
// turns and never cost each other an attempt. Never touches the runtime error code.
void log_error_append(const char* text);

// Appends `what "name" not loaded: out of memory` and a line end, put together without the heap
// (a name is cut at 1024 characters).
void log_out_of_memory(const char* what, const char* name);

// The log's path: the temporary folder, '/' separators, "ErrorLog.txt"; "" when the folder
// cannot be had. No length limit: the file is reached through the folder's own handle.
std::string log_error_path();
