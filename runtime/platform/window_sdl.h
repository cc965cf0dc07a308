// What the layer's other SDL files need of window_sdl.cpp's windows: the SDL
// window of a handle, and points of the window turned into the pixels of the
// picture it shows and back (the same points unless a full-screen picture of
// another size is scaled into it, window_picture.h).
#pragma once

#include "platform/window.h"

struct SDL_Window;

// Null for no window, or one that is lost.
SDL_Window* plat_sdl_window(WinHandle window);
void plat_window_to_picture(WinHandle window, int& x, int& y);
void plat_picture_to_window(WinHandle window, int& x, int& y);
