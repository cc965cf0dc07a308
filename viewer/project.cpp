// The viewer's project unit: the settings compiled into the program, applied
// before start-up, its three build texts and its start and exit hooks.
#include "core/program.h"
#include "core/runtime_state.h"
#include "services/command_line.h"
#include "viewer/viewer.h"

void viewer_project_settings() {
  g_screen_width = 1280;
  g_screen_height = 768;
  g_fullscreen = 0;
  g_start_mouse_hidden = 1;
  g_start_fps = 6000;
  g_debug_mode = 0;
  g_multisample = 0;
  str_assign_cstr(sys_app_name(), "VESKA");
}

RtString project_compiled_text() { return __TORVANE__::viewer_text("Feb 13 2019-19:07:06"); }
RtString project_host_id_text() { return __TORVANE__::viewer_text("5e0c9b12"); }
RtString project_version_text() { return __TORVANE__::viewer_text("000.001"); }

void viewer_exit_hook() {}

void __TORVANE__::project_start_hook() {}
