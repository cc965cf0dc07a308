// The input context: devices, key states, typed characters, mice and
// joysticks. Relies on platform/input.h for the mouse, cursor and
// controllers, platform/window.h for the keyboard state and windows, the log.
// Without the input interface the keyboard reads as absent and there are no
// joysticks: this platform has no second joystick interface to fall back on.
// The mouse count logs the kernel version once, in the "Win:" line.
#include "shell/input_context.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/maths.h"
#include "platform/system_info.h"
#include "services/log.h"

namespace {

// Starting state of every record the mice vector gains, and of the spare record used when there is
// none to select.
constexpr MouseRecord NEW_MOUSE = {0, 0, 100, 100, 0};

// Scan code to virtual key where no keyboard device reads scan codes; every
// other entry is 255. The letter rows follow a German keyboard.
void fill_fallback_key_table(uint16_t table[256]) {
  // The 255 fill comes first, so the runs below need name only the codes they cover.
  std::fill(table, table + 256, 255);
  struct Run {
    int first;
    std::initializer_list<uint16_t> keys;
  };
  static const Run runs[] = {
      {0, {13, 27, 49, 50, 51, 52, 53, 54, 55, 56, 57, 48, 219, 221, 8, 9}},
      {16, {81, 87, 69, 82, 84, 90, 85, 73, 79, 80, 186, 187, 13, 17}},
      {30, {65, 83, 68, 70, 71, 72, 74, 75, 76, 192, 222, 220, 16, 191}},
      {44, {89, 88, 67, 86, 66, 78, 77, 188, 190, 189, 16, 106, 18, 32, 0}},
      {59, {112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 144, 145}},
      {71, {103, 104, 105, 109, 100, 101, 102, 107, 97, 98, 99, 96, 110}},
      {86, {226, 122, 123}},
      {156, {28, 17}},
      {181, {111}},
      {184, {18}},
      {199, {36, 38, 33}},
      {203, {37}},
      {205, {39}},
      {207, {35, 40, 34, 45, 46}},
      {219, {91, 92, 93}},
  };
  // Each run fills consecutive scan codes from its first one: the run at 16 sets table[16] = 81
  // (Q), table[17] = 87 (W) and table[21] = 90 (Z).
  for (const Run& run : runs) {
    int i = run.first;
    for (uint16_t key : run.keys) table[i++] = key;
  }
}

// One record shared by all contexts. It lets inp_selected_mouse return a usable reference when the
// selection is outside the vector, and what is written to it persists.
MouseRecord& spare_mouse() {
  static MouseRecord spare = NEW_MOUSE;
  return spare;
}

// std::clamp needs its upper bound not below its lower one, so a negative high is raised to 0. The
// result may equal high itself.
int32_t clamp_to(int32_t v, int32_t high) { return std::clamp(v, 0, std::max(0, high)); }

// Devices that do not open leave no gap, so a context index can differ from the platform's: if
// device 0 fails and device 1 opens, the latter becomes joystick 0. Handle and name share the
// index.
void enumerate_joysticks(InputContext& context) {
  int attached = plat_joystick_attached();
  for (int i = 0; i < attached && context.joystick_count < PLAT_JOYSTICKS_MAX; ++i) {
    uintptr_t j = plat_joystick_open(i);
    if (j == 0) continue;
    int n = context.joystick_count++;
    context.joysticks[n] = j;
    plat_joystick_name(j, context.joystick_names[n]);
  }
}

void cursor_in_client(const InputContext& context, int32_t& x, int32_t& y) {
  int cx = 0, cy = 0;
  plat_cursor_in_window(context.window, cx, cy);
  x = cx;
  y = cy;
}

// Uses the position last committed, not the running x and y, so a cursor shown again appears where
// the program last read or placed the mouse.
void move_cursor_to_selected(InputContext& context) {
  MouseRecord& r = inp_selected_mouse(context);
  plat_set_cursor_in_window(context.window, r.prev_x, r.prev_y);
}

}  // namespace

// Must run before inp_init, which resets neither the typed queue nor joystick_count;
// enumerate_joysticks appends from that count.
void inp_context_construct(InputContext& context) {
  context.poll_counter = 0;
  std::memset(context.typed, 0, sizeof context.typed);
  context.typed_count = 0;
  vec_clear(context.mice, true);
  context.mice.step = 1;
  context.mice.minimum = 4;
  if (vec_reserve(context.mice, 1)) {
    // The reservation can yield more than one slot, so the whole capacity is filled although only
    // one mouse is in use.
    for (int32_t i = 0; i < context.mice.capacity; ++i) context.mice.data[i] = NEW_MOUSE;
    context.mice.size = 1;
  }
  context.selected_mouse = 0;
  context.input_present = false;
  context.keyboard_present = false;
  context.mouse_device = false;
  std::fill(context.joysticks, context.joysticks + PLAT_JOYSTICKS_MAX, 0);
  std::memset(context.joystick_names, 0, sizeof context.joystick_names);
  std::memset(context.key_states, 0, sizeof context.key_states);
  context.window = 0;
  context.mouse_shown = 0;
  context.mouse_coop_level = INP_COOP_SHOWN;
  context.joystick_count = 0;
  std::memset(context.key_table, 0, sizeof context.key_table);
}

