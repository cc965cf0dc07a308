// SDL2 backend of platform/window.h: windows and their events, the message
// queue, touch points, cursor, display modes and OpenGL contexts, on SDL's
// X11 driver or on another the user names (SDL_VIDEODRIVER=wayland).
// Implements: one window class with its procedure (the class name becomes the
// X11 WM_CLASS), SDL events turned into messages (close -> WM_SYSCOMMAND
// SC_CLOSE, focus -> WM_ACTIVATE, exposure -> WM_PAINT, keys ->
// WM_KEYDOWN/WM_SYSKEYDOWN, text -> WM_CHAR in Windows-1252, fingers ->
// pointer messages), default processing of Left-Alt+F4, compatibility-profile
// contexts with 24-bit depth, 8-bit stencil, double buffer and optional
// multisampling, extension entry points gated on the extension string; a
// request to stop (process_guard.h) closes every window; full screen at the
// desktop's own mode, a picture of another size scaled into it
// (window_picture.h), so that the display's mode never changes.
// Elsewhere: the keys (keyboard_state.cpp), the X errors and the display's
// loss (display_loss.cpp), each from X where the windows are X11's and from
// SDL where they are not.
// Cannot: outer window sizes (the window manager draws the frame, so sizes
// and positions are of the client area); display modes other than the
// desktop's; vertical sync under Xvfb has no effect.
#include "platform/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/display_loss.h"
#include "platform/environment.h"
#include "platform/keyboard_state.h"
#include "platform/process_guard.h"
#include "platform/window_picture.h"
#include "platform/window_sdl.h"
#include "platform/windows_1252.h"

namespace {

struct PlatWindow {
  SDL_Window* sdl;
  WinProc proc;
  XID x_window;
  // A full-screen picture of a size other than the screen's.
  WindowPicture picture;
};

struct TouchPoint {
  SDL_FingerID finger;
  uint32_t pointer_id;
  PointerTouchInfo info;
};

std::string g_class_name;
WinProc g_class_proc = nullptr;
bool g_video_up = false;
WinHandle g_next_handle = 1;
std::map<WinHandle, PlatWindow> g_windows;
std::deque<WinMsg> g_queue;
std::deque<TouchPoint> g_touches;
uint32_t g_next_pointer_id = 1;
SDL_Cursor* g_arrow = nullptr;
// How long a wait for messages goes before it looks for a request to stop.
constexpr int STOP_CHECK_MS = 100;

bool video_up() {
  if (g_video_up) return true;
  if (plat_window_display_lost()) return false;
  // Signals are the runtime's (process_guard.h), not SDL's; a window losing
  // focus stays as it is; SDL's quit event is left to the display's end
  // (display_loss.h), the closes are the windows' own.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // Windows are X11 windows unless the user names another driver
  // (SDL_VIDEODRIVER, which wins over this): without an X server there is no
  // window, rather than an invisible one of another driver.
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_DEFAULT);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
  plat_display_loss_start();
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  plat_keyboard_start();
  g_video_up = true;
  return true;
}

PlatWindow* find_any(WinHandle window) {
  auto it = g_windows.find(window);
  return it == g_windows.end() ? nullptr : &it->second;
}

// A window another client destroyed names no window for what would reach the
// X server (SDL reads unset replies of its failed queries there); its
// procedure still gets its messages and its SDL record is still freed. Once
// the display is lost, every window names none.
PlatWindow* find(WinHandle window) {
  PlatWindow* pw = find_any(window);
  return pw && g_video_up && !plat_x_window_lost(pw->x_window) ? pw : nullptr;
}

WinHandle handle_of_sdl_id(Uint32 id) {
  SDL_Window* w = SDL_GetWindowFromID(id);
  for (auto& [handle, pw] : g_windows)
    if (pw.sdl == w) return handle;
  return 0;
}

void push(WinHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (window != 0) g_queue.push_back({window, message, wparam, lparam});
}

TouchPoint* touch_of(SDL_FingerID finger) {
  for (TouchPoint& t : g_touches)
    if (t.finger == finger) return &t;
  return nullptr;
}

