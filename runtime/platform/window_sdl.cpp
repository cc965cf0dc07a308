// SDL2 backend of platform/window.h: windows, the message queue, keyboard
// state, touch points, cursor, display modes and OpenGL contexts on X11.
// Implements: one window class with its procedure (the class name becomes the
// X11 WM_CLASS), SDL events turned into messages (close -> WM_SYSCOMMAND
// SC_CLOSE, focus -> WM_ACTIVATE, exposure -> WM_PAINT, keys ->
// WM_KEYDOWN/WM_SYSKEYDOWN, text -> WM_CHAR in Windows-1252, fingers ->
// pointer messages), default processing of Left-Alt+F4, compatibility-profile
// contexts with 24-bit depth, 8-bit stencil, double buffer and optional
// multisampling, extension entry points gated on the extension string, key
// characters from SDL's keymap of the current layout, X errors survived (the
// first ten of each kind logged), a window destroyed by another client
// closed, key states from the X server's own key state while a window has the
// keyboard focus (an input method that takes keys leaves them as they are),
// keys down when a window gets the keyboard focus held as pressed elsewhere
// (held_elsewhere.h) with their repeats and text dropped, X keycodes known by
// the keyboard's XKB key names, the keys of letters from the server's XKB map
// in the group in use.
// Also: a lost X connection closes every window at once and is never used
// again; a request to stop (process_guard.h) closes every window; full screen
// at the desktop's own mode, a picture of another size scaled into it
// (window_picture.h), so that the display's mode never changes.
// Cannot: outer window sizes (the window manager draws the frame, so sizes
// and positions are of the client area); display modes other than the
// desktop's; vertical sync under Xvfb has no effect;
// a layout's own shifted punctuation (SDL's keymap holds the unshifted keys,
// so Shift follows the US layout there).
#include "platform/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/held_elsewhere.h"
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
PlatLogSink g_window_log = nullptr;
// The SDL event that carries a lost window to the pump; it also wakes a wait.
Uint32 g_window_lost_event = 0;
// The X connection of the windows, once the first is made; lost when the X
// server goes away, and then never used again (g_video_up is cleared with it).
Display* g_x_connection = nullptr;
bool g_x_connection_lost = false;
XIOErrorHandler g_other_io_error_handler = nullptr;
// How long a wait for messages goes before it looks for a request to stop.
constexpr int STOP_CHECK_MS = 100;
// X ids of windows another client destroyed: errors naming them are expected
// until the program has ended, also after the window is gone from g_windows.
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

// The language's key numbers of SDL scancodes (0 = no number).
uint8_t g_key_numbers[SDL_NUM_SCANCODES];
// The first SDL scancode of each key number.
SDL_Scancode g_scancode_of_key[256];
// The key numbers of X keycodes (0 = no number), learnt at the first look at
// the X server's keys.
uint8_t g_key_number_of_x_keycode[256];
// The key numbers some X keycode has.
std::bitset<256> g_keys_named_on_x;
bool g_x_keycodes_learnt = false;
HeldElsewhere<256> g_keys_held_elsewhere;
// A FocusIn came, and the keymap the server sends after it is still to come.
// (It sends one after each EnterNotify too, where the pointer coming in
// changes nothing of who had the keyboard.)
bool g_keymap_after_focus_due = false;
// The press of a held key was dropped: its text comes next.
bool g_text_of_held_key_due = false;
// The key number of the key that types each letter a..z on the layout in use
// (0: none), made again once the server's keyboard mapping or its group (the
// layout switched to among those set) has changed.
uint8_t g_key_of_letter[26];
bool g_letter_keys_due = true;
// The X server's first XKB event number; -1 until its group changes are asked for.
int g_xkb_event_base = -1;

