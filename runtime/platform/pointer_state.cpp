// The pointer's part of platform/input.h over SDL2: the pointer's place and
// the buttons a window of the program's saw go down and that are down still.
// From X: the place and the buttons are asked of the X server itself: SDL's
// global mouse state is a cache that motion outside relative mode does not
// refresh, and that misses a release another window took. The place over a
// window is asked in the window's own coordinates: the place a window
// manager reports for the window can be wrong (XWayland's is). The server's
// buttons are everybody's, so a button reads down only while a window of
// the program's saw it go down (the server's own ButtonPress: SDL's events
// drop a press while its cache still has the button down) and the server
// says it is still down: a press in another program's window, over the
// program's or dragged onto it, is never the program's, and a release a
// dialog took still reads as a release.
// Without X: SDL's own state and events, under the same rule: a display
// server of another kind (a Wayland compositor) sends a window the pointer
// and the buttons over it alone, and its release to the window that had the
// press; the place on the screen is the one SDL knows (on Wayland, a
// window's own).
// Both: a window shown again starts with no press: one from before it was
// hidden (the click that opened a dialog) has done its part even if it is
// still held.
#include "platform/pointer_state.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstring>

namespace {

// Buttons that went down in a window of the program's and have not been seen
// up since.
std::bitset<3> g_buttons_pressed_here;

std::bitset<3> buttons_of_mask(unsigned int mask) {
  return ((mask & Button1Mask) ? 1u : 0u) | ((mask & Button3Mask) ? 2u : 0u) | ((mask & Button2Mask) ? 4u : 0u);
}

// Our bit of an X button number: 0 left, 1 right, 2 middle; -1 for others.
int x_button_bit(unsigned int button) {
  switch (button) {
    case Button1: return 0;
    case Button3: return 1;
    case Button2: return 2;
    default: return -1;
  }
}

// Our bit of an SDL button; -1 for others.
int sdl_button_bit(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
  }
}

bool on_x11() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::strcmp(driver, "x11") == 0;
}

// The pointer and its button mask, from the X server of one of the
// program's windows: in the given window's own coordinates, as the server
// answers them for the window itself, or with none given on the screen;
// false when there is none to ask.
bool query_pointer(SDL_Window* window, int& x, int& y, unsigned int& mask) {
  SDL_PumpEvents();
  SDL_Window* any = window ? window : SDL_GetKeyboardFocus() ? SDL_GetKeyboardFocus() : SDL_GetMouseFocus();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (any == nullptr || !SDL_GetWindowWMInfo(any, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  ::Window asked = window ? info.info.x11.window : DefaultRootWindow(display);
  ::Window root, child;
  int root_x, root_y, window_x, window_y;
  if (!XQueryPointer(display, asked, &root, &child, &root_x, &root_y, &window_x, &window_y, &mask)) return false;
  x = window ? window_x : root_x;
  y = window ? window_y : root_y;
  return true;
}

// Button bits down now, from the X server when it can be asked, else from
// SDL's state.
std::bitset<3> buttons_down() {
  int x, y;
  unsigned int mask;
  if (query_pointer(nullptr, x, y, mask)) return buttons_of_mask(mask);
  uint32_t b = SDL_GetGlobalMouseState(nullptr, nullptr);
  return ((b & SDL_BUTTON_LMASK) ? 1u : 0u) | ((b & SDL_BUTTON_RMASK) ? 2u : 0u) |
         ((b & SDL_BUTTON_MMASK) ? 4u : 0u);
}

}  // namespace

void plat_pointer_note_event(const SDL_Event& e) {
  int bit = -1;
  bool down = false;
  if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_SHOWN) {
    g_buttons_pressed_here.reset();
  } else if (e.type == SDL_SYSWMEVENT && e.syswm.msg->subsystem == SDL_SYSWM_X11) {
    const XEvent& x = e.syswm.msg->msg.x11.event;
    if (x.type == ButtonPress || x.type == ButtonRelease) bit = x_button_bit(x.xbutton.button);
    down = x.type == ButtonPress;
  } else if ((e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) && !on_x11()) {
    bit = sdl_button_bit(e.button.button);
    down = e.type == SDL_MOUSEBUTTONDOWN;
  }
  if (bit >= 0) g_buttons_pressed_here.set(static_cast<size_t>(bit), down);
}

void plat_pointer_forget_presses() { g_buttons_pressed_here.reset(); }

// A press seen here that is no longer down was let go where the program
// could not see it.
std::bitset<3> plat_pointer_buttons() {
  g_buttons_pressed_here &= buttons_down();
  return g_buttons_pressed_here;
}

void plat_pointer_on_screen(int& x, int& y) {
  unsigned int mask;
  if (!query_pointer(nullptr, x, y, mask)) SDL_GetGlobalMouseState(&x, &y);
}

void plat_pointer_in_window(SDL_Window* window, int& x, int& y) {
  unsigned int mask;
  if (query_pointer(window, x, y, mask)) return;
  // SDL's place is of the window the pointer was last over.
  SDL_GetMouseState(&x, &y);
}