void queue_finger(const SDL_TouchFingerEvent& f) {
  WinHandle window = handle_of_sdl_id(f.windowID);
  PlatWindow* pw = find(window);
  if (!pw) return;
  TouchPoint* t = touch_of(f.fingerId);
  if (!t) {
    if (f.type != SDL_FINGERDOWN) return;
    // Pointer ids are 16-bit and never 0.
    uint32_t id = g_next_pointer_id;
    g_next_pointer_id = g_next_pointer_id % 0xFFFF + 1;
    g_touches.push_back({f.fingerId, id, {}});
    t = &g_touches.back();
  }
  int wx, wy, ww, wh;
  SDL_GetWindowPosition(pw->sdl, &wx, &wy);
  SDL_GetWindowSize(pw->sdl, &ww, &wh);
  t->info.screen_x = wx + static_cast<int>(f.x * ww);
  t->info.screen_y = wy + static_cast<int>(f.y * wh);
  uint32_t message = WM_POINTERUPDATE;
  if (f.type == SDL_FINGERUP) {
    t->info.pointer_flags = 0;
    message = WM_POINTERUP;
  } else {
    t->info.pointer_flags = POINTER_FLAG_INCONTACT | POINTER_FLAG_FIRSTBUTTON;
    if (f.type == SDL_FINGERDOWN) message = WM_POINTERDOWN;
  }
  push(window, message, t->pointer_id, 0);
}

// Text arrives as UTF-8; the runtime's characters are Windows-1252 bytes, and
// a character without one is typed as '?', as a Western system's windows get it.
void queue_text(WinHandle window, const char* text) {
  for (const char c : plat_utf8_to_cp1252(text, std::strlen(text)))
    push(window, WM_CHAR, static_cast<unsigned char>(c), 1);
}

void queue_event(const SDL_Event& e) {
  if (e.type == plat_window_lost_event()) {
    push(handle_of_sdl_id(e.user.windowID), WM_CLOSE, 0, 0);
    return;
  }
  switch (e.type) {
    case SDL_WINDOWEVENT: {
      WinHandle window = handle_of_sdl_id(e.window.windowID);
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) push(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) push(window, WM_ACTIVATE, WA_ACTIVE, 0);
      else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) push(window, WM_ACTIVATE, WA_INACTIVE, 0);
      else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) push(window, WM_PAINT, 0, 0);
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      WinHandle window = handle_of_sdl_id(e.key.windowID);
      bool alt = (e.key.keysym.mod & KMOD_ALT) != 0 || e.key.keysym.scancode == SDL_SCANCODE_LALT ||
                 e.key.keysym.scancode == SDL_SCANCODE_RALT;
      uint32_t message = e.type == SDL_KEYDOWN ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN)
                                               : (alt ? WM_SYSKEYUP : WM_KEYUP);
      int key = plat_key_number_of_scancode(e.key.keysym.scancode);
      bool left_alt = (e.key.keysym.mod & KMOD_LALT) != 0;
      intptr_t lparam = (static_cast<intptr_t>(key) << 16) | (alt ? KEY_LPARAM_ALT : 0) |
                        (left_alt ? KEY_LPARAM_LEFT_ALT : 0) | 1;
      push(window, message, key, lparam);
      break;
    }
    case SDL_TEXTINPUT:
      queue_text(handle_of_sdl_id(e.text.windowID), e.text.text);
      break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
      queue_finger(e.tfinger);
      break;
    default:
      break;
  }
}

struct Channels {
  int red, green, blue, alpha;
};

// The channel sizes of the desktop's pixel format; 8 bits each when it is unknown.
Channels desktop_channels() {
  SDL_DisplayMode m;
  int bits = 0;
  Uint32 red, green, blue, alpha;
  if (SDL_GetDesktopDisplayMode(0, &m) != 0 || !SDL_PixelFormatEnumToMasks(m.format, &bits, &red, &green, &blue, &alpha))
    return {8, 8, 8, 8};
  Channels c{std::popcount(red), std::popcount(green), std::popcount(blue), std::popcount(alpha)};
  if (SDL_BYTESPERPIXEL(m.format) == 4) c.alpha = 32 - c.red - c.green - c.blue;
  return c;
}