void build_key_numbers() {
  struct Pair {
    SDL_Scancode sc;
    uint8_t key;
  };
  static const Pair pairs[] = {
      {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_2, 0x03},
      {SDL_SCANCODE_3, 0x04}, {SDL_SCANCODE_4, 0x05}, {SDL_SCANCODE_5, 0x06},
      {SDL_SCANCODE_6, 0x07}, {SDL_SCANCODE_7, 0x08}, {SDL_SCANCODE_8, 0x09},
      {SDL_SCANCODE_9, 0x0A}, {SDL_SCANCODE_0, 0x0B}, {SDL_SCANCODE_MINUS, 0x0C},
      {SDL_SCANCODE_EQUALS, 0x0D}, {SDL_SCANCODE_BACKSPACE, 0x0E}, {SDL_SCANCODE_TAB, 0x0F},
      {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_E, 0x12},
      {SDL_SCANCODE_R, 0x13}, {SDL_SCANCODE_T, 0x14}, {SDL_SCANCODE_Y, 0x15},
      {SDL_SCANCODE_U, 0x16}, {SDL_SCANCODE_I, 0x17}, {SDL_SCANCODE_O, 0x18},
      {SDL_SCANCODE_P, 0x19}, {SDL_SCANCODE_LEFTBRACKET, 0x1A},
      {SDL_SCANCODE_RIGHTBRACKET, 0x1B}, {SDL_SCANCODE_RETURN, 0x1C},
      {SDL_SCANCODE_LCTRL, 0x1D}, {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_S, 0x1F},
      {SDL_SCANCODE_D, 0x20}, {SDL_SCANCODE_F, 0x21}, {SDL_SCANCODE_G, 0x22},
      {SDL_SCANCODE_H, 0x23}, {SDL_SCANCODE_J, 0x24}, {SDL_SCANCODE_K, 0x25},
      {SDL_SCANCODE_L, 0x26}, {SDL_SCANCODE_SEMICOLON, 0x27},
      {SDL_SCANCODE_APOSTROPHE, 0x28}, {SDL_SCANCODE_GRAVE, 0x29},
      {SDL_SCANCODE_LSHIFT, 0x2A}, {SDL_SCANCODE_BACKSLASH, 0x2B},
      {SDL_SCANCODE_NONUSHASH, 0x2B}, {SDL_SCANCODE_Z, 0x2C}, {SDL_SCANCODE_X, 0x2D},
      {SDL_SCANCODE_C, 0x2E}, {SDL_SCANCODE_V, 0x2F}, {SDL_SCANCODE_B, 0x30},
      {SDL_SCANCODE_N, 0x31}, {SDL_SCANCODE_M, 0x32}, {SDL_SCANCODE_COMMA, 0x33},
      {SDL_SCANCODE_PERIOD, 0x34}, {SDL_SCANCODE_SLASH, 0x35}, {SDL_SCANCODE_RSHIFT, 0x36},
      {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_LALT, 0x38},
      {SDL_SCANCODE_SPACE, 0x39}, {SDL_SCANCODE_CAPSLOCK, 0x3A},
      {SDL_SCANCODE_F1, 0x3B}, {SDL_SCANCODE_F2, 0x3C}, {SDL_SCANCODE_F3, 0x3D},
      {SDL_SCANCODE_F4, 0x3E}, {SDL_SCANCODE_F5, 0x3F}, {SDL_SCANCODE_F6, 0x40},
      {SDL_SCANCODE_F7, 0x41}, {SDL_SCANCODE_F8, 0x42}, {SDL_SCANCODE_F9, 0x43},
      {SDL_SCANCODE_F10, 0x44}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x45},
      {SDL_SCANCODE_SCROLLLOCK, 0x46}, {SDL_SCANCODE_KP_7, 0x47}, {SDL_SCANCODE_KP_8, 0x48},
      {SDL_SCANCODE_KP_9, 0x49}, {SDL_SCANCODE_KP_MINUS, 0x4A}, {SDL_SCANCODE_KP_4, 0x4B},
      {SDL_SCANCODE_KP_5, 0x4C}, {SDL_SCANCODE_KP_6, 0x4D}, {SDL_SCANCODE_KP_PLUS, 0x4E},
      {SDL_SCANCODE_KP_1, 0x4F}, {SDL_SCANCODE_KP_2, 0x50}, {SDL_SCANCODE_KP_3, 0x51},
      {SDL_SCANCODE_KP_0, 0x52}, {SDL_SCANCODE_KP_PERIOD, 0x53},
      {SDL_SCANCODE_NONUSBACKSLASH, 0x56}, {SDL_SCANCODE_F11, 0x57},
      {SDL_SCANCODE_F12, 0x58}, {SDL_SCANCODE_F13, 0x64}, {SDL_SCANCODE_F14, 0x65},
      {SDL_SCANCODE_F15, 0x66}, {SDL_SCANCODE_KP_EQUALS, 0x8D},
      {SDL_SCANCODE_KP_ENTER, 0x9C}, {SDL_SCANCODE_RCTRL, 0x9D},
      {SDL_SCANCODE_KP_DIVIDE, 0xB5}, {SDL_SCANCODE_PRINTSCREEN, 0xB7},
      {SDL_SCANCODE_RALT, 0xB8}, {SDL_SCANCODE_PAUSE, 0xC5}, {SDL_SCANCODE_HOME, 0xC7},
      {SDL_SCANCODE_UP, 0xC8}, {SDL_SCANCODE_PAGEUP, 0xC9}, {SDL_SCANCODE_LEFT, 0xCB},
      {SDL_SCANCODE_RIGHT, 0xCD}, {SDL_SCANCODE_END, 0xCF}, {SDL_SCANCODE_DOWN, 0xD0},
      {SDL_SCANCODE_PAGEDOWN, 0xD1}, {SDL_SCANCODE_INSERT, 0xD2},
      {SDL_SCANCODE_DELETE, 0xD3}, {SDL_SCANCODE_LGUI, 0xDB}, {SDL_SCANCODE_RGUI, 0xDC},
      {SDL_SCANCODE_APPLICATION, 0xDD},
      // Japanese and Brazilian keys; SDL's two keypad commas are one key here.
      {SDL_SCANCODE_INTERNATIONAL2, 0x70}, {SDL_SCANCODE_INTERNATIONAL1, 0x73},
      {SDL_SCANCODE_INTERNATIONAL4, 0x79}, {SDL_SCANCODE_INTERNATIONAL5, 0x7B},
      {SDL_SCANCODE_INTERNATIONAL3, 0x7D}, {SDL_SCANCODE_LANG5, 0x94},
      {SDL_SCANCODE_KP_COMMA, 0xB3}, {SDL_SCANCODE_INTERNATIONAL6, 0xB3},
      // Media, volume, browser and system keys; SDL names mute and stop twice.
      {SDL_SCANCODE_AUDIOPREV, 0x90}, {SDL_SCANCODE_AUDIONEXT, 0x99},
      {SDL_SCANCODE_MUTE, 0xA0}, {SDL_SCANCODE_AUDIOMUTE, 0xA0},
      {SDL_SCANCODE_CALCULATOR, 0xA1}, {SDL_SCANCODE_AUDIOPLAY, 0xA2},
      {SDL_SCANCODE_AUDIOSTOP, 0xA4}, {SDL_SCANCODE_VOLUMEDOWN, 0xAE},
      {SDL_SCANCODE_VOLUMEUP, 0xB0}, {SDL_SCANCODE_AC_HOME, 0xB2},
      {SDL_SCANCODE_POWER, 0xDE}, {SDL_SCANCODE_SLEEP, 0xDF},
      {SDL_SCANCODE_AC_SEARCH, 0xE5}, {SDL_SCANCODE_AC_BOOKMARKS, 0xE6},
      {SDL_SCANCODE_AC_REFRESH, 0xE7}, {SDL_SCANCODE_AC_STOP, 0xE8},
      {SDL_SCANCODE_STOP, 0xE8}, {SDL_SCANCODE_AC_FORWARD, 0xE9},
      {SDL_SCANCODE_AC_BACK, 0xEA}, {SDL_SCANCODE_COMPUTER, 0xEB},
      {SDL_SCANCODE_MAIL, 0xEC}, {SDL_SCANCODE_MEDIASELECT, 0xED},
  };
  for (const Pair& p : pairs) {
    g_key_numbers[p.sc] = p.key;
    if (g_scancode_of_key[p.key] == SDL_SCANCODE_UNKNOWN) g_scancode_of_key[p.key] = p.sc;
  }
}