void inp_init(InputContext& context, WinHandle window, void* instance, bool hide_mouse) {
  (void)instance;
  context.selected_mouse = 0;
  context.input_present = plat_input_open();
  if (!context.input_present) log_error_append("No DX_Input\n");
  context.window = window;
  MouseRecord& r = inp_selected_mouse(context);
  cursor_in_client(context, r.x, r.y);
  r.prev_x = r.x;
  r.prev_y = r.y;
  std::memset(context.key_states, 0, sizeof context.key_states);
  if (!context.input_present) {
    inp_build_key_table(context, false);
    return;
  }
  // Set here because inp_build_key_table only ever clears this flag.
  context.keyboard_present = true;
  inp_build_key_table(context, true);
  context.mouse_shown = 0;
  if (hide_mouse) {
    // The device stays in use even if exclusive access is refused below; inp_mouse_poll asks again
    // whenever a read fails.
    context.mouse_device = true;
    context.mouse_coop_level = INP_COOP_HIDDEN;
    if (!plat_mouse_set_exclusive(window, true)) {
      log_error_append("can't aquire mouse - first try\n");
      log_error_append("No DX_Mouse\n");
    }
  } else {
    move_cursor_to_selected(context);
    plat_set_cursor_arrow();
    context.mouse_shown = 1;
  }
  enumerate_joysticks(context);
}

void inp_context_destroy(InputContext& context) {
  // Comes first because it needs the mouse device flag to give up exclusive access and the
  // selected record to place the cursor; both are gone further down.
  inp_apply_mouse_visibility(context, true);
  context.mouse_device = false;
  context.keyboard_present = false;
  for (int i = 0; i < PLAT_JOYSTICKS_MAX; ++i) {
    plat_joystick_close(context.joysticks[i]);
    context.joysticks[i] = 0;
  }
  context.joystick_count = 0;
  if (context.input_present) plat_input_close();
  context.input_present = false;
  context.typed_count = 0;
  vec_free(context.mice);
}

// With a keyboard, codes map to themselves. Without one, the fallback table is used and
// keyboard_present is cleared, which makes inp_key_down answer false for every code.
void inp_build_key_table(InputContext& context, bool keyboard_present) {
  if (keyboard_present) {
    for (int i = 0; i < 256; ++i) context.key_table[i] = static_cast<uint16_t>(i);
    return;
  }
  context.keyboard_present = false;
  fill_fallback_key_table(context.key_table);
}

// An unforced call reads the keyboard only once in 101: from a counter of 0, calls 1 to 100 just
// count and call 101 reads. Between reads the key states are a snapshot, so a caller that needs
// the present state passes force, which also restarts the count.
void inp_poll_keyboard(InputContext& context, bool force) {
  if (!force) {
    int32_t next = context.poll_counter + 1;
    if (next <= 100) {
      context.poll_counter = next;
      return;
    }
  }
  context.poll_counter = 0;
  std::memset(context.key_states, 0, sizeof context.key_states);
  // While another window has the keyboard every key reads up: a key held as
  // the focus left is let go where the program cannot see it.
  if (plat_active_window() != context.window) return;
  if (context.keyboard_present) plat_keyboard_state(context.key_states);
}

bool inp_key_down(const InputContext& context, int32_t code) {
  // The mask keeps any code inside the 256 entries, so 256 reads entry 0 and -1 reads entry 255.
  // The top bit of an entry marks a key that is down.
  return context.keyboard_present && (context.key_states[code & 255] & 0x80) != 0;
}

// Takes the oldest character. 0 means an empty queue, and bytes from 128 up come back negative
// (0xE4 gives -28), so callers cast back to a byte.
int32_t inp_pop_char(InputContext& context) {
  if (context.typed_count == 0) return 0;
  uint8_t c = context.typed[0];
  // The ranges overlap, hence memmove; the empty check above keeps the length from going below 0.
  std::memmove(context.typed, context.typed + 1, static_cast<size_t>(context.typed_count - 1));
  --context.typed_count;
  if (c == 13) c = 10;
  return static_cast<int8_t>(c);
}