// A request to stop (process_guard.h) closes every window as its close
// button does.
void close_windows_on_stop_request() {
  auto usable = [](const auto& entry) { return !plat_x_window_lost(entry.second.x_window); };
  if (!plat_stop_requested() || std::none_of(g_windows.begin(), g_windows.end(), usable) ||
      plat_take_stop_request() == 0)
    return;
  for (auto& entry : g_windows)
    if (usable(entry)) push(entry.first, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void pump() {
  if (!g_video_up) return;
  close_windows_on_stop_request();
  SDL_Event e;
  while (SDL_PollEvent(&e)) queue_event(e);
}

}  // namespace

const char* plat_last_error() { return SDL_GetError(); }

bool plat_register_class(const char* class_name, WinProc proc) {
  if (g_class_proc != nullptr || proc == nullptr) return false;
  // The X11 class of every window SDL makes from now on.
  plat_env_set("SDL_VIDEO_X11_WMCLASS", class_name);
  if (!video_up()) return false;
  g_class_name = class_name;
  g_class_proc = proc;
  return true;
}

WinHandle plat_create_window(const char* class_name, const char* title, int client_width,
                             int client_height, const GlSurfaceRequest& surface) {
  if (g_class_proc == nullptr || g_class_name != class_name) {
    SDL_SetError("window class %s is not registered", class_name);
    return 0;
  }
  if (plat_window_display_lost()) {
    SDL_SetError("the connection to the display is lost");
    return 0;
  }
  Channels c = surface.colour_bits == 0 ? desktop_channels()
               : surface.colour_bits >= 24 ? Channels{8, 8, 8, 8}
                                           : Channels{5, 6, 5, 8};
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, c.red);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, c.green);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, c.blue);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, c.alpha);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, surface.multisample ? 1 : 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_Window* w = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   std::max(1, client_width), std::max(1, client_height),
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (w == nullptr) return 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  bool on_x = SDL_GetWindowWMInfo(w, &info) && info.subsystem == SDL_SYSWM_X11;
  XID x_window = on_x ? info.info.x11.window : 0;
  if (on_x && plat_x_connection() == nullptr) plat_watch_x_connection(info.info.x11.display);
  WinHandle handle = g_next_handle++;
  g_windows[handle] = {w, g_class_proc, x_window, {}};
  return handle;
}

bool plat_destroy_window(WinHandle window) {
  PlatWindow* pw = find_any(window);
  if (!pw) return false;
  if (g_video_up) {
    picture_destroy(pw->picture);
    SDL_DestroyWindow(pw->sdl);
  }
  g_windows.erase(window);
  std::erase_if(g_queue, [window](const WinMsg& m) { return m.window == window; });
  return true;
}

void plat_set_window_title(WinHandle window, const char* title) {
  if (PlatWindow* pw = find(window)) SDL_SetWindowTitle(pw->sdl, title ? title : "");
}

bool plat_show_window(WinHandle window, int show_command) {
  PlatWindow* pw = find(window);
  if (!pw) return false;
  bool was_visible = (SDL_GetWindowFlags(pw->sdl) & SDL_WINDOW_SHOWN) != 0;
  if (show_command == SW_HIDE) {
    SDL_HideWindow(pw->sdl);
  } else {
    if (show_command == SW_RESTORE) SDL_RestoreWindow(pw->sdl);
    SDL_ShowWindow(pw->sdl);
  }
  return was_visible;
}

bool plat_window_visible(WinHandle window) {
  PlatWindow* pw = find(window);
  return pw && (SDL_GetWindowFlags(pw->sdl) & SDL_WINDOW_SHOWN) != 0;
}

void plat_set_window_style(WinHandle window, WinStyle style) {
  if (PlatWindow* pw = find(window))
    SDL_SetWindowBordered(pw->sdl, style == WinStyle::captioned ? SDL_TRUE : SDL_FALSE);
}