// XKB names places on the keyboard, whatever keycodes the server gives them.
void learn_x_keycodes(Display* display) {
  g_x_keycodes_learnt = true;
  struct Row {
    uint8_t first;
    const char* prefix;
    int count;
  };
  static const Row rows[] = {{0x02, "AE", 12}, {0x10, "AD", 12}, {0x1E, "AC", 11}, {0x2C, "AB", 10},
                             {0x3B, "FK", 10}};
  struct Name {
    uint8_t key;
    const char* name;
  };
  static const Name names[] = {
      {0x01, "ESC"},  {0x0E, "BKSP"}, {0x0F, "TAB"},  {0x1C, "RTRN"}, {0x1D, "LCTL"}, {0x29, "TLDE"},
      {0x2A, "LFSH"}, {0x2B, "BKSL"}, {0x36, "RTSH"}, {0x37, "KPMU"}, {0x38, "LALT"}, {0x39, "SPCE"},
      {0x3A, "CAPS"}, {0x45, "NMLK"}, {0x46, "SCLK"}, {0x47, "KP7"},  {0x48, "KP8"},  {0x49, "KP9"},
      {0x4A, "KPSU"}, {0x4B, "KP4"},  {0x4C, "KP5"},  {0x4D, "KP6"},  {0x4E, "KPAD"}, {0x4F, "KP1"},
      {0x50, "KP2"},  {0x51, "KP3"},  {0x52, "KP0"},  {0x53, "KPDL"}, {0x56, "LSGT"}, {0x57, "FK11"},
      {0x58, "FK12"}, {0x64, "FK13"}, {0x65, "FK14"}, {0x66, "FK15"}, {0x8D, "KPEQ"}, {0x9C, "KPEN"},
      {0x9D, "RCTL"}, {0xB5, "KPDV"}, {0xB7, "PRSC"}, {0xB8, "RALT"}, {0xC5, "PAUS"}, {0xC7, "HOME"},
      {0xC8, "UP"},   {0xC9, "PGUP"}, {0xCB, "LEFT"}, {0xCD, "RGHT"}, {0xCF, "END"},  {0xD0, "DOWN"},
      {0xD1, "PGDN"}, {0xD2, "INS"},  {0xD3, "DELE"}, {0xDB, "LWIN"}, {0xDC, "RWIN"}, {0xDD, "COMP"},
  };
  std::map<std::string, uint8_t> key_of_name;
  for (const Row& row : rows) {
    for (int i = 0; i < row.count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%s%02d", row.prefix, i + 1);
      key_of_name[name] = static_cast<uint8_t>(row.first + i);
    }
  }
  for (const Name& n : names) key_of_name[n.name] = n.key;
  XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (keyboard == nullptr) return;
  if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names && keyboard->names->keys) {
    for (int k = keyboard->min_key_code; k <= keyboard->max_key_code; ++k) {
      const char* name = keyboard->names->keys[k].name;
      auto it = key_of_name.find(std::string(name, strnlen(name, XkbKeyNameLength)));
      if (it == key_of_name.end()) continue;
      g_key_number_of_x_keycode[k] = it->second;
      g_keys_named_on_x.set(it->second);
    }
  }
  XkbFreeKeyboard(keyboard, 0, True);
}

