// A window of the window layer for its tests, with the SDL window behind it.
// The layer has one window class per process: every test of the process
// makes its windows of the class registered here.
#pragma once

#include <SDL.h>

#include <cstring>

#include "platform/window.h"

struct TestWindow {
  WinHandle handle = 0;
  SDL_Window* sdl = nullptr;
};

inline intptr_t test_window_quiet_proc(WinHandle, uint32_t, uintptr_t, intptr_t) { return 0; }

// A 64 x 48 window with that title; handle 0 when it cannot be made, sdl null
// when it is not found. The layer keeps its SDL windows to itself, so this
// one is found by its title.
inline TestWindow open_test_window(const char* title) {
  static const bool registered = plat_register_class("TorvaneTestWindow", test_window_quiet_proc);
  TestWindow w;
  if (!registered) return w;
  w.handle = plat_create_window("TorvaneTestWindow", title, 64, 48, GlSurfaceRequest{24, false});
  for (Uint32 id = 1; id < 256 && w.handle != 0 && w.sdl == nullptr; ++id) {
    SDL_Window* s = SDL_GetWindowFromID(id);
    if (s != nullptr && std::strcmp(SDL_GetWindowTitle(s), title) == 0) w.sdl = s;
  }
  return w;
}
