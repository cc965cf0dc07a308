// Platform layer: what the process knows about itself, the executable's path and its command
// line in the single-text form the runtime keeps (program path first, arguments quoted as the
// Windows argument rules read them back).
#pragma once

#include <string>

// Absolute path of the running executable (/proc/self/exe); "" when it cannot be read.
std::string plat_executable_path();

// The process's whole command line: its argument vector (/proc/self/cmdline) joined by
// plat_join_command_line. "" when it cannot be read.
std::string plat_command_line();

// Joins arguments into one command line: an argument without blanks, tabs, line ends or '"' is
// taken as it is; any other (and the empty one) is put in double quotes, each '"' escaped with
// '\', and backslashes doubled where they come before a '"' or before the closing quote.
std::string plat_join_command_line(int argc, const char* const* argv);