// The X server of the program's windows; none before the first window, and
// none once the connection is lost.
Display* x_display() {
  if (g_x_connection_lost) return nullptr;
  for (auto& [handle, pw] : g_windows) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(pw.sdl, &info) && info.subsystem == SDL_SYSWM_X11) return info.info.x11.display;
  }
  return nullptr;
}

uint8_t key_number_of_x_keycode(Display* display, unsigned int keycode) {
  if (!g_x_keycodes_learnt) learn_x_keycodes(display);
  return keycode < 256 ? g_key_number_of_x_keycode[keycode] : 0;
}

// Keys by key number of an X keymap: bit k % 8 of byte k / 8 set while
// keycode k is down.
std::bitset<256> keys_of_keymap(Display* display, const char keymap[32]) {
  std::bitset<256> down;
  for (unsigned int k = 0; k < 256; ++k) {
    uint8_t key = key_number_of_x_keycode(display, k);
    if ((keymap[k / 8] >> (k % 8) & 1) && key != 0) down.set(key);
  }
  return down;
}

// The keys the X server has down now.
std::bitset<256> keys_down_on_server() {
  Display* display = x_display();
  if (display == nullptr) return {};
  char keymap[32];
  XQueryKeymap(display, keymap);
  return keys_of_keymap(display, keymap);
}

