// The display's part of platform/window.h over SDL2: X errors survived (the
// first ten of each kind logged), a window destroyed by another X client
// closed through the pump, and the display's loss: a broken X connection,
// or, where the windows are not X11's, the end of the display SDL's quit
// event tells (a Wayland compositor that quits or dies; SDL's pump sends it
// too when its connection fails). Either is written to the log and ends
// every window at once (window_sdl.h); nothing reaches the display after it.
// Needs X for: the errors and the windows another client destroys, which
// other drivers do not report.
#include "platform/display_loss.h"

#include <SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/window.h"
#include "platform/window_sdl.h"

namespace {

PlatLogSink g_window_log = nullptr;
bool g_display_lost = false;
// The SDL event that carries a lost window to the pump; it also wakes a wait.
Uint32 g_window_lost_event = 0;
// The X connection of the windows, once the first is made; lost when the X
// server goes away, and then never used again.
Display* g_x_connection = nullptr;
XIOErrorHandler g_other_io_error_handler = nullptr;
// X ids of windows another client destroyed: errors naming them are expected
// until the program has ended, also after the window is gone.
std::vector<XID> g_lost_x_windows;
// An X error a frame loop causes comes back every frame: the first few of
// each kind (error code and request) are logged, then one line that further
// ones are not. Kinds beyond the table are counted as one.
constexpr int X_ERRORS_LOGGED = 10;
struct XErrorKind {
  uint32_t key;
  int seen;
};
XErrorKind g_x_error_kinds[64];
size_t g_x_error_kinds_used = 0;
int g_x_errors_of_new_kinds_seen = 0;

void window_log(const char* line) {
  if (g_window_log) g_window_log(line);
  else std::fputs(line, stderr);
}

int& x_errors_seen(const XErrorEvent& error) {
  uint32_t key = uint32_t{error.error_code} << 16 | uint32_t{error.request_code} << 8 | error.minor_code;
  for (size_t i = 0; i < g_x_error_kinds_used; ++i)
    if (g_x_error_kinds[i].key == key) return g_x_error_kinds[i].seen;
  if (g_x_error_kinds_used == std::size(g_x_error_kinds)) return g_x_errors_of_new_kinds_seen;
  g_x_error_kinds[g_x_error_kinds_used] = {key, 0};
  return g_x_error_kinds[g_x_error_kinds_used++].seen;
}

// Xlib's own handler, and SDL's that passes on to it, end the process on any
// error. An error that names one of the windows as no window means another
// client destroyed it: the pump is told, and the program ends as on a close.
// Runs inside whichever Xlib call met the error, on the main thread.
int on_x_error(Display* display, XErrorEvent* error) {
  XID id = error->resourceid;
  if (plat_x_window_lost(id)) return 0;
  if (id != 0 && (error->error_code == BadWindow || error->error_code == BadDrawable)) {
    if (SDL_Window* window = plat_sdl_window_of_x_window(id)) {
      g_lost_x_windows.push_back(id);
      window_log("window: another X client destroyed the window\n");
      SDL_Event notice{};
      notice.type = g_window_lost_event;
      notice.user.windowID = SDL_GetWindowID(window);
      SDL_PushEvent(&notice);
      return 0;
    }
  }
  int& seen = x_errors_seen(*error);
  if (seen > X_ERRORS_LOGGED) return 0;
  if (++seen > X_ERRORS_LOGGED && &seen == &g_x_errors_of_new_kinds_seen) {
    window_log("window: further X errors of new kinds are not logged\n");
    return 0;
  }
  char text[128];
  XGetErrorText(display, error->error_code, text, sizeof text);
  char line[256];
  if (seen <= X_ERRORS_LOGGED)
    std::snprintf(line, sizeof line, "window: X error %s (request %d.%d, resource 0x%lx)\n", text,
                  error->request_code, error->minor_code, static_cast<unsigned long>(id));
  else
    std::snprintf(line, sizeof line, "window: further X errors %s (request %d.%d) are not logged\n", text,
                  error->request_code, error->minor_code);
  window_log(line);
  return 0;
}

// Xlib's handler of a broken connection runs first for every connection and
// ends the process; for the windows' connection the exit handler below acts
// instead, other connections keep Xlib's.
int on_x_io_error(Display* display) {
  if (display == g_x_connection) return 0;
  return g_other_io_error_handler ? g_other_io_error_handler(display) : 0;
}

// The display went away. From here on the layer makes no call of SDL's that
// reaches it (windows, events, GL contexts, cursor, keys, pointer), and every
// window gets WM_CLOSE at once: the program ends here as when its window is
// closed, through program end and its saves. Its drawing meanwhile stays in
// OpenGL's own buffers. Only when program end was already under way, or a
// window's procedure does not end the program, does this return, and the
// call that met the loss with it.
void lose_display(const char* line) {
  if (g_display_lost) return;
  g_display_lost = true;
  window_log(line);
  plat_windows_display_lost();
}

// Xlib calls this inside whichever call met the loss, on the main thread, and
// that call must not go on: Xlib's event reads would take events from a queue
// it never filled. What other parts of the layer still ask of the connection
// Xlib answers at once with nothing, as it does for every request once a
// connection is marked broken.
void on_x_connection_lost(Display* display, void*) {
  char line[160];
  std::snprintf(line, sizeof line, "window: the connection to the X display %s was lost\n", DisplayString(display));
  lose_display(line);
}

// SDL's quit event, as SDL queues it: with the quit on the last window's
// close switched off (window_sdl.cpp), only the display's end sends it. Its
// pump would go on asking a connection that is gone (and a swap wait on one
// for good), so the loss is taken here, before any other call.
int watch_display_end(void*, SDL_Event* e) {
  if (e->type != SDL_QUIT) return 0;
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* name = std::strcmp(driver, "wayland") != 0 ? ""
                     : std::getenv("WAYLAND_DISPLAY") != nullptr ? std::getenv("WAYLAND_DISPLAY")
                                                                 : "wayland-0";
  char line[256];
  std::snprintf(line, sizeof line, "window: the connection to the %s display%s%s was lost\n", driver,
                *name != '\0' ? " " : "", name);
  lose_display(line);
  return 0;
}

}  // namespace

void plat_set_window_log(PlatLogSink sink) { g_window_log = sink; }

bool plat_window_display_lost() { return g_display_lost; }

void plat_reset_x_error_counts() {
  g_x_error_kinds_used = 0;
  g_x_errors_of_new_kinds_seen = 0;
}

void plat_display_loss_start() {
  g_window_lost_event = SDL_RegisterEvents(1);
  if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0) {
    // After SDL's start, which installs a handler of its own.
    XSetErrorHandler(on_x_error);
  } else {
    SDL_AddEventWatch(watch_display_end, nullptr);
  }
}

void plat_watch_x_connection(Display* display) {
  g_x_connection = display;
  g_other_io_error_handler = XSetIOErrorHandler(on_x_io_error);
  XSetIOErrorExitHandler(display, on_x_connection_lost, nullptr);
}

Display* plat_x_connection() { return g_display_lost ? nullptr : g_x_connection; }

bool plat_x_window_lost(unsigned long x_window) {
  return std::find(g_lost_x_windows.begin(), g_lost_x_windows.end(), x_window) != g_lost_x_windows.end();
}

uint32_t plat_window_lost_event() { return g_window_lost_event; }
