// What window_sdl.cpp needs of keyboard_state.cpp, the keyboard's part of
// platform/window.h: the language's key number of an SDL scancode, and the
// start of the keyboard's reads once SDL's video is up (its event filter,
// which drops the presses of keys held elsewhere and follows the X server's
// keyboard map).
#pragma once

#include <cstdint>

// 0 for a scancode without a number.
uint8_t plat_key_number_of_scancode(int scancode);
void plat_keyboard_start();