// The keys down in SDL's state.
std::bitset<256> keys_in_sdl_state() {
  int n = 0;
  const Uint8* keys = SDL_GetKeyboardState(&n);
  std::bitset<256> down;
  for (int sc = 0; sc < n && sc < SDL_NUM_SCANCODES; ++sc)
    if (keys[sc] && g_key_numbers[sc]) down.set(g_key_numbers[sc]);
  return down;
}

// The keys down while a window of the program's has the keyboard, none while
// none has. Every key the X server names (learn_x_keycodes) is read from the
// server's own key state: an input method that takes a key leaves SDL no
// event of it, while the server has it down. SDL's state serves the few keys
// the names do not give (media keys, Japanese keys).
std::bitset<256> keys_down_here() {
  if (plat_active_window() == 0) return {};
  std::bitset<256> on_server = keys_down_on_server();
  // A focus loss the server sent before its answer is in by now: the keys it
  // answered may have been pressed in another window. (A connection lost in
  // the query is asked nothing more.)
  if (g_video_up) SDL_PumpEvents();
  if (plat_active_window() == 0) return {};
  return on_server | (keys_in_sdl_state() & ~g_keys_named_on_x);
}

// The letter keys of the layout in use, from the server's keyboard map in its
// group of now. SDL's own keymap serves no better: it does not follow a
// switch of the group.
void learn_letter_keys(Display* display) {
  g_letter_keys_due = false;
  std::fill(std::begin(g_key_of_letter), std::end(g_key_of_letter), 0);
  if (g_xkb_event_base < 0) {
    int opcode, error_base, major = XkbMajorVersion, minor = XkbMinorVersion;
    int event_base;
    if (!XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor)) return;
    g_xkb_event_base = event_base;
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
  }
  XkbStateRec state;
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return;
  XkbDescPtr keyboard = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (keyboard == nullptr) return;
  // The letter each key types without a modifier; 0 for none.
  char letter_of_key[256] = {};
  for (int k = keyboard->min_key_code; k <= keyboard->max_key_code; ++k) {
    const int groups = XkbKeyNumGroups(keyboard, k);
    const uint8_t key = key_number_of_x_keycode(display, static_cast<unsigned int>(k));
    if (groups == 0 || key == 0) continue;
    KeySym lower, upper;
    XConvertCase(XkbKeySymEntry(keyboard, k, 0, state.group % groups), &lower, &upper);
    if (lower >= XK_a && lower <= XK_z) letter_of_key[key] = static_cast<char>('a' + (lower - XK_a));
  }
  XkbFreeKeyboard(keyboard, 0, True);
  // A letter two keys type is the one at its US place, else the first.
  for (int letter = 0; letter < 26; ++letter) {
    const uint8_t us = g_key_numbers[SDL_SCANCODE_A + letter];
    if (letter_of_key[us] == 'a' + letter) {
      g_key_of_letter[letter] = us;
      continue;
    }
    for (int key = 1; key < 256 && g_key_of_letter[letter] == 0; ++key)
      if (letter_of_key[key] == 'a' + letter) g_key_of_letter[letter] = static_cast<uint8_t>(key);
  }
}

// Events that change the letters of the keys: a new keyboard map (core or
// XKB) or a switch of the group.
void note_letter_key_changes(const XEvent& x) {
  if (x.type == MappingNotify) {
    g_letter_keys_due = true;
  } else if (g_xkb_event_base >= 0 && x.type == g_xkb_event_base) {
    const XkbEvent& e = reinterpret_cast<const XkbEvent&>(x);
    if (e.any.xkb_type == XkbNewKeyboardNotify || e.any.xkb_type == XkbMapNotify ||
        (e.any.xkb_type == XkbStateNotify && (e.state.changed & XkbGroupStateMask) != 0))
      g_letter_keys_due = true;
  }
}

