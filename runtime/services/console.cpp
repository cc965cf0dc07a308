// Console streams. Relies on the C standard streams and the platform's console binding.
// Input is read in binary, so the text-mode rule of reading CR LF as one line end is applied
// here: a line end is "\n" or "\r\n", and other carriage returns stay in the text.
#include "services/console.h"

#include <cstdio>

#include "core/rt_error.h"
#include "platform/console.h"

namespace {

constexpr int CON_LINE_ROOM = 4095;

// After a read that filled the buffer: a line end right behind it belongs to that line, so a
// line of exactly the buffer's length is one line, not that line and an empty one.
bool take_line_end_behind(std::FILE* in) {
  int c = std::getc(in);
  if (c == '\n') return true;
  if (c == '\r') {
    int after = std::getc(in);
    if (after == '\n') return true;
    if (after != EOF) std::ungetc(after, in);
  }
  if (c != EOF) std::ungetc(c, in);
  return false;
}

}  // namespace

int con_print_stderr(const RtString& text) { return rt_print_stderr(text); }

RtString con_read_line() {
  char line[CON_LINE_ROOM];
  line[0] = 0;
  if (!std::fgets(line, CON_LINE_ROOM, stdin)) line[0] = 0;
  RtString result;
  str_from_cstr(result, line);
  bool ended = result.length > 0 && result.buf[result.length - 1] == '\n';
  if (ended) --result.length;
  else if (result.length == CON_LINE_ROOM - 1) ended = take_line_end_behind(stdin);
  if (ended && result.length > 0 && result.buf[result.length - 1] == '\r') --result.length;
  if (ended) result.buf[result.length] = 0;
  return result;
}

void con_open() { plat_console_open(); }
