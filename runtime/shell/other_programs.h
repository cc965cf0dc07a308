// Other programs: open a document or address with the desktop's program, start
// a program from a command line (optionally waiting for its exit code), and
// start one after shutting the runtime down. The command line is split into
// an argument vector; no shell ever sees it.
#pragma once

#include <cstdint>

#include "core/rt_string.h"

void sys_shell_open(const RtString& target);
// 1 when the program started, 0 when not; the exit code (0 unless waited for)
// goes through exit_code.
double sys_run_program(RtString command_line, double wait, double show, double* exit_code);
[[noreturn]] void sys_run_program_and_end(const RtString& command_line);