// Runs as SDL queues each event, in the order of the X server's. The server
// follows each FocusIn with the keymap of that moment: the keys it has down
// were pressed while another window had the keyboard. Until each is let go
// its presses (the server's repeats) are dropped, with the text that follows
// each at once.
int filter_keys_held_elsewhere(void*, SDL_Event* e) {
  bool text_due = g_text_of_held_key_due;
  g_text_of_held_key_due = false;
  switch (e->type) {
    case SDL_SYSWMEVENT: {
      if (e->syswm.msg->subsystem != SDL_SYSWM_X11) break;
      const XEvent& x = e->syswm.msg->msg.x11.event;
      note_letter_key_changes(x);
      if (x.type == FocusIn) {
        g_keymap_after_focus_due = true;
      } else if (x.type == KeymapNotify && g_keymap_after_focus_due) {
        g_keymap_after_focus_due = false;
        g_keys_held_elsewhere.hold(keys_of_keymap(x.xkeymap.display, x.xkeymap.key_vector));
      } else if (x.type == KeyRelease) {
        g_keys_held_elsewhere.let_go(key_number_of_x_keycode(x.xkey.display, x.xkey.keycode));
      }
      break;
    }
    case SDL_KEYDOWN:
      g_text_of_held_key_due = g_keys_held_elsewhere.holds(g_key_numbers[e->key.keysym.scancode]);
      return g_text_of_held_key_due ? 0 : 1;
    case SDL_TEXTINPUT:
      return text_due ? 0 : 1;
    default:
      break;
  }
  return 1;
}

void window_log(const char* line) {
  if (g_window_log) g_window_log(line);
  else std::fputs(line, stderr);
}

