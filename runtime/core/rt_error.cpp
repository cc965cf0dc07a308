// Runtime error word, its texts, debug output, stdout printing and assertions.
#include "core/rt_error.h"

#include <cstdio>
#include <cstdlib>

#include "platform/debugger.h"

// Raising an error stores its code with a copy of the current position and prints it; a fatal
// raise also sets the fatal flag, then ends the program. Ending goes through the installed
// handler, or without one through exit, whose status comes from that flag. Debug text is built
// only while a debugger is present.
int32_t g_last_error = 0;
int32_t g_error_position = 0;
int32_t g_current_position = 0;
bool g_fatal_error = false;

namespace {

ProgramEndHandler g_program_end = nullptr;

}  // namespace

void rt_set_program_end_handler(ProgramEndHandler handler) { g_program_end = handler; }

void rt_end_program() {
  // A handler may return, and control then goes back to the caller, even after a fatal error.
  if (g_program_end) {
    g_program_end();
    return;
  }
  std::printf("exit\n");
  std::fflush(stdout);
  std::exit(g_fatal_error ? 1 : 0);
}

int32_t rt_raise_error(int32_t code) {
  // Code 0 keeps an earlier error and its position.
  if (code == 0) return 0;
  g_last_error = code;
  g_error_position = g_current_position;
  char text[32];
  // Hexadecimal here, decimal in rt_last_error_text: code 20 prints as "error: 14" but reads "0020
  // out of data" there.
  std::snprintf(text, sizeof text, "error: %x\n", static_cast<unsigned>(code));
  std::printf("%s", text);
  std::fflush(stdout);
  return code;
}

void rt_raise_fatal(int32_t code) {
  rt_raise_error(code);
  g_fatal_error = true;
  rt_end_program();
}

void rt_clear_last_error() { g_last_error = 0; }

static const char* error_text(int32_t code) {
  switch (code) {
    case ERR_NONE: return "success";
    case ERR_NO_SUCH_FILE: return "no such file";
    case ERR_OUT_OF_MEMORY: return "out of memory";
    case ERR_OUT_OF_BOUNDS: return "out of bounds";
    case ERR_OUT_OF_DATA: return "out of data";
    default: return "unknown error";
  }
}

RtString rt_last_error_text() {
  char text[64];
  std::snprintf(text, sizeof text, "%.4d %s", g_last_error, error_text(g_last_error));
  RtString s;
  str_from_cstr(s, text);
  return s;
}

void rt_debug_output_cstr(const char* text) {
  if (!plat_debugger_present()) return;
  RtString joined;
  str_from_cstr(joined, "TX");
  str_append_cstr(joined, text);
  plat_debug_output(joined.buf);
  str_release(joined);
}

void rt_debug_output(const RtString& text) {
  if (!plat_debugger_present()) return;
  RtString joined = str_concat_cstr_str("TX", text);
  plat_debug_output(joined.buf);
  str_release(joined);
}

void rt_print_stdout(const RtString& text) {
  // Writes by length, so embedded zero bytes get through; rt_print_stderr stops at the first one.
  std::fwrite(text.buf, 1, text.length, stdout);
  std::fflush(stdout);
}

int rt_print_stderr(const RtString& text) {
  std::fprintf(stderr, "%s", text.buf);
  return std::fflush(stderr);
}

void rt_assert(int32_t value) {
  if (value != 0) return;
  rt_debug_output_cstr("Assertion: Value = 0\n");
  rt_raise_fatal(ERR_ASSERTION);
}
