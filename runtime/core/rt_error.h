// The runtime error word and its routines: failures are reported through one
// process-wide code (printed as "error: <hex>" to stdout), never by exceptions.
// Fatal callers end the program through rt_raise_fatal, which marks the end as
// a failure (exit code 1) before program end runs. Program end belongs to the
// shell, which installs it here at start-up; before that an end prints "exit"
// and leaves the process with the same codes.
#pragma once

#include <cstdint>

#include "core/rt_string.h"

constexpr int32_t ERR_NONE = 0;
constexpr int32_t ERR_NO_SUCH_FILE = 3;
constexpr int32_t ERR_ADDRESS_FAMILY = 4;
constexpr int32_t ERR_OUT_OF_MEMORY = 7;
constexpr int32_t ERR_DIMENSIONS = 8;
constexpr int32_t ERR_OUT_OF_BOUNDS = 9;
constexpr int32_t ERR_OUT_OF_DATA = 20;
constexpr int32_t ERR_ASSERTION = 21;

extern int32_t g_last_error;
extern int32_t g_error_position;
extern int32_t g_current_position;
// Set when a fatal runtime error ends the program; program end exits with 1.
extern bool g_fatal_error;

using ProgramEndHandler = void (*)();
void rt_set_program_end_handler(ProgramEndHandler handler);
// Runs the installed program end; it returns only when program end is already
// under way.
void rt_end_program();

int32_t rt_raise_error(int32_t code);
// Raises the code, marks the end as fatal and calls program end. Program end
// runs once: when it is already under way this returns to the caller.
void rt_raise_fatal(int32_t code);
void rt_clear_last_error();
RtString rt_last_error_text();
void rt_debug_output(const RtString& text);
void rt_debug_output_cstr(const char* text);
void rt_print_stdout(const RtString& text);
// Writes the text up to its first zero byte to standard error and flushes it;
// the flush's result, 0 on success.
int rt_print_stderr(const RtString& text);
void rt_assert(int32_t value);