bool lost(XID x_window) {
  return std::find(g_lost_x_windows.begin(), g_lost_x_windows.end(), x_window) != g_lost_x_windows.end();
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
  if (lost(id)) return 0;
  if (id != 0 && (error->error_code == BadWindow || error->error_code == BadDrawable)) {
    for (auto& [handle, pw] : g_windows) {
      if (pw.x_window != id) continue;
      g_lost_x_windows.push_back(id);
      window_log("window: another X client destroyed the window\n");
      SDL_Event notice{};
      notice.type = g_window_lost_event;
      notice.user.windowID = SDL_GetWindowID(pw.sdl);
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

// The X server went away. Xlib calls this inside whichever call met the
// loss, on the main thread, and that call must not go on: Xlib's event reads
// would take events from a queue it never filled. So from here on the layer
// makes no call of SDL's that reaches the connection (windows, events, GL
// contexts, cursor), and every window gets WM_CLOSE at once: the program ends
// here as when its window is closed, through program end and its saves. Its
// drawing meanwhile stays in OpenGL's own buffers. Only when program end was
// already under way, or a window's procedure does not end the program, does
// this return, and the failed call with it. What other parts of the layer
// still ask of the connection Xlib answers at once with nothing, as it does
// for every request once a connection is marked broken.
void on_x_connection_lost(Display* display, void*) {
  if (g_x_connection_lost) return;
  g_x_connection_lost = true;
  g_video_up = false;
  char line[160];
  std::snprintf(line, sizeof line, "window: the connection to the X display %s was lost\n", DisplayString(display));
  window_log(line);
  std::vector<WinHandle> windows;
  for (auto& [handle, pw] : g_windows) windows.push_back(handle);
  for (WinHandle window : windows) plat_send_message(window, WM_CLOSE, 0, 0);
}

void watch_x_connection(Display* display) {
  g_x_connection = display;
  g_other_io_error_handler = XSetIOErrorHandler(on_x_io_error);
  XSetIOErrorExitHandler(display, on_x_connection_lost, nullptr);
}

bool video_up() {
  if (g_video_up) return true;
  if (g_x_connection_lost) return false;
  // Signals are the runtime's (process_guard.h), not SDL's; a window losing
  // focus stays as it is.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  // Windows here are X11 windows: without an X server there is no window,
  // rather than an invisible one of another driver.
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_DEFAULT);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
  // After SDL's start, which installs a handler of its own.
  XSetErrorHandler(on_x_error);
  g_window_lost_event = SDL_RegisterEvents(1);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  SDL_SetEventFilter(filter_keys_held_elsewhere, nullptr);
  build_key_numbers();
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
// the X connection is lost, every window names none.
PlatWindow* find(WinHandle window) {
  PlatWindow* pw = find_any(window);
  return pw && g_video_up && !lost(pw->x_window) ? pw : nullptr;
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
  if (e.type == g_window_lost_event) {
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
      int key = g_key_numbers[e.key.keysym.scancode];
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
  auto usable = [](const auto& entry) { return !lost(entry.second.x_window); };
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

void plat_set_window_log(PlatLogSink sink) { g_window_log = sink; }

bool plat_window_display_lost() { return g_x_connection_lost; }

void plat_reset_x_error_counts() {
  g_x_error_kinds_used = 0;
  g_x_errors_of_new_kinds_seen = 0;
}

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
  if (g_x_connection_lost) {
    SDL_SetError("the connection to the X display is lost");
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
  if (on_x && !g_x_connection) watch_x_connection(info.info.x11.display);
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

void plat_keyboard_state(uint8_t states[256]) {
  std::fill(states, states + 256, 0);
  if (!g_video_up) return;
  SDL_PumpEvents();
  std::bitset<256> down = g_keys_held_elsewhere.filter(keys_down_here(), keys_down_on_server);
  for (int key = 0; key < 256; ++key)
    if (down[key]) states[key] = 0x80;
}

namespace {

// What Shift makes of the unshifted characters of the main block.
char shifted(char c) {
  static const char plain[] = "1234567890-=[];'`\\,./";
  static const char shift[] = "!@#$%^&*()_+{}:\"~|<>?";
  const char* at = std::strchr(plain, c);
  return at ? shift[at - plain] : c;
}

int keypad_char(SDL_Keycode key, bool num_lock) {
  switch (key) {
    case SDLK_KP_DIVIDE: return '/';
    case SDLK_KP_MULTIPLY: return '*';
    case SDLK_KP_MINUS: return '-';
    case SDLK_KP_PLUS: return '+';
    case SDLK_KP_PERIOD: return num_lock ? '.' : 0;
    case SDLK_KP_0: return num_lock ? '0' : 0;
    default:
      if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return num_lock ? '1' + (key - SDLK_KP_1) : 0;
      return 0;
  }
}

// A key whose character lies beyond Latin-1 (the euro sign, œ, š, ž on some
// layouts): its Windows-1252 byte, upper case where the set has one.
int cp1252_key_char(SDL_Keycode key, bool control, bool upper) {
  if (control) return 0;
  if (upper) {
    switch (key) {
      case 0x0153: key = 0x0152; break;
      case 0x0161: key = 0x0160; break;
      case 0x017E: key = 0x017D; break;
      default: break;
    }
  }
  const int byte = plat_cp1252_byte(static_cast<uint32_t>(key));
  return byte < 0 ? 0 : byte;
}

}  // namespace

int plat_key_char(int key_number) {
  if (key_number < 0 || key_number > 255 || !g_video_up) return 0;
  SDL_Scancode scancode = g_scancode_of_key[key_number];
  if (scancode == SDL_SCANCODE_UNKNOWN) return 0;
  SDL_Keycode key = SDL_GetKeyFromScancode(scancode);
  SDL_Keymod mods = SDL_GetModState();
  bool shift = (mods & KMOD_SHIFT) != 0;
  bool control = (mods & KMOD_CTRL) != 0 && (mods & KMOD_ALT) == 0;
  // Letters: Shift and Caps Lock undo each other.
  bool upper = shift != ((mods & KMOD_CAPS) != 0);
  if (key >= SDLK_KP_DIVIDE && key <= SDLK_KP_PERIOD) return keypad_char(key, (mods & KMOD_NUM) != 0);
  if (key == SDLK_DELETE) return 0;
  if (key > 0xFF) return cp1252_key_char(key, control, upper);
  if (key >= 'a' && key <= 'z') {
    if (control) return key - 'a' + 1;
    return upper ? key - 'a' + 'A' : key;
  }
  if (control) return 0;
  if (key >= 0xE0 && key <= 0xFE && key != 0xF7 && upper) key -= 0x20;
  if (shift && key < 0x80) key = static_cast<unsigned char>(shifted(static_cast<char>(key)));
  return key;
}

int plat_letter_key(int key_number) {
  if (key_number < 0 || key_number > 255 || !g_video_up) return key_number;
  const SDL_Scancode us = g_scancode_of_key[key_number];
  Display* display = x_display();
  if (us < SDL_SCANCODE_A || us > SDL_SCANCODE_Z || display == nullptr) return key_number;
  if (g_letter_keys_due) learn_letter_keys(display);
  const uint8_t key = g_key_of_letter[us - SDL_SCANCODE_A];
  return key != 0 ? key : key_number;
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
  if (Display* x = x_display()) XMoveResizeWindow(x, pw->x_window, bounds.x, bounds.y, static_cast<unsigned>(bounds.w),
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
