// The command-line and application-name strings. Relies on RtString. Both live from their first
// use to process exit; an exit handler, not a static destructor, releases them, so they stay
// valid for any static destructor that runs before the handler.
#include "services/command_line.h"

#include <cstdlib>

namespace {

struct ProcessText {
  bool made;
  RtString text;
};

ProcessText g_command_line;
ProcessText g_app_name;

RtString& made_on_first_use(ProcessText& holder, void (*release)()) {
  if (!holder.made) {
    holder.made = true;
    str_init(holder.text);
    std::atexit(release);
  }
  return holder.text;
}

void release_command_line() { str_release(g_command_line.text); }
void release_app_name() { str_release(g_app_name.text); }

}  // namespace

RtString& sys_command_line() { return made_on_first_use(g_command_line, release_command_line); }

void sys_set_command_line(const char* text) { str_assign_cstr(sys_command_line(), text); }

RtString sys_command_line_copy() {
  RtString copy;
  str_copy(copy, sys_command_line());
  return copy;
}

RtString& sys_app_name() { return made_on_first_use(g_app_name, release_app_name); }