void plat_set_window_pos(WinHandle window, int x, int y, int client_width, int client_height,
                         bool topmost) {
  PlatWindow* pw = find(window);
  if (!pw) return;
  SDL_SetWindowAlwaysOnTop(pw->sdl, topmost ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowSize(pw->sdl, std::max(1, client_width), std::max(1, client_height));
  SDL_SetWindowPosition(pw->sdl, x, y);
}

WinRect plat_window_rect(WinHandle window) {
  PlatWindow* pw = find(window);
  if (!pw) return {0, 0, 0, 0};
  int x, y, w, h;
  SDL_GetWindowPosition(pw->sdl, &x, &y);
  SDL_GetWindowSize(pw->sdl, &w, &h);
  if (pw->picture.framebuffer != 0) {
    w = pw->picture.width;
    h = pw->picture.height;
  }
  return {x, y, x + w, y + h};
}

WinRect plat_window_frame(WinHandle window) {
  WinRect frame{0, 0, 0, 0};
  if (PlatWindow* pw = find(window))
    SDL_GetWindowBordersSize(pw->sdl, &frame.top, &frame.left, &frame.bottom, &frame.right);
  return frame;
}

void plat_bring_to_front(WinHandle window) {
  if (PlatWindow* pw = find(window)) SDL_RaiseWindow(pw->sdl);
}

WinHandle plat_active_window() {
  SDL_Window* focus = g_video_up ? SDL_GetKeyboardFocus() : nullptr;
  for (auto& [handle, pw] : g_windows)
    if (pw.sdl == focus) return handle;
  return 0;
}

bool plat_peek_message(WinMsg& out, WinHandle window, bool remove) {
  pump();
  auto it = std::find_if(g_queue.begin(), g_queue.end(),
                         [window](const WinMsg& m) { return window == 0 || m.window == window; });
  if (it == g_queue.end()) return false;
  out = *it;
  if (remove) g_queue.erase(it);
  return true;
}

void plat_wait_message() {
  if (!g_video_up) return;
  SDL_Event e;
  // In steps, so that a request to stop that comes meanwhile ends the wait.
  while (!SDL_WaitEventTimeout(&e, STOP_CHECK_MS))
    if (plat_stop_requested() || !g_video_up) return;
  queue_event(e);
}

void plat_translate_message(const WinMsg& msg) {
  if (msg.message != WM_KEYDOWN) return;
  // The keys that type a control character without a text event.
  int c = 0;
  switch (msg.wparam) {
    case 0x1C: case 0x9C: c = 13; break;
    case 0x0E: c = 8; break;
    case 0x0F: c = 9; break;
    case 0x01: c = 27; break;
    default: return;
  }
  g_queue.push_front({msg.window, WM_CHAR, static_cast<uintptr_t>(c), msg.lparam});
}

intptr_t plat_dispatch_message(const WinMsg& msg) {
  return plat_send_message(msg.window, msg.message, msg.wparam, msg.lparam);
}

intptr_t plat_send_message(WinHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  PlatWindow* pw = find_any(window);
  if (!pw) return 0;
  return pw->proc(window, message, wparam, lparam);
}

void plat_post_quit_message(int exit_code) {
  g_queue.push_back({0, WM_QUIT, static_cast<uintptr_t>(exit_code), 0});
}

intptr_t plat_def_window_proc(WinHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  switch (message) {
    case WM_SYSKEYDOWN:
      if (wparam == 0x3E && (lparam & KEY_LPARAM_LEFT_ALT) != 0)
        return plat_send_message(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == SC_CLOSE) return plat_send_message(window, WM_CLOSE, 0, 0);
      return 0;
    case WM_CLOSE:
      plat_destroy_window(window);
      return 0;
    default:
      return 0;
  }
}


bool plat_get_pointer_touch_info(uint32_t pointer_id, PointerTouchInfo& out) {
  for (const TouchPoint& t : g_touches) {
    if (t.pointer_id != pointer_id) continue;
    out = t.info;
    return true;
  }
  return false;
}

void plat_screen_to_client(WinHandle window, int& x, int& y) {
  WinRect r = plat_window_rect(window);
  x -= r.left;
  y -= r.top;
  plat_window_to_picture(window, x, y);
}

void plat_set_cursor_arrow() {
  if (!g_video_up) return;
  if (g_arrow == nullptr) g_arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  if (g_arrow != nullptr) SDL_SetCursor(g_arrow);
}

void plat_show_cursor(bool shown) {
  if (g_video_up) SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
}

DisplayMode plat_desktop_mode() {
  SDL_DisplayMode m;
  if (!video_up() || SDL_GetDesktopDisplayMode(0, &m) != 0) return {0, 0, 0};
  return {m.w, m.h, static_cast<int>(SDL_BITSPERPIXEL(m.format))};
}

WinRect plat_work_area(WinHandle window) {
  SDL_Rect r{0, 0, 0, 0};
  // SDL asks the X server for the work area each time.
  if (!g_video_up) return {0, 0, 0, 0};
  PlatWindow* pw = find(window);
  int display = pw ? SDL_GetWindowDisplayIndex(pw->sdl) : 0;
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0)
    SDL_GetDisplayUsableBounds(0, &r);
  return {r.x, r.y, r.x + r.w, r.y + r.h};
}

