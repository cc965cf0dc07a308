// Windowed and full-screen modes of the device window, the mode switch of the
// screen-size command, the preparation for system dialogs and the notice of a
// new screen size.
// Relies on platform/window.h for styles, placement and display modes.
// Other programs' window placements cannot be read here, so the list the
// windowed mode restores after full screen is always empty; the pause between
// its two passes is kept, as callers time against it.
#include <algorithm>
#include <cstdio>

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "services/log.h"
#include "services/threads.h"

namespace {

void restore_window_placements_twice() { thread_sleep(500); }

}  // namespace

int OpenGLPrisms::set_windowed() {
  if (fullscreen) {
    plat_restore_display_mode(window);
    restore_window_placements_twice();
  }
  plat_set_window_style(window, WinStyle::captioned);
  // Centred in the work area; a window larger than it keeps its frame's
  // top-left corner inside it. A frame the window manager has not told yet
  // is put by the manager at the corner asked for the window.
  WinRect work = plat_work_area(window);
  WinRect frame = plat_window_frame(window);
  int x = std::max(work.left + (work.right - work.left - width) / 2, work.left + frame.left);
  int y = std::max(work.top + (work.bottom - work.top - height) / 2, work.top + frame.top);
  plat_set_window_pos(window, x, y, width, height, false);
  plat_show_window(window, SW_SHOWNORMAL);
  plat_bring_to_front(window);
  set_viewport(0, 0, 0, 0, 1.0f);
  fullscreen = false;
  return 1;
}

int OpenGLPrisms::set_fullscreen() {
  DisplayMode desktop = plat_desktop_mode();
  bool with_depth = colour_bits != 0 && colour_bits != desktop.bits_per_pixel;
  bool changed = plat_change_display_mode(window, width, height, with_depth ? colour_bits : 0);
  if (!changed && with_depth) changed = plat_change_display_mode(window, width, height, 0);
  if (!changed) {
    plat_beep();
    log_error_append("No Fullscreen Mode available\n");
    set_windowed();
    return 0;
  }
  set_viewport(0, 0, 0, 0, 1.0f);
  plat_set_window_style(window, WinStyle::popup);
  plat_show_window(window, SW_RESTORE);
  plat_bring_to_front(window);
  plat_set_window_pos(window, 0, 0, width, height, true);
  set_viewport(0, 0, 0, 0, 1.0f);
  fullscreen = true;
  return 1;
}

int OpenGLPrisms::set_mode(int w, int h, int bits, int fullscreen_flag) {
  if (w != 0) width = w;
  if (h != 0) height = h;
  if (bits != 0) colour_bits = bits;
  virtual_width = virtual_height = 0;
  set_windowed();
  return fullscreen_flag != 0 ? set_fullscreen() : set_windowed();
}

void OpenGLPrisms::set_size(int w, int h) {
  width = w;
  height = h;
  set_viewport(0, 0, 0, 0, 1.0f);
}

int OpenGLPrisms::leave_fullscreen() {
  if (fullscreen) plat_restore_display_mode(window);
  plat_set_window_style(window, WinStyle::plain);
  plat_show_window(window, SW_HIDE);
  fullscreen = false;
  pump_messages(nullptr, false);
  return 1;
}

void rt_notify_screen_size(int32_t width, int32_t height) {
  char line[64];
  std::snprintf(line, sizeof line, "tvn_notify_screen_size %dx%d\n", width, height);
  log_error_append(line);
  g_desktop_width = g_screen_width = width;
  g_desktop_height = g_screen_height = height;
  if (g_device) {
    g_device->width = width;
    g_device->height = height;
  }
}
