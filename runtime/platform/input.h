// The platform's input devices in the shape the input context expects of a
// game-input interface: a system mouse that is read either shown (absolute,
// the cursor visible) or exclusive (relative motion, the cursor captured), the
// cursor position in screen coordinates, the wheel steps since the last read,
// and up to 10 game controllers read into the 80-byte joystick state record
// with the axis range -32768 .. 32768, POV words in hundredths of a degree
// and button bytes of 0x80, and a constant force on those that have one.
// Implemented by input.cpp and pointer_state.cpp over SDL2; device reads
// pump the system's events without dispatching them. Main thread only.
#pragma once

#include <cstdint>

#include "platform/window.h"

constexpr int PLAT_JOYSTICKS_MAX = 10;
constexpr int PLAT_JOYSTICK_NAME_SIZE = 522;
constexpr uint32_t PLAT_POV_CENTRED = 0xFFFFFFFFu;

// The joystick state record: six axes, two sliders, four POV words, 32 button bytes.
struct JoyState {
  int32_t lX, lY, lZ, lRx, lRy, lRz;
  int32_t sliders[2];
  uint32_t pov[4];
  uint8_t buttons[32];
};
static_assert(sizeof(JoyState) == 80, "the joystick state record is 80 bytes");

// A controller at rest: axes and buttons 0 and every hat centred, since a POV
// word of 0 is the hat pushed up.
inline JoyState plat_joystick_at_rest() {
  JoyState s{};
  for (uint32_t& pov : s.pov) pov = PLAT_POV_CENTRED;
  return s;
}

// One read of the mouse device: motion since the previous read, the wheel
// steps since then (positive away from the user), three button bytes.
struct PlatMouseState {
  int32_t lX, lY, lZ;
  uint8_t buttons[4];
};

// A constant force: direction in -32767 .. 32767 per axis (X, Y), magnitude
// 0 .. 10000, duration in microseconds.
struct PlatConstantForce {
  int32_t direction_x, direction_y;
  int32_t magnitude;
  int32_t duration_us;
};

// Opens the input subsystems (mouse needs the window layer's video; the
// joysticks work without a display). False when nothing could be opened.
bool plat_input_open();
void plat_input_close();

// The mouse device. Exclusive: relative motion on the window, the cursor
// hidden and held; shown: absolute, the cursor free. False without a window.
bool plat_mouse_set_exclusive(WinHandle window, bool exclusive);
bool plat_mouse_read(PlatMouseState& out);
// The system cursor in screen coordinates, and moving it there.
void plat_cursor_position(int& x, int& y);
void plat_set_cursor_position(int x, int y);
// The cursor in the window's client coordinates, as the X server answers
// them for the window itself, else as SDL has them (in the pixels of a
// full-screen picture scaled into it, window.h), and moving it there.
void plat_cursor_in_window(WinHandle window, int& x, int& y);
void plat_set_cursor_in_window(WinHandle window, int x, int y);
// Button bits of the system mouse: bit 0 left, 1 right, 2 middle. Both reads
// give the buttons as they are now, those a window of the program's saw go
// down only: one pressed in another program's window, or before a window was
// shown again, reads as up until it is let go and pressed here.
uint32_t plat_mouse_buttons();

// Game controllers attached now, at most PLAT_JOYSTICKS_MAX opened.
int plat_joystick_attached();
// Opens attached controller i; 0 when it cannot be opened.
uintptr_t plat_joystick_open(int i);
void plat_joystick_close(uintptr_t joystick);
// Instance name, ", " and product name, cut to fit the buffer.
void plat_joystick_name(uintptr_t joystick, char name[PLAT_JOYSTICK_NAME_SIZE]);
// False when the controller is gone (the record is then left alone). One
// that comes back (the same SDL GUID, else the same name at the same place)
// is read again through the same handle.
bool plat_joystick_read(uintptr_t joystick, JoyState& out);
bool plat_joystick_has_force_feedback(uintptr_t joystick);
// Stops what plays, then plays the force; one effect per controller is
// kept and updated. False when the controller cannot play it.
bool plat_joystick_play_force(uintptr_t joystick, const PlatConstantForce& force, uint32_t iterations);