// The display keeps the desktop's mode: X keeps a mode it was given after
// the program that gave it is gone (killed before it could restore the
// desktop's), and under XWayland the output keeps its size whatever mode is
// asked for. A picture of another size is drawn at its own size and scaled
// into the screen.
bool plat_change_display_mode(WinHandle window, int width, int height, int bits_per_pixel) {
  PlatWindow* pw = find(window);
  if (!pw) return false;
  const int display = std::max(0, SDL_GetWindowDisplayIndex(pw->sdl));
  SDL_DisplayMode desktop;
  SDL_Rect bounds;
  if (SDL_GetDesktopDisplayMode(display, &desktop) != 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return false;
  if (bits_per_pixel != 0 && static_cast<int>(SDL_BITSPERPIXEL(desktop.format)) != bits_per_pixel) {
    SDL_SetError("the desktop's mode has %d bits per pixel", static_cast<int>(SDL_BITSPERPIXEL(desktop.format)));
    return false;
  }
  if (width < 1 || height < 1) {
    SDL_SetError("no display mode %dx%d", width, height);
    return false;
  }
  if (SDL_SetWindowFullscreen(pw->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return false;
  // A window manager puts a full-screen window over the screen; without one
  // the window is put there as it would.
  if (Display* x = plat_x_connection()) XMoveResizeWindow(x, pw->x_window, bounds.x, bounds.y, static_cast<unsigned>(bounds.w),
                                                  static_cast<unsigned>(bounds.h));
  picture_destroy(pw->picture);
  if ((width == desktop.w && height == desktop.h) || picture_create(pw->picture, width, height)) return true;
  SDL_SetWindowFullscreen(pw->sdl, 0);
  SDL_SetError("no picture of %dx%d can be drawn to scale", width, height);
  return false;
}

void plat_restore_display_mode(WinHandle window) {
  if (PlatWindow* pw = find(window)) {
    picture_destroy(pw->picture);
    SDL_SetWindowFullscreen(pw->sdl, 0);
  }
}

void plat_beep() {
  // A terminal bell is the one beep every desktop here has.
  fputc('\a', stderr);
}

GlContext plat_gl_create_context(WinHandle window) {
  PlatWindow* pw = find(window);
  return pw ? SDL_GL_CreateContext(pw->sdl) : nullptr;
}

bool plat_gl_make_current(WinHandle window, GlContext context) {
  PlatWindow* pw = find(window);
  if (!g_video_up) return false;
  if (SDL_GL_MakeCurrent(pw ? pw->sdl : nullptr, context) != 0) return false;
  if (pw && context) picture_bind(pw->picture);
  return true;
}

void plat_gl_delete_context(GlContext context) {
  if (context != nullptr && g_video_up) SDL_GL_DeleteContext(context);
}

void plat_gl_swap(WinHandle window) {
  PlatWindow* pw = find(window);
  if (!pw) return;
  int w, h;
  SDL_GL_GetDrawableSize(pw->sdl, &w, &h);
  picture_show(pw->picture, w, h, false);
  SDL_GL_SwapWindow(pw->sdl);
}

namespace {

// A window that shows a scaled picture, with its drawable's size; null for
// every other.
PlatWindow* scaled(WinHandle window, int& w, int& h) {
  PlatWindow* pw = find(window);
  if (!pw || pw->picture.framebuffer == 0) return nullptr;
  SDL_GL_GetDrawableSize(pw->sdl, &w, &h);
  return pw;
}

}  // namespace

bool plat_gl_show_picture_again(WinHandle window) {
  int w, h;
  PlatWindow* pw = scaled(window, w, h);
  if (pw) picture_show(pw->picture, w, h, true);
  return pw != nullptr;
}

SDL_Window* plat_sdl_window(WinHandle window) {
  PlatWindow* pw = find(window);
  return pw ? pw->sdl : nullptr;
}

SDL_Window* plat_sdl_window_of_x_window(unsigned long x_window) {
  for (auto& [handle, pw] : g_windows)
    if (pw.x_window == x_window) return pw.sdl;
  return nullptr;
}

void plat_windows_display_lost() {
  g_video_up = false;
  std::vector<WinHandle> windows;
  for (auto& [handle, pw] : g_windows) windows.push_back(handle);
  for (WinHandle window : windows) plat_send_message(window, WM_CLOSE, 0, 0);
}

bool plat_windows_video_up() { return g_video_up; }

void plat_window_to_picture(WinHandle window, int& x, int& y) {
  int w, h;
  if (PlatWindow* pw = scaled(window, w, h)) window_to_picture(pw->picture, w, h, x, y);
}

void plat_picture_to_window(WinHandle window, int& x, int& y) {
  int w, h;
  if (PlatWindow* pw = scaled(window, w, h)) picture_to_window(pw->picture, w, h, x, y);
}

bool plat_gl_set_swap_interval(int interval) {
  return g_video_up && SDL_GL_SetSwapInterval(interval) == 0;
}

void* plat_gl_proc_address(const char* name, const char* extension) {
  if (!plat_gl_has_extension(extension)) return nullptr;
  return SDL_GL_GetProcAddress(name);
}

bool plat_gl_has_extension(const char* name) {
  return g_video_up && SDL_GL_GetCurrentContext() != nullptr && SDL_GL_ExtensionSupported(name);
}
