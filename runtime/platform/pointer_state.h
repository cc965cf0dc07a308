// What input.cpp needs of pointer_state.cpp, the pointer's part of
// platform/input.h: where the pointer is and which buttons are down, from
// the X server where the windows are X11's, else from SDL's own state.
// Main thread only.
#pragma once

#include <bitset>

struct SDL_Window;
union SDL_Event;

// Follows the presses the program's windows see, from SDL's events as SDL
// queues them (input.cpp's event watch).
void plat_pointer_note_event(const SDL_Event& e);
void plat_pointer_forget_presses();
// Bit 0 left, 1 right, 2 middle: down now, and seen going down in a window
// of the program's.
std::bitset<3> plat_pointer_buttons();
// On the screen; in the window's own coordinates (its client area).
void plat_pointer_on_screen(int& x, int& y);
void plat_pointer_in_window(SDL_Window* window, int& x, int& y);
