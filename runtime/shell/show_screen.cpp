// The show-screen step: activation request, frame clock, the paused wait,
// keyboard and mouse poll, Escape and Left-Alt+F4, background video re-loop, message pump
// and frame presentation;
// the 2D reset after each frame; the waiting loop and the pause callbacks.
// A window exposed while a paused frame step waits gets that frame again:
// X keeps nothing of a window that was unmapped, as a minimised one is.
#include "shell/show_screen.h"

#include <cstdio>

#include "core/call_by_name.h"
#include "core/rt_error.h"
#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "gfx2d/device.h"
#include "gfx2d/render_state.h"
#include "gfx2d/viewport.h"
#include "platform/window.h"
#include "services/clock.h"
#include "services/log.h"
#include "services/threads.h"
#include "shell/input_commands.h"
#include "shell/input_context.h"
#include "shell/program_end.h"
#include "shell/video.h"

namespace {

// Entries of the key states: Escape, left Alt, F4, and 129, which ends the
// program together with Escape.
constexpr int KEY_ESCAPE = 1;
constexpr int KEY_LEFT_ALT = 56;
constexpr int KEY_F4 = 62;
constexpr int KEY_129 = 129;

bool key_down(int code) {
  if (!g_input) return false;
  inp_poll_keyboard(*g_input, false);
  return inp_key_down(*g_input, code);
}

bool escape_pressed() { return key_down(KEY_129) || key_down(KEY_ESCAPE); }

// True while the frame step waits with the program's frame drawn but not shown.
bool g_frame_waiting = false;

ProgramFunction find_msg_hook() {
  RtString name;
  str_from_cstr(name, "TVN_WIN32_MSG");
  ProgramFunction hook = rt_find_named_function(name);
  str_release(name);
  return hook;
}

void look_up_msg_hook() {
  if (g_msg_hook_state != -1) return;
  g_msg_hook = find_msg_hook();
  g_msg_hook_state = g_msg_hook ? 1 : 0;
}


void paused_loop() {
  log_error_append("pause loop in showscreen/hibernate\n");
  while (g_paused != 0 && g_activation_request == 0) {
    thread_sleep(500);
    app_pump_messages(true);
    thread_sleep(500);
    rt_call_by_name_cstr("TVN_ON_HIDE");
  }
  log_error_append("pause loop ended\n");
  rt_call_by_name_cstr("TVN_ON_RESUME");
  g_paused = 0;
}

void bring_main_window_to_front() {
  std::printf("activate\n");
  plat_show_window(g_main_window, SW_SHOW);
  plat_bring_to_front(g_main_window);
  std::printf("ok\n");
  std::fflush(stdout);
  g_activation_request = 0;
}

}  // namespace

int rt_call_by_name_cstr(const char* name) {
  RtString s;
  str_from_cstr(s, name);
  int found = rt_call_by_name(s);
  str_release(s);
  return found;
}

void app_show_frame() {
  if (g_activation_request != 0) bring_main_window_to_front();
  g_prev_frame_time = g_frame_time;
  g_frame_time = clock_elapsed_ms();
  // A callback of the wait may show a screen of its own.
  const bool outer_waiting = g_frame_waiting;
  g_frame_waiting = true;
  while (g_paused != 0) {
    g_idle_frames = 31;
    app_process_messages();
  }
  g_frame_waiting = outer_waiting;
  g_key_query_count = 0;
  if (g_input) {
    inp_poll_keyboard(*g_input, false);
    inp_update_all_mice(*g_input);
  }
  if (g_escape_ends != 0 && escape_pressed()) {
    rt_raise_error(0);
    app_end();
    return;
  }
  if (key_down(KEY_LEFT_ALT) && key_down(KEY_F4)) {
    rt_raise_error(0);
    app_end();
    return;
  }
  if (g_prisms3d) g_prisms3d->set_shadow_pass(false);
  app_pump_messages(false);
  if (g_device) g_device->show_frame(g_msg_hook);
}

void app_frame_reset_2d() {
  scr_set_viewport(0, 0, 0, 0);
  if (g_device) {
    g_device->clear_screen();
    g_device->set_alpha_test(1.0f);
    dev_state_enable(RS_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    g_device->global_alpha = 1.0f;
    dev_set_colour(1, 1, 1, 1);
  }
  e3d_cmd_set_texture_mode(0);
  if (g_prisms3d) g_prisms3d->shader_use(-1);
  if (g_input) g_input->poll_counter = 100000;
  ++g_idle_frames;
}

void app_show_screen() {
  app_show_frame();
  app_frame_reset_2d();
}

void app_pump_messages(bool wait) {
  video_bg_serve_loop();
  look_up_msg_hook();
  if (g_device) g_device->pump_messages(g_msg_hook, wait);
}

void app_process_messages() {
  app_pump_messages(false);
  if (g_idle_frames <= 29) return;
  int32_t x0, y0, b1, b2;
  inp_mouse_state(x0, y0, b1, b2);
  for (int turn = 0; turn < 100; ++turn) {
    app_pump_messages(true);
    // Nothing comes any more: the wait would only sleep out its turns.
    if (plat_window_display_lost()) return;
    if (g_paused != 0) paused_loop();
    if (g_input) inp_update_all_mice(*g_input);
    if (g_escape_ends != 0 && escape_pressed()) app_end();
    for (int code = 0; code <= 254; ++code) {
      if (++g_key_query_count > 128) {
        g_key_query_count = 0;
        if (g_input) inp_poll_keyboard(*g_input, false);
      }
      if (key_down(code)) {
        g_idle_frames = 0;
        return;
      }
    }
    int32_t x, y;
    inp_mouse_state(x, y, b1, b2);
    if (x != x0 || y != y0 || b1 != 0 || b2 != 0) {
      g_idle_frames = 0;
      return;
    }
    thread_sleep(10);
  }
}

void app_repaint_waiting_frame() {
  if (g_frame_waiting && g_device) g_device->repaint_window();
}

void app_idle_counter_reset() { g_idle_frames = 0; }

void win_call_msg_hook() {
  static bool looked_up = false;
  static ProgramFunction hook = nullptr;
  if (!looked_up) {
    looked_up = true;
    hook = find_msg_hook();
  }
  if (hook) hook();
}

void rt_set_window_inactive(int32_t inactive) {
  int32_t p = inactive != 0 && g_pause_enabled != 0 ? 1 : 0;
  if (p != g_paused) {
    g_paused = p;
    rt_call_by_name_cstr(p ? "TVN_ON_PAUSE" : "TVN_ON_RESUME");
  }
  g_paused = p;
}

void rt_set_pause_enabled(int32_t enabled) {
  g_pause_enabled = enabled != 0 ? 1 : 0;
  if (enabled == 0 && g_paused != 0) {
    g_paused = 0;
    rt_call_by_name_cstr("TVN_ON_RESUME");
  }
}
