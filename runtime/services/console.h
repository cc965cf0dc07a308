// Console streams of the language: a text to standard error, a line from standard input, and
// binding the standard streams to the user's terminal.
#pragma once

#include "core/rt_string.h"

// Writes the text (up to its first zero byte) to standard error and flushes it; the flush's
// result, 0 on success.
int con_print_stderr(const RtString& text);

// One line of standard input without its line end, as a new string; "" at end of input. Lines
// longer than 4094 bytes come back in pieces over several calls.
RtString con_read_line();

// Binds standard input and output to the process's terminal; standard error stays.
void con_open();
