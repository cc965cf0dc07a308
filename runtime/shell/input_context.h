// The input context: the one input state of the runtime. The key states by
// the language's key numbers and their poll rule, the queue of typed
// characters, the addressable mice with the selected one and its visibility
// (shown: cursor, absolute positions; hidden: no cursor, relative motion, the
// mouse held exclusively), and up to 10 joysticks with their names and force
// feedback. Relies on platform/input.h and platform/window.h, the log and
// GrowVector. This platform has one system mouse and no mouse delivered as
// pointer messages, so there is one mouse record. Main thread only.
#pragma once

#include <cstdint>

#include "core/grow_vector.h"
#include "platform/input.h"
#include "platform/window.h"
// The message pumps queue typed characters through the commands.
#include "shell/input_commands.h"

constexpr int INP_TYPED_MAX = 16;
constexpr int32_t INP_COOP_HIDDEN = 5;  // exclusive, foreground
constexpr int32_t INP_COOP_SHOWN = 6;   // non-exclusive, foreground

struct MouseRecord {
  int32_t x, y, prev_x, prev_y, wheel;
};

struct MouseReading {
  int16_t button1, button2, button3, motion_x, motion_y, wheel;
};

struct InputContext {
  int32_t poll_counter;
  uint8_t typed[INP_TYPED_MAX];
  int32_t typed_count;
  GrowVector<MouseRecord> mice;
  int32_t selected_mouse;
  bool input_present;     // the input interface opened
  bool keyboard_present;  // the keyboard device
  bool mouse_device;      // the mouse device (made when starting hidden)
  uintptr_t joysticks[PLAT_JOYSTICKS_MAX];
  char joystick_names[PLAT_JOYSTICKS_MAX][PLAT_JOYSTICK_NAME_SIZE];
  uint8_t key_states[256];
  WinHandle window;
  uint8_t mouse_shown;
  int32_t mouse_coop_level;
  int32_t joystick_count;
  uint16_t key_table[256];
};

void inp_context_construct(InputContext& context);
void inp_init(InputContext& context, WinHandle window, void* instance, bool hide_mouse);
// Shows the mouse, closes every device and frees both queues.
void inp_context_destroy(InputContext& context);

// Keyboard.
void inp_build_key_table(InputContext& context, bool keyboard_present);
// Unforced polls refresh on every 101st call; forced ones at once. While
// another window is active a refresh reads every key as up.
void inp_poll_keyboard(InputContext& context, bool force);
// The entry as the last refresh left it: down while bit 7 is set, never
// without a keyboard device.
bool inp_key_down(const InputContext& context, int32_t code);
// The oldest typed character (13 as 10), 0 when none waits.
int32_t inp_pop_char(InputContext& context);
// The character of the key with the current layout and modifiers: Enter 10,
// Backspace 8, control characters and modifier keys 0, others as signed bytes.
int32_t inp_scancode_to_char(InputContext& context, int32_t code);
bool inp_pop_any_key(InputContext& context);

// Mice. The record that reads and updates go to: the selected one, or the
// spare record while the selection lies outside the array.
MouseRecord& inp_selected_mouse(InputContext& context);
int32_t inp_ctx_mouse_count(InputContext& context);
void inp_ctx_select_mouse(InputContext& context, int32_t n);
// x and y in: start values; out: the polled position. Answers the button bits.
uint32_t inp_mouse_poll(InputContext& context, int32_t& x, int32_t& y, int32_t& wheel);
void inp_mouse_read(InputContext& context, MouseReading& out, bool update);
// Reads every mouse with update and restores the selection (once per frame).
void inp_update_all_mice(InputContext& context);
bool inp_mouse_any_button(InputContext& context);
// Shown: cursor, absolute positions, cooperative level 6; hidden: no cursor,
// relative motion, level 5. Every change of windows re-applies it.
void inp_apply_mouse_visibility(InputContext& context, bool shown);

// Joysticks.
bool inp_joystick_read(InputContext& context, JoyState& out, int32_t n);
// The constant force the force-feedback command plays for x, y (clamped into
// -1 .. 1) and a duration in milliseconds.
PlatConstantForce inp_constant_force(float duration_ms, float x, float y);
void inp_joystick_force_feedback(InputContext& context, int32_t n, uint32_t iterations,
                                 float duration_ms, float x, float y);
int32_t inp_joystick_count(InputContext& context);
void inp_joystick_get_name(InputContext& context, char buffer[PLAT_JOYSTICK_NAME_SIZE], int32_t n);
