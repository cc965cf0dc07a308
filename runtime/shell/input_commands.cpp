// The keyboard, mouse and joystick commands on the input context in g_input.
// Relies on the device for the orientation, its size and point mappings, on
// the virtual screen and drawing target of the viewport module, and on the
// show-screen waiting loop. On a rotated screen, mouse motion turns as mouse
// positions do and hat directions turn as the sticks do, so that no motion
// reads as motion. Once the display is lost the waits answer at once as if
// nothing was pressed, and a second one ends the program (program_end.h).
#include "shell/input_commands.h"

#include <algorithm>

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/viewport.h"
#include "platform/window.h"
#include "services/threads.h"
#include "shell/input_context.h"
#include "shell/program_end.h"
#include "shell/show_screen.h"

namespace {

// The joystick's record, at rest for a joystick that does not exist.
JoyState joystick(int32_t n) {
  JoyState s = plat_joystick_at_rest();
  if (g_input) inp_joystick_read(*g_input, s, n);
  return s;
}

int32_t orientation() { return g_device ? g_device->orientation : 0; }

void orient(int32_t x, int32_t y, int32_t& ox, int32_t& oy) {
  if (g_device) g_device->orient_vector(x, y, ox, oy);
  else ox = x, oy = y;
}

// The direction part of the window-to-user mapping.
void motion_to_user(int32_t dx, int32_t dy, int32_t& ox, int32_t& oy) {
  switch (orientation()) {
    case 1: ox = dy; oy = -dx; break;
    case 2: ox = -dx; oy = -dy; break;
    case 3: ox = -dy; oy = dx; break;
    default: ox = dx; oy = dy; break;
  }
}

double axis(int32_t v) { return std::clamp(static_cast<float>(v) / 32767.0f, -1.0f, 1.0f); }

// One component of a stick's pair after turning it with the screen.
double turned_axis(int32_t x, int32_t y, bool second) {
  int32_t ox, oy;
  orient(x, y, ox, oy);
  return axis(second ? oy : ox);
}

// The hat's direction in the table of POV angles; any other angle is centred.
void hat(int32_t n, int32_t& x, int32_t& y) {
  static const int32_t directions[8][2] = {{0, -1}, {1, -1}, {1, 0},  {1, 1},
                                           {0, 1},  {-1, 1}, {-1, 0}, {-1, -1}};
  uint32_t pov = joystick(n).pov[0];
  x = y = 0;
  if (pov % 4500 != 0 || pov / 4500 >= 8) return;
  orient(directions[pov / 4500][0], directions[pov / 4500][1], x, y);
}

void pump(bool wait) {
  if (g_device) g_device->pump_messages(nullptr, wait);
}

}  // namespace

int32_t inp_key_state(int32_t code) {
  if (!g_input) return 0;
  if (++g_key_query_count > 128) {
    g_key_query_count = 0;
    inp_poll_keyboard(*g_input, false);
  }
  inp_poll_keyboard(*g_input, false);
  return inp_key_down(*g_input, code) ? 1 : 0;
}

int32_t inp_letter_key(int32_t code) { return g_input ? plat_letter_key(code) : code; }

RtString inp_typed_char() {
  char text[2] = {0, 0};
  if (g_input) text[0] = static_cast<char>(inp_pop_char(*g_input));
  RtString s;
  str_from_cstr(s, text);
  return s;
}

void inp_queue_char(int32_t c) {
  if (!g_input) return;
  uint8_t b = static_cast<uint8_t>(c);
  if (b == 0) return;
  if (b == 13) b = 10;
  if (b < 32 && b != 8 && b != 9 && b != 10) return;
  InputContext& context = *g_input;
  if (context.typed_count >= INP_TYPED_MAX) return;
  context.typed[context.typed_count++] = b;
}

int32_t inp_wait_key() {
  if (!g_input) return -1;
  g_idle_frames = 31;
  int32_t code = -1;
  while (code < 0) {
    if (app_wait_ended_by_lost_display()) {
      code = 0;
      break;
    }
    inp_poll_keyboard(*g_input, true);
    for (int32_t c = 1; c <= 255; ++c) {
      if (inp_key_state(c) != 0) {
        code = c;
        break;
      }
    }
    pump(true);
  }
  inp_poll_keyboard(*g_input, true);
  while (g_input && inp_key_state(code) != 0) {
    thread_sleep(100);
    pump(false);
    if (g_input) inp_poll_keyboard(*g_input, true);
  }
  g_idle_frames = 0;
  return code;
}

void inp_joystick0_int(int32_t& x, int32_t& y, int32_t& button1, int32_t& button2) {
  JoyState s = joystick(0);
  x = s.lX / 30000;
  y = s.lY / 30000;
  button1 = s.buttons[0];
  button2 = s.buttons[1];
}

void inp_joystick0_real(double& x, double& y, double& button1, double& button2) {
  int32_t ix, iy, b1, b2;
  inp_joystick0_int(ix, iy, b1, b2);
  x = ix;
  y = iy;
  button1 = b1;
  button2 = b2;
}

