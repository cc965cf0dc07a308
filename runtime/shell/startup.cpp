// The start-up sequence, which first installs the shell's program end, the
// device's window procedure, typed-character sink and fade frame step, and the
// window layer's log. Its progress lines in the log are the only trace of
// how far start-up came, so their wording and order are kept exactly.
// Relies on the log, the clock, random numbers, the device, the 3D engine, the
// session record, the input context, the DLL import registry and the entry's
// executable folder, the archive lookups, the fonts and the sound device.
#include "shell/startup.h"

#include <cstdio>
#include <string>

#include "core/random.h"
#include "core/rt_error.h"
#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "gfx2d/device.h"
#include "gfx2d/fonts.h"
#include "gfx2d/render_state.h"
#include "gfx2d/screen_grab.h"
#include "net/session.h"
#include "platform/process_info.h"
#include "platform/window.h"
#include "services/clock.h"
#include "services/console.h"
#include "services/file_channel.h"
#include "services/log.h"
#include "services/pack_archive.h"
#include "shell/dll_imports.h"
#include "shell/entry.h"
#include "shell/input_context.h"
#include "shell/program_end.h"
#include "shell/show_screen.h"
#include "shell/sound.h"
#include "shell/win_proc.h"

namespace {

void stamp_frame_times() {
  g_frame_time = g_prev_frame_time = g_start_time = clock_elapsed_ms();
}

void report_no_window() {
  std::string why = std::string("window: cannot open the window or its OpenGL context: ") +
                    plat_last_error() + "\n";
  log_error_append(why.c_str());
  RtString text;
  str_from_cstr(text, why.c_str());
  con_print_stderr(text);
  str_release(text);
}

}  // namespace

// The first of the names that exists as a file or in the archive.
void app_load_small_font() {
  static const char* const names[] = {"Media/smalfont.png", "Media/smalfont.bmp", "smalfont.png", "smalfont.bmp"};
  for (const char* candidate : names) {
    RtString name;
    str_from_cstr(name, candidate);
    const bool found = pak_resolve_media_path(name) != 0;
    if (found) font_load(name, 0);
    str_release(name);
    if (found) break;
  }
  font_select(0, 1.0);
}

void app_install_hooks() {
  rt_set_program_end_handler(app_end);
  dev_set_window_procedure(win_proc);
  dev_set_char_sink(inp_queue_char);
  dev_set_screen_shower(app_show_screen);
  plat_set_window_log(log_error_append);
}

bool app_start(void* instance, int show_flag, const char* caption) {
  app_install_hooks();
  chan_remove_path(log_error_path().c_str());
  log_error_append("Start new log...\n");
  g_pause_enabled = 1;
  log_error_append("timer\n");
  clock_init();
  log_error_append("prsm\n");
  g_device = new OpenGLPrisms;
  log_error_append("prsm init\n");
  OpenGLPrisms& device = *g_device;
  if (!device.create(instance, g_screen_width, g_screen_height, 0, g_start_fps, g_multisample)) {
    report_no_window();
    return false;
  }
  g_main_window = device.window;
  plat_set_window_title(g_main_window, caption);
  log_error_append("Cptn\n");
  str_assign_cstr(app_caption_string(), caption);
  rnd_isaac_seed(static_cast<uint32_t>(static_cast<int32_t>(clock_since_start_ms())));
  log_error_append("Network\n");
  g_session = sess_create();
  g_prisms3d = new Prisms3D(g_device);
  dev_set_scene_matrix_source(e3d_scene_matrices);
  log_error_append("Input\n");
  g_input = new InputContext;
  inp_context_construct(*g_input);
  log_error_append("Window mode\n");
  if (g_fullscreen != 0) device.set_fullscreen();
  else device.set_windowed();
  log_error_append("Create DXin\n");
  inp_init(*g_input, g_main_window, instance, g_start_mouse_hidden != 0);
  log_error_append("reptr\n");
  g_current_font = 0;
  g_input->window = device.window;
  log_error_append("getexe\n");
  log_error_append("cd\n");
  std::string folder = app_change_to_exe_folder();
  std::string line = "exepath=curdir= " + folder + "\n";
  log_error_append(line.c_str());
  pak_create_lookups();
  log_error_append("shoeboxing...\n");
  RtString exe;
  str_from_cstr(exe, plat_executable_path().c_str());
  pak_set_lookup_paths(exe, exe);
  str_release(exe);
  log_error_append("init gettimer\n");
  stamp_frame_times();
  log_error_append("clear screen\n");
  draw_set_clear_colour(0);
  log_error_append("flip\n");
  device.show_frame(nullptr);
  log_error_append("mk2D\n");
  device.reset_render_state();
  device.build_default_font(0);
  log_error_append("finding font...\n");
  app_load_small_font();
  g_paused = 0;
  plat_set_cursor_arrow();
  stamp_frame_times();
  if (show_flag == 0) {
    device.leave_fullscreen();
    plat_show_window(g_main_window, SW_HIDE);
  }
  inp_show_mouse(g_start_mouse_hidden == 0);
  sys_resolve_imports();
  if (g_enable_mouse_in_pointer) {
    log_error_append("Win8+ mouse as pointer\n");
    g_enable_mouse_in_pointer(1);
  } else {
    // Here the mouse needs no switch to arrive, with its wheel, as mouse input.
    log_error_append("mouse as mouse input: this system has no pointer mode\n");
  }
  snd_open_device(g_main_window, device.window);
  snd_init_slots();
  log_error_append("Init Finalized\n");
  return true;
}
