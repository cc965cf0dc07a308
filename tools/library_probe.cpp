// A program that uses the runtime without a window, as a program linked
// against the library does: from its own main it writes two lines to a file
// on a numbered channel, with a print to standard output, a text to standard
// error and a runtime error's "error: 3" line between them, sets a key of an
// INI file and a line of a numbered-line file, and ends through the shell's
// program end, which it installs as its own first: its quit callback prints
// its name, and the saves come with the process's end.
//   library_probe FOLDER [--until-stopped]
// Its files are FOLDER/user.dat, FOLDER/game.ini and FOLDER/lines.txt. With
// --until-stopped it logs "library probe: waiting" once its changes are made
// and then sleeps in steps of 20 ms until a request to stop ends it.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/call_by_name.h"
#include "core/rt_error.h"
#include "core/rt_string.h"
#include "gfx2d/device.h"
#include "services/console.h"
#include "services/file_channels.h"
#include "services/ini.h"
#include "services/line_data.h"
#include "services/log.h"
#include "shell/program_end.h"

namespace {

RtString text(const std::string& s) {
  RtString t;
  str_from_cstr(t, s.c_str());
  return t;
}

void on_quit() {
  std::printf("TVN_ON_QUIT\n");
  std::fflush(stdout);
}

}  // namespace

NamedFunction g_named_functions[] = {
    {on_quit, "TVN_ON_QUIT"},
    {nullptr, nullptr},
};

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: library_probe FOLDER [--until-stopped]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const bool until_stopped = argc > 2 && std::strcmp(argv[2], "--until-stopped") == 0;
  rt_set_program_end_handler(app_end);
  RtString user = text(folder + "/user.dat"), first = text("USERDATA 0"), second = text("USERDATA 1");
  RtString printed = text("PRINTED-TO-STDOUT\n"), to_stderr = text("PRINTED-TO-STDERR\n");
  chan_open(0, user, 0);
  chan_write_line(0, first);
  rt_print_stdout(printed);
  con_print_stderr(to_stderr);
  rt_raise_error(ERR_NO_SUCH_FILE);
  chan_write_line(0, second);
  chan_close(0);
  RtString ini = text(folder + "/game.ini"), section = text("Player"), key = text("name"), value = text("Ann");
  ini_open(ini);
  ini_set(section, key, value);
  RtString lines = text(folder + "/lines.txt"), line = text("line two");
  fs_linefile_write_str(lines, 2, line);
  for (RtString* s : {&user, &first, &second, &printed, &to_stderr, &ini, &section, &key, &value, &lines, &line})
    str_release(*s);
  if (until_stopped) {
    log_error_append("library probe: waiting\n");
    for (;;) scr_sleep_ms(20);
  }
  app_end();
}
