// The language's keyboard, mouse and joystick commands, each on the input
// context in g_input: key states as 0 or 1, typed characters, joystick axes
// in -1 .. 1 turned with the screen orientation, hat directions, mouse
// positions clamped to the screen and mapped into a rotated or virtual
// screen, showing, hiding and placing the mouse, and the waits for a key or a
// click. Relies on the input context, the device (orientation, size, point
// mappings), the virtual screen and the show-screen waiting loop. No command
// raises a runtime error; without a context every value reads 0. Main thread only.
#pragma once

#include <cstdint>

#include "core/rt_string.h"

// Keyboard.
int32_t inp_key_state(int32_t code);
RtString inp_typed_char();
// Queues a typed character: CR becomes LF, other control characters than
// 8, 9 and 10 are dropped, at most 16 wait.
void inp_queue_char(int32_t c);
int32_t inp_wait_key();
// The code of the key that types, on the layout in use, the letter of
// `code`'s key on a US keyboard: for keys named by their letters. Other codes,
// and letters the layout does not type, stay as they are.
int32_t inp_letter_key(int32_t code);

// Joysticks.
void inp_joystick0_int(int32_t& x, int32_t& y, int32_t& button1, int32_t& button2);
void inp_joystick0_real(double& x, double& y, double& button1, double& button2);
double inp_joy_x(int32_t n);
double inp_joy_y(int32_t n);
double inp_joy_z(int32_t n);
double inp_joy_rx(int32_t n);
double inp_joy_ry(int32_t n);
double inp_joy_rz(int32_t n);
int32_t inp_joy_pov_x(int32_t n);
int32_t inp_joy_pov_y(int32_t n);
int32_t inp_joy_button(int32_t n, int32_t button);
RtString inp_joy_name(int32_t n);
int32_t inp_joy_count();
void inp_joy_force(int32_t n, double duration_ms, double x, double y);

// Mice.
void inp_mouse_state(int32_t& x, int32_t& y, int32_t& button1, int32_t& button2);
void inp_mouse_state_real(double& x, double& y, double& button1, double& button2);
int32_t inp_mouse_value(int32_t selector);
int32_t inp_mouse_count();
void inp_mouse_select(int32_t n);
void inp_show_mouse(double flag);
void inp_set_mouse(int32_t x, int32_t y);
void inp_wait_mouse();
