// The keyboard's part of platform/window.h over SDL2: key states, key
// characters and the keys of letters, each read from the X server where the
// windows are X11's, and from SDL's own state and keymap where they are not
// (SDL's Wayland driver, say).
// From X: key states from the server's own key state while a window has the
// keyboard focus (an input method that takes keys leaves them as they are;
// SDL's state serves the keys the server's XKB key names do not give), keys
// down when a window gets the keyboard focus (the keymap the server sends
// after FocusIn) held as pressed elsewhere (held_elsewhere.h) with their
// repeats and text dropped, the keys of letters from the server's XKB map in
// the group in use, followed as the map or the group changes.
// Without X: key states from SDL's state while a window has the keyboard
// focus (SDL lets every key go as the focus leaves), the keys SDL has down
// when the focus comes back held as pressed elsewhere, the keys of letters
// from SDL's keymap of the layout in use.
// Both: key characters from SDL's keymap of the current layout.
// Cannot: a layout's own shifted punctuation (SDL's keymap holds the
// unshifted keys, so Shift follows the US layout there).
#include "platform/keyboard_state.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "platform/display_loss.h"
#include "platform/held_elsewhere.h"
#include "platform/window.h"
#include "platform/window_sdl.h"
#include "platform/windows_1252.h"

namespace {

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
// The keyboard focus came back without X: the keys SDL has down at the next
// read were pressed elsewhere.
bool g_keys_at_focus_due = false;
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

// The keys down in SDL's state.
std::bitset<256> keys_in_sdl_state() {
  int n = 0;
  const Uint8* keys = SDL_GetKeyboardState(&n);
  std::bitset<256> down;
  for (int sc = 0; sc < n && sc < SDL_NUM_SCANCODES; ++sc)
    if (keys[sc] && g_key_numbers[sc]) down.set(g_key_numbers[sc]);
  return down;
}

// The keys down now, in any window: the X server's, else SDL's.
std::bitset<256> keys_down_now() {
  Display* display = plat_x_connection();
  if (display == nullptr) return keys_in_sdl_state();
  char keymap[32];
  XQueryKeymap(display, keymap);
  return keys_of_keymap(display, keymap);
}

// The keys down while a window of the program's has the keyboard, none while
// none has. Every key the X server names (learn_x_keycodes) is read from the
// server's own key state: an input method that takes a key leaves SDL no
// event of it, while the server has it down. SDL's state serves the few keys
// the names do not give (media keys, Japanese keys), and every key without X.
std::bitset<256> keys_down_here() {
  if (plat_active_window() == 0) return {};
  if (plat_x_connection() == nullptr) {
    if (g_keys_at_focus_due) g_keys_held_elsewhere.hold(keys_in_sdl_state());
    g_keys_at_focus_due = false;
    return keys_in_sdl_state();
  }
  std::bitset<256> on_server = keys_down_now();
  // A focus loss the server sent before its answer is in by now: the keys it
  // answered may have been pressed in another window. (A connection lost in
  // the query is asked nothing more.)
  if (plat_windows_video_up()) SDL_PumpEvents();
  if (plat_active_window() == 0) return {};
  return on_server | (keys_in_sdl_state() & ~g_keys_named_on_x);
}

// The letter keys of the layout in use, from the server's keyboard map in its
// group of now. SDL's own keymap serves no better on X: it does not follow a
// switch of the group there.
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

// The key of a letter on the layout in use from SDL's keymap, where there is
// no X: the one at its US place when that types it, else the first SDL finds.
uint8_t letter_key_of_sdl_keymap(int letter, SDL_Scancode us) {
  if (SDL_GetKeyFromScancode(us) == 'a' + letter) return g_key_numbers[us];
  return g_key_numbers[SDL_GetScancodeFromKey('a' + letter)];
}

// Runs as SDL queues each event, in the order of the X server's. The server
// follows each FocusIn with the keymap of that moment: the keys it has down
// were pressed while another window had the keyboard. Until each is let go
// its presses (the server's repeats) are dropped, with the text that follows
// each at once. Without X, the keys SDL has down as the focus comes back
// are the ones held (keys_down_here), and SDL's releases let them go.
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
    case SDL_WINDOWEVENT:
      if (e->window.event == SDL_WINDOWEVENT_FOCUS_GAINED && plat_x_connection() == nullptr)
        g_keys_at_focus_due = true;
      break;
    case SDL_KEYUP:
      if (plat_x_connection() == nullptr) g_keys_held_elsewhere.let_go(g_key_numbers[e->key.keysym.scancode]);
      break;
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

}  // namespace

uint8_t plat_key_number_of_scancode(int scancode) {
  return scancode >= 0 && scancode < SDL_NUM_SCANCODES ? g_key_numbers[scancode] : 0;
}

void plat_keyboard_start() {
  build_key_numbers();
  SDL_SetEventFilter(filter_keys_held_elsewhere, nullptr);
}

void plat_keyboard_state(uint8_t states[256]) {
  std::fill(states, states + 256, 0);
  if (!plat_windows_video_up()) return;
  SDL_PumpEvents();
  std::bitset<256> down = g_keys_held_elsewhere.filter(keys_down_here(), keys_down_now);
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
  if (key_number < 0 || key_number > 255 || !plat_windows_video_up()) return 0;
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
  if (key_number < 0 || key_number > 255 || !plat_windows_video_up()) return key_number;
  const SDL_Scancode us = g_scancode_of_key[key_number];
  if (us < SDL_SCANCODE_A || us > SDL_SCANCODE_Z) return key_number;
  const int letter = us - SDL_SCANCODE_A;
  Display* display = plat_x_connection();
  if (display != nullptr && g_letter_keys_due) learn_letter_keys(display);
  const uint8_t key = display != nullptr ? g_key_of_letter[letter] : letter_key_of_sdl_keymap(letter, us);
  return key != 0 ? key : key_number;
}
