// The runtime's log, "ErrorLog.txt" in the private temporary folder: each append opens the
// file, adds one text unchanged (no separator, no time stamp) and closes it again. Nothing is
// kept between calls, so a change of the temporary folder shows at the next append.
#pragma once

#include <string>

// Appends `text` (null appends "NULL") with up to 5 immediate open attempts; when none opens
// the file the text is dropped without a trace. Appends from threads of this process take
// turns and never cost each other an attempt. Never touches the runtime error code.
void log_error_append(const char* text);

// The log's path: the temporary folder, '/' separators, "ErrorLog.txt"; "" when the folder
// cannot be had. No length limit: the file is reached through the folder's own handle.
std::string log_error_path();
