// Console streams. Relies on the C standard streams and the platform's console binding.
// Input is read in binary, so the text-mode rule of reading CR LF as one line end is applied
// here: a line end is "\n" or "\r\n", and other carriage returns stay in the text.
#include "services/console.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "core/rt_error.h"
#include "platform/console.h"

namespace {

constexpr int CON_LINE_ROOM = 4095;

// Whether the last read filled the buffer before any line end: the line end
// read next belongs to that line and is no line of its own. It is taken then,
// not looked for at once, where it could wait on input not yet typed.
bool g_piece_open = false;

bool is_line_end(const char* text) { return std::strcmp(text, "\n") == 0 || std::strcmp(text, "\r\n") == 0; }

}  // namespace

int con_print_stderr(const RtString& text) { return rt_print_stderr(text); }

RtString con_read_line() {
  char line[CON_LINE_ROOM];
  bool after_piece = g_piece_open;
  do {
    line[0] = 0;
    if (!std::fgets(line, CON_LINE_ROOM, stdin)) line[0] = 0;
  } while (std::exchange(after_piece, false) && is_line_end(line));
  RtString result;
  str_from_cstr(result, line);
  g_piece_open = result.length == CON_LINE_ROOM - 1 && result.buf[result.length - 1] != '\n';
  if (result.length > 0 && result.buf[result.length - 1] == '\n') {
    --result.length;
    if (result.length > 0 && result.buf[result.length - 1] == '\r') --result.length;
    result.buf[result.length] = 0;
  }
  return result;
}

void con_open() { plat_console_open(); }