double inp_joy_x(int32_t n) {
  JoyState s = joystick(n);
  return turned_axis(s.lX, s.lY, false);
}

double inp_joy_y(int32_t n) {
  JoyState s = joystick(n);
  return turned_axis(s.lX, s.lY, true);
}

double inp_joy_z(int32_t n) { return axis(joystick(n).lZ); }

double inp_joy_rx(int32_t n) {
  JoyState s = joystick(n);
  return turned_axis(s.lRx, s.lRy, false);
}

double inp_joy_ry(int32_t n) {
  JoyState s = joystick(n);
  return turned_axis(s.lRx, s.lRy, true);
}

double inp_joy_rz(int32_t n) { return axis(joystick(n).lRz); }

int32_t inp_joy_pov_x(int32_t n) {
  int32_t x, y;
  hat(n, x, y);
  return x;
}

int32_t inp_joy_pov_y(int32_t n) {
  int32_t x, y;
  hat(n, x, y);
  return y;
}

int32_t inp_joy_button(int32_t n, int32_t button) {
  uint32_t b = static_cast<uint32_t>(button);
  if (b > 31) return 0;
  return joystick(n).buttons[b];
}

RtString inp_joy_name(int32_t n) {
  char name[PLAT_JOYSTICK_NAME_SIZE] = {0};
  if (g_input) inp_joystick_get_name(*g_input, name, n);
  RtString s;
  str_from_cstr(s, name);
  return s;
}

int32_t inp_joy_count() { return g_input ? inp_joystick_count(*g_input) : 0; }

void inp_joy_force(int32_t n, double duration_ms, double x, double y) {
  if (g_input)
    inp_joystick_force_feedback(*g_input, n, 1, static_cast<float>(duration_ms), static_cast<float>(x),
                                static_cast<float>(y));
}

void inp_mouse_state(int32_t& x, int32_t& y, int32_t& button1, int32_t& button2) {
  x = y = button1 = button2 = 0;
  if (!g_input) return;
  MouseReading reading;
  inp_mouse_read(*g_input, reading, true);
  button1 = reading.button1;
  button2 = reading.button2;
  const MouseRecord& r = inp_selected_mouse(*g_input);
  x = r.prev_x;
  y = r.prev_y;
  if (g_device) {
    g_device->window_to_user(r.prev_x, r.prev_y, x, y);
    bool turned = g_device->orientation == 1 || g_device->orientation == 3;
    x = std::min(std::max(x, 0), turned ? g_device->height : g_device->width);
    y = std::min(std::max(y, 0), turned ? g_device->width : g_device->height);
  } else {
    x = std::max(x, 0);
    y = std::max(y, 0);
  }
  const VirtualScreen& v = scr_virtual_screen();
  if (g_target_screen == -1 && v.scale != 0.0f) {
    x = static_cast<int32_t>((x - v.offset_x) / v.scale);
    y = static_cast<int32_t>((y - v.offset_y) / v.scale);
  }
}

void inp_mouse_state_real(double& x, double& y, double& button1, double& button2) {
  int32_t ix, iy, b1, b2;
  inp_mouse_state(ix, iy, b1, b2);
  x = ix;
  y = iy;
  button1 = b1;
  button2 = b2;
}

int32_t inp_mouse_value(int32_t selector) {
  if (!g_input) return 0;
  MouseReading reading;
  inp_mouse_read(*g_input, reading, false);
  int32_t mx, my;
  motion_to_user(reading.motion_x, reading.motion_y, mx, my);
  switch (selector) {
    case 0: return mx;
    case 1: return my;
    case 2: return reading.wheel;
    case 3: return reading.button1;
    case 4: return reading.button2;
    case 5: return reading.button3;
    default: return 0;
  }
}

int32_t inp_mouse_count() { return g_input ? inp_ctx_mouse_count(*g_input) : 1; }

void inp_mouse_select(int32_t n) {
  if (!g_input) return;
  if (n >= inp_ctx_mouse_count(*g_input)) n = 0;
  inp_ctx_select_mouse(*g_input, n);
}

void inp_show_mouse(double flag) {
  if (g_input) inp_apply_mouse_visibility(*g_input, flag != 0.0);
}

void inp_set_mouse(int32_t x, int32_t y) {
  if (!g_input) return;
  int32_t wx = x, wy = y;
  if (g_device) g_device->user_to_window(x, y, wx, wy);
  MouseRecord& r = inp_selected_mouse(*g_input);
  r.x = r.prev_x = wx;
  r.y = r.prev_y = wy;
}

void inp_wait_mouse() {
  if (!g_input) return;
  g_idle_frames = 31;
  // The held button's release, a press, its release; none of them once the
  // display is lost.
  bool display_lost = false;
  for (bool down : {true, false, true}) {
    while (!display_lost && g_input && inp_mouse_any_button(*g_input) == down) {
      display_lost = app_wait_ended_by_lost_display();
      if (!display_lost) app_process_messages();
    }
  }
  g_idle_frames = 0;
}