int32_t inp_scancode_to_char(InputContext&, int32_t code) {
  switch (code) {
    case 0x1C: case 0x9C: return 10;
    case 0x0E: return 8;
    case 0x1D: case 0x2A: case 0x36: case 0x38: case 0x3A: case 0x45: case 0xDD: return 0;
    default: break;
  }
  int c = plat_key_char(code);
  // Of the control characters only 8 and 10 pass, so a tab gives 0 here although inp_queue_char
  // accepts it.
  if (c >= 1 && c <= 31 && c != 8 && c != 10) return 0;
  return static_cast<int8_t>(c);
}

bool inp_pop_any_key(InputContext& context) {
  if (context.typed_count == 0) return false;
  // Read before the pop, which shifts the queue. A zero byte is removed too but answers false.
  bool nonzero = context.typed[0] != 0;
  inp_pop_char(context);
  return nonzero;
}

// The reference points into the vector's storage, so do not keep it across a call that may grow
// the vector.
MouseRecord& inp_selected_mouse(InputContext& context) {
  int32_t n = context.selected_mouse;
  if (n < 0 || n >= context.mice.size) return spare_mouse();
  return context.mice.data[n];
}

int32_t inp_ctx_mouse_count(InputContext&) {
  static bool version_logged = false;
  if (!version_logged) {
    version_logged = true;
    int major, minor;
    plat_os_version(major, minor);
    char line[48];
    std::snprintf(line, sizeof line, "Win: %d, %d\n", major, minor);
    log_error_append(line);
  }
  return 1;
}

// With a count of 1, any n from 0 up selects mouse 0. A negative n is kept and leads to the spare
// record. The vector grows only if it is still empty, as after a failed reservation in
// inp_context_construct; if that fails again, the spare record serves.
void inp_ctx_select_mouse(InputContext& context, int32_t n) {
  int32_t count = inp_ctx_mouse_count(context);
  context.selected_mouse = std::min(n, count - 1);
  if (context.selected_mouse < context.mice.size) return;
  int32_t old_size = context.mice.size;
  if (!vec_reserve(context.mice, count)) return;
  for (int32_t i = old_size; i < context.mice.capacity; ++i) context.mice.data[i] = NEW_MOUSE;
  context.mice.size = count;
}

// x and y go in as well as out: a shown cursor replaces them, a hidden one adds its motion to
// them, so the caller must set them first. Returns a bit mask of the buttons.
uint32_t inp_mouse_poll(InputContext& context, int32_t& x, int32_t& y, int32_t& wheel) {
  wheel = 0;
  uint32_t buttons = 0;
  if (!context.mouse_device) {
    if (context.mouse_shown) {
      cursor_in_client(context, x, y);
    } else {
      int cx = 0, cy = 0;
      plat_cursor_position(cx, cy);
      // The hidden cursor is parked at 200, 200, and its distance from there is the motion since
      // the last poll: found at 207, 195 it adds 7 and -5. Putting it back keeps it from stopping
      // at the screen's edge.
      x += cx - 200;
      y += cy - 200;
      plat_set_cursor_position(200, 200);
    }
    buttons = plat_mouse_buttons();
  } else {
    PlatMouseState state;
    if (!plat_mouse_read(state)) {
      // Access may have been lost, so it is requested again at the recorded level. This poll
      // reports no buttons and leaves x and y as they came.
      plat_mouse_set_exclusive(context.window, context.mouse_coop_level == INP_COOP_HIDDEN);
      return 0;
    }
    // Only the direction counts: 120 gives 1, -240 gives -1.
    wheel = (state.lZ > 0) - (state.lZ < 0);
    if (context.mouse_shown) {
      cursor_in_client(context, x, y);
    } else {
      x += state.lX;
      y += state.lY;
    }
    for (int k = 0; k < 3; ++k)
      if (state.buttons[k] != 0) buttons |= 1u << k;
  }
  WinRect r = plat_window_rect(context.window);
  x = clamp_to(x, r.right - r.left);
  y = clamp_to(y, r.bottom - r.top);
  return buttons;
}

