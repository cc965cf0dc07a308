// The main window's procedure: program end on close, pause and resume on
// deactivation and activation with the pause title, no screen saver, the
// waiting frame shown again when the window is exposed, and the touch table
// kept from pointer messages.
// Relies on the runtime state, pause handling, program end and the DLL import
// registry that binds the pointer entry points at start-up.
#include "shell/win_proc.h"

#include <string>

#include "core/runtime_state.h"
#include "shell/dll_imports.h"
#include "shell/program_end.h"
#include "shell/show_screen.h"

namespace {

void set_main_title(bool paused_title) {
  std::string title(app_caption_string().buf);
  if (paused_title) title += " <pause>";
  plat_set_window_title(g_main_window, title.c_str());
}

void on_activate(uintptr_t wparam) {
  if (g_debug_mode != 0) return;
  uint32_t state = wparam & 0xFFFF;
  if (state == WA_INACTIVE) {
    rt_set_window_inactive(1);
    if (g_paused != 0 && g_pause_enabled != 0) set_main_title(true);
  } else if (state == WA_ACTIVE || state == WA_CLICKACTIVE) {
    rt_set_window_inactive(0);
    if (g_paused == 0 && g_pause_enabled != 0) set_main_title(false);
  }
}

// The pointer's slot: its own, else the first free one; -1 when all 32 are
// held by other pointers.
int find_touch_slot(int32_t pointer_id) {
  for (int i = 0; i < TOUCH_SLOTS; ++i)
    if (g_touch_slots[i].pointer_id == pointer_id) return i;
  for (int i = 0; i < TOUCH_SLOTS; ++i)
    if (g_touch_slots[i].pointer_id == 0) return i;
  return -1;
}

void touch_update(int32_t mode, uintptr_t wparam) {
  int32_t pointer_id = static_cast<int32_t>(wparam & 0xFFFF);
  if (pointer_id == 0) return;
  // A pointer whose information cannot be read keeps its slot as it was.
  PointerTouchInfo info{};
  if (!g_get_pointer_touch_info || !g_get_pointer_touch_info(static_cast<uint32_t>(pointer_id), &info))
    return;
  int n = find_touch_slot(pointer_id);
  if (n < 0) return;
  TouchSlot& slot = g_touch_slots[n];
  int32_t b = static_cast<int32_t>((info.pointer_flags >> 4) & 7);
  if (mode == 0) {
    slot.buttons = b;
  } else if (mode == 1) {
    slot.buttons |= b;
    slot.pointer_id = pointer_id;
  } else if (mode == -1) {
    slot.buttons &= b;
    slot.pointer_id = 0;
  }
  int x = info.screen_x, y = info.screen_y;
  plat_screen_to_client(g_main_window, x, y);
  slot.x = x;
  slot.y = y;
}

// Runs before program entry: the table is clear and both entry points are
// declared for start-up to bind.
const bool g_window_unit_ready = [] {
  win_static_init();
  return true;
}();

}  // namespace

void win_static_init() {
  for (TouchSlot& slot : g_touch_slots) slot = {0, 0, 0, 0};
  sys_declare_import("user32.dll", "GetPointerTouchInfo",
                     reinterpret_cast<void**>(&g_get_pointer_touch_info));
  sys_declare_import("User32.dll", "EnableMouseInPointer",
                     reinterpret_cast<void**>(&g_enable_mouse_in_pointer));
}

void inp_touch_state(int32_t n, int32_t& x, int32_t& y, int32_t& buttons) {
  if (n < 0 || n >= TOUCH_SLOTS) {
    x = y = buttons = 0;
    return;
  }
  x = g_touch_slots[n].x;
  y = g_touch_slots[n].y;
  buttons = g_touch_slots[n].buttons;
}

void inp_on_pointer_event(int32_t mode, uintptr_t wparam) { touch_update(mode, wparam); }

intptr_t win_proc(WinHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  switch (message) {
    case WM_CLOSE:
      app_end();
      // Program end is already under way: it finishes the shutdown.
      plat_destroy_window(window);
      plat_post_quit_message(0);
      return 0;
    case WM_ACTIVATE:
      on_activate(wparam);
      return 0;
    case WM_SYSKEYUP:
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      app_repaint_waiting_frame();
      return 0;
    case WM_SYSCOMMAND: {
      uint32_t command = wparam & 0xFFF0;
      if (command == SC_SCREENSAVE || command == SC_MONITORPOWER) return 0;
      if (command == SC_CLOSE) plat_post_quit_message(0);
      return plat_def_window_proc(window, message, wparam, lparam);
    }
    case WM_POINTERUPDATE:
      touch_update(0, wparam);
      return plat_def_window_proc(window, message, wparam, lparam);
    case WM_POINTERDOWN:
      touch_update(1, wparam);
      return plat_def_window_proc(window, message, wparam, lparam);
    case WM_POINTERUP:
      touch_update(-1, wparam);
      return plat_def_window_proc(window, message, wparam, lparam);
    default:
      return plat_def_window_proc(window, message, wparam, lparam);
  }
}
