// Shell open, running other programs and running one at the end. Relies on
// platform/spawn.h, the device's display modes and shutdown.
#include "shell/other_programs.h"

#include <cstdlib>

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "platform/spawn.h"
#include "shell/program_end.h"
#include "shell/shutdown.h"

void sys_shell_open(const RtString& target) {
  // With g_escape_ends set, the quit callback and shutdown run before the target opens; app_end
  // then finds no device left to release and ends the process, unless an end is already under way.
  if (g_escape_ends != 0) app_shutdown();
  plat_shell_open(target.buf);
  if (g_escape_ends != 0) app_end();
}

double sys_run_program(RtString command_line, double wait, double show, double* exit_code) {
  if (exit_code) *exit_code = 0;
  // Remembered so that a device that was windowed at the call is not put into full screen
  // afterwards.
  bool left_fullscreen = false;
  if (g_device && g_device->fullscreen) {
    g_device->set_windowed();
    left_fullscreen = true;
  }
  uint32_t code = 0;
  bool started = plat_spawn(plat_split_command_line(command_line.buf), wait != 0, &code);
  if (started && wait != 0 && exit_code) *exit_code = code;
  if (show != 0) plat_bring_to_front(win_main_window());
  if (left_fullscreen && g_device) g_device->set_fullscreen();
  return started ? 1.0 : 0.0;
}

void sys_run_program_and_end(const RtString& command_line) {
  app_shutdown();
  RtString copy;
  str_copy(copy, command_line);
  // Shutdown has cleared g_device, so the full-screen steps are skipped. The result is dropped:
  // the process exits with 0 even when the program did not start.
  sys_run_program(copy, 0, 1, nullptr);
  str_release(copy);
  std::exit(0);
}
