// Other programs: start one from a command line (split into an argument
// vector by the other platform's quoting rules, never handed to a shell),
// optionally wait for its exit code, and open a document or address with the
// desktop's associated program. Implemented by spawn_posix.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Splits a command line: blanks separate arguments, double quotes group them,
// 2n backslashes before a quote give n backslashes and the quote toggles
// grouping, 2n+1 give n backslashes and a literal quote.
std::vector<std::string> plat_split_command_line(const char* command_line);

// Starts argv[0] (looked up on PATH; '\' in it becomes '/'). With wait set,
// blocks until it ends and stores its exit code. False when it cannot start.
bool plat_spawn(const std::vector<std::string>& argv, bool wait, uint32_t* exit_code);

// Hands the text to xdg-open without waiting.
bool plat_shell_open(const char* target);