// Motion and wheel are measured from the last read with update set. Without update they
// accumulate: two reads that each find 5 more report 5, then 10. With update the position is
// committed and the wheel returns to 0, so the next read starts afresh.
void inp_mouse_read(InputContext& context, MouseReading& out, bool update) {
  MouseRecord& r = inp_selected_mouse(context);
  int32_t x, y, step;
  uint32_t buttons;
  int32_t motion_x, motion_y;
  if (context.mouse_shown) {
    x = r.prev_x;
    y = r.prev_y;
    buttons = inp_mouse_poll(context, x, y, step);
    motion_x = x - r.prev_x;
    motion_y = y - r.prev_y;
  } else {
    x = r.x;
    y = r.y;
    buttons = inp_mouse_poll(context, x, y, step);
    // Stored even without update, because polling a hidden mouse uses up its relative motion; a
    // shown cursor's position can simply be read again.
    r.x = x;
    r.y = y;
    motion_x = r.x - r.prev_x;
    motion_y = r.y - r.prev_y;
  }
  int32_t wheel = r.wheel + step;
  out.button1 = (buttons & 1) ? 1 : 0;
  out.button2 = (buttons & 2) ? 1 : 0;
  out.button3 = (buttons & 4) ? 1 : 0;
  out.motion_x = static_cast<int16_t>(motion_x);
  out.motion_y = static_cast<int16_t>(motion_y);
  out.wheel = static_cast<int16_t>(wheel);
  if (!update) {
    r.wheel = wheel;
    return;
  }
  if (context.mouse_shown) {
    r.x = r.prev_x = x;
    r.y = r.prev_y = y;
  } else {
    r.prev_x = r.x;
    r.prev_y = r.y;
  }
  r.wheel = 0;
}

void inp_update_all_mice(InputContext& context) {
  int32_t selected = context.selected_mouse;
  MouseReading discarded;
  for (int32_t i = 0; i < context.mice.size; ++i) {
    inp_ctx_select_mouse(context, i);
    inp_mouse_read(context, discarded, true);
  }
  // Restored directly, since inp_ctx_select_mouse could change the value.
  context.selected_mouse = selected;
}

// The updating pass discards the motion and wheel gathered so far, so waiting on this leaves no
// stale movement behind.
bool inp_mouse_any_button(InputContext& context) {
  inp_update_all_mice(context);
  MouseReading reading;
  inp_mouse_read(context, reading, false);
  return reading.button1 != 0 || reading.button2 != 0 || reading.button3 != 0;
}

void inp_apply_mouse_visibility(InputContext& context, bool shown) {
  if (context.mouse_device) {
    // Recorded so that the retry in inp_mouse_poll asks for the same level.
    context.mouse_coop_level = shown ? INP_COOP_SHOWN : INP_COOP_HIDDEN;
    plat_mouse_set_exclusive(context.window, !shown);
  }
  if (shown) {
    // Only a change from hidden to shown moves the cursor, so this test must precede the update of
    // mouse_shown.
    if (!context.mouse_shown) move_cursor_to_selected(context);
    plat_set_cursor_arrow();
  }
  plat_show_cursor(shown);
  context.mouse_shown = shown ? 1 : 0;
}

// False means no such joystick and leaves out untouched, so callers fill it beforehand. A joystick
// that fails to read counts as existing but at rest.
bool inp_joystick_read(InputContext& context, JoyState& out, int32_t n) {
  if (n < 0 || n >= context.joystick_count) return false;
  if (!plat_joystick_read(context.joysticks[n], out)) out = plat_joystick_at_rest();
  return true;
}

PlatConstantForce inp_constant_force(float duration_ms, float x, float y) {
  x = std::clamp(x, -1.0f, 1.0f);
  y = std::clamp(y, -1.0f, 1.0f);
  PlatConstantForce force;
  force.direction_x = static_cast<int32_t>(x * 32767);
  force.direction_y = static_cast<int32_t>(y * 32767);
  // The strength grows with the square of the deflection: x = 1 alone gives 5000, x = 0.5 alone
  // 1250, and both at 1 the maximum of 10000. The clamping above guarantees that limit.
  force.magnitude = static_cast<int32_t>((x * x + y * y) * 10000 * 0.5f);
  // A duration beyond the 32-bit microsecond range plays as long as it can.
  force.duration_us = math_trunc_to_int(static_cast<double>(duration_ms) * 1000.0);
  return force;
}

void inp_joystick_force_feedback(InputContext& context, int32_t n, uint32_t iterations,
                                 float duration_ms, float x, float y) {
  // A bad index, or below a joystick without force feedback, is ignored silently.
  if (n < 0 || n >= context.joystick_count) return;
  uintptr_t j = context.joysticks[n];
  if (!plat_joystick_has_force_feedback(j)) return;
  plat_joystick_play_force(j, inp_constant_force(duration_ms, x, y), iterations);
}

int32_t inp_joystick_count(InputContext& context) { return context.joystick_count; }

void inp_joystick_get_name(InputContext& context, char buffer[PLAT_JOYSTICK_NAME_SIZE], int32_t n) {
  if (n < 0 || n >= context.joystick_count) {
    buffer[0] = 0;
    return;
  }
  // Copies the full size whatever the name's length, so the buffer must be that large; the last
  // byte is then forced to NUL to end the string.
  std::memcpy(buffer, context.joystick_names[n], PLAT_JOYSTICK_NAME_SIZE);
  buffer[PLAT_JOYSTICK_NAME_SIZE - 1] = 0;
}
