// Program entry and the small pieces of start-up and shutdown that share the
// executable's folder and the program's exit hook.
// Relies on the command line and application name, start-up, call by name,
// program end and the platform's process and file layers.
#include "shell/entry.h"

#include <cstdlib>

#include "core/call_by_name.h"
#include "core/program.h"
#include "core/rt_error.h"
#include "platform/files.h"
#include "platform/process_info.h"
#include "services/command_line.h"
#include "services/file_channels.h"
#include "shell/program_end.h"
#include "shell/startup.h"

namespace {

void clear_error_words() {
  g_error_position = 0;
  g_last_error = 0;
  g_current_position = 0;
}

}  // namespace

void win_main(void* instance, void* previous_instance, const char* command_line, int show_flag) {
  sys_set_command_line(plat_command_line().c_str());
  viewer_project_settings();
  // Without its window and context the program cannot run: start-up has
  // logged why and said it on standard error.
  if (!app_start(instance, show_flag, sys_app_name().buf)) std::exit(1);
  clear_error_words();
  viewer_main();
  RtString loop;
  str_from_cstr(loop, "TVN_ON_LOOP");
  if (rt_find_named_function(loop)) rt_run_named_loop(loop);
  str_release(loop);
  app_end();
  std::exit(0);
}

int app_library_entry(void* instance, int word2, int word3) {
  viewer_project_settings();
  app_start(instance, 1, sys_app_name().buf);
  clear_error_words();
  return 1;
}

void app_close_files_and_exit_hook() {
  chan_close_all();
  viewer_exit_hook();
}

std::string app_change_to_exe_folder() {
  std::string path = plat_executable_path();
  size_t cut = path.find_last_of("/\\");
  std::string folder = cut == std::string::npos ? path : path.substr(0, cut);
  plat_change_dir(folder.c_str());
  return folder;
}
