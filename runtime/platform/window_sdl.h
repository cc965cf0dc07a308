// What the layer's other SDL files need of window_sdl.cpp's windows: the SDL
// window of a handle, and points of the window turned into the pixels of the
// picture it shows and back (the same points unless a full-screen picture of
// another size is scaled into it, window_picture.h); whether SDL's video is
// up; for display_loss.cpp, the window of an X window and the display's loss.
#pragma once

#include "platform/window.h"

struct SDL_Window;

// Null for no window, or one that is lost.
SDL_Window* plat_sdl_window(WinHandle window);
void plat_window_to_picture(WinHandle window, int& x, int& y);
void plat_picture_to_window(WinHandle window, int& x, int& y);

// SDL's video started, and its display not lost.
bool plat_windows_video_up();
// Null for an X window that is none of the program's.
SDL_Window* plat_sdl_window_of_x_window(unsigned long x_window);
// The display is gone: from here on no call of the windows reaches it, and
// every window gets WM_CLOSE at once.
void plat_windows_display_lost();
