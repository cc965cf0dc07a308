// What the layer's other SDL files need of display_loss.cpp, the display's
// part of platform/window.h: the X connection of the windows, whether an X
// window is one another client destroyed, and the SDL event that brings such
// a window's loss to the pump. X's types are Xlib's own.
#pragma once

#include <cstdint>

struct _XDisplay;

// Once SDL's video is up: survives X errors, watches for the end of a
// display of another driver, and registers the lost window's event.
void plat_display_loss_start();
// The windows' X connection, given once the first X window is made; from
// then on its loss ends every window (window_sdl.h).
void plat_watch_x_connection(_XDisplay* display);
// Null without an X window, and once the display is lost: the keyboard and
// the pointer are then read from SDL's state.
_XDisplay* plat_x_connection();
bool plat_x_window_lost(unsigned long x_window);
uint32_t plat_window_lost_event();
