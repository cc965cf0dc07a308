// The runtime's log, "ErrorLog.txt" in the private temporary folder: each append opens the
// file, adds one text unchanged (no separator, no time stamp) and closes it again. Nothing is
// kept between calls, so a change of the temporary folder shows at the next append.
#pragma once

#include <cstddef>

constexpr size_t LOG_PATH_ROOM = 1024;

// Appends `text` (null appends "NULL") with up to 5 immediate open attempts; when none opens
// the file the text is dropped without a trace. Never touches the runtime error code.
void log_error_append(const char* text);

// Writes the log's path (temporary folder, '/' separators, "ErrorLog.txt") into `out`, which
// has room for LOG_PATH_ROOM bytes. False when the folder cannot be had or the path does not fit.
bool log_error_path(char* out);
