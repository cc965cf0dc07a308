// Console streams. Relies on the C standard streams and the platform's console binding.
// Input is read in binary, so the text-mode rule of reading CR LF as one line end is applied
// here: a line end is "\n" or "\r\n", and other carriage returns stay in the text.
#include "services/console.h"

#include <cstdio>

#include "core/rt_error.h"
#include "platform/console.h"

namespace {

constexpr int CON_LINE_ROOM = 4095;

}  // namespace

int con_print_stderr(const RtString& text) { return rt_print_stderr(text); }

RtString con_read_line() {
  char line[CON_LINE_ROOM];
  line[0] = 0;
  if (!std::fgets(line, CON_LINE_ROOM, stdin)) line[0] = 0;
  RtString result;
  str_from_cstr(result, line);
  if (result.length > 0 && result.buf[result.length - 1] == '\n') {
    --result.length;
    if (result.length > 0 && result.buf[result.length - 1] == '\r') --result.length;
    result.buf[result.length] = 0;
  }
  return result;
}

void con_open() { plat_console_open(); }
