// The platform's windows, message queue, keyboard state, touch points, cursor,
// display modes and OpenGL contexts, in the vocabulary the runtime is written in:
// window handles, numbered messages with word and long parameters, a window
// procedure per window class, peek/remove/dispatch and a blocking wait.
// Every operation here is implemented over SDL2 and OpenGL, on SDL's X11
// driver or another the user names: windows and their events by
// window_sdl.cpp, the keys by keyboard_state.cpp, X errors and the display's
// loss by display_loss.cpp; nothing else in the runtime includes SDL. Main
// thread only.
#pragma once

#include <cstdint>

// A window handle; 0 is no window. Handles are never reused, so a handle kept
// after its window was destroyed simply names no window any more.
using WinHandle = uintptr_t;
using WinProc = intptr_t (*)(WinHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Message numbers.
constexpr uint32_t WM_ACTIVATE = 0x0006;
// The window was exposed again and its picture is lost (X keeps nothing of a
// window that was unmapped or covered).
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uint32_t WM_POINTERUPDATE = 0x0245;
constexpr uint32_t WM_POINTERDOWN = 0x0246;
constexpr uint32_t WM_POINTERUP = 0x0247;

// WM_ACTIVATE states (low word of wparam).
constexpr uint32_t WA_INACTIVE = 0;
constexpr uint32_t WA_ACTIVE = 1;
constexpr uint32_t WA_CLICKACTIVE = 2;

// WM_SYSCOMMAND commands (wparam & 0xFFF0).
constexpr uint32_t SC_CLOSE = 0xF060;
constexpr uint32_t SC_SCREENSAVE = 0xF140;
constexpr uint32_t SC_MONITORPOWER = 0xF170;

// Pointer flags of a touch point.
constexpr uint32_t POINTER_FLAG_INCONTACT = 0x0004;
constexpr uint32_t POINTER_FLAG_FIRSTBUTTON = 0x0010;
constexpr uint32_t POINTER_FLAG_SECONDBUTTON = 0x0020;
constexpr uint32_t POINTER_FLAG_THIRDBUTTON = 0x0040;

// Show commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr int SW_RESTORE = 9;

// Window styles: captioned (windowed), pop-up (full screen), plain (neither).
enum class WinStyle { captioned, popup, plain };

// Key messages: wparam is the key's number (the language's key numbers), lparam
// holds the number in bits 16..23, repeat count 1, and these flags as the key
// went down or up (the state may have changed by the time the message is handled).
constexpr intptr_t KEY_LPARAM_LEFT_ALT = 1 << 28;
constexpr intptr_t KEY_LPARAM_ALT = 1 << 29;

struct WinMsg {
  WinHandle window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
};

struct WinRect {
  int left, top, right, bottom;
};

// What a window's OpenGL surface asks for: 24-bit depth, 8-bit stencil and a
// double buffer always; colour bits up to 24 and alpha 8, or with colour bits
// 0 the desktop's channels (alpha: the bits a 32-bit pixel has beside its
// colour, none in a 16-bit one); multisample: a sample buffer with the
// driver's first-ranked sample count.
struct GlSurfaceRequest {
  int colour_bits;
  bool multisample;
};

struct PointerTouchInfo {
  uint32_t pointer_flags;
  int screen_x, screen_y;
};

// Why the last window or context operation failed, for the log.
const char* plat_last_error();

// Where the layer writes the X errors it survives: the first ten of each kind
// (error code and request), then one line that further ones of that kind are
// not logged; kinds beyond the first 64 count as one. Standard error until a
// sink is installed. A window that another X client destroys is written there
// once and gets WM_CLOSE at the next pump, so the program ends as when it is
// closed; the errors its loss causes afterwards are dropped. A connection to
// the X server that breaks, or the end of a display of another driver (a
// Wayland compositor that quits or dies), is written there, and every window
// gets WM_CLOSE at once, from inside the call that met the loss; nothing
// reaches the display after it.
using PlatLogSink = void (*)(const char* line);
void plat_set_window_log(PlatLogSink sink);
// True once the display is lost (above). Every part of the layer asks
// this before a call that would reach the display (a read of the keys or the
// pointer included): Xlib cannot serve a broken connection, and a request
// made on one can crash the process. Windows, messages, keys and the pointer
// then read as if nothing happened on them.
bool plat_window_display_lost();
// For tests: forgets the kinds of X error met so far and their counts, so that
// each test's errors are logged as a program's first ones.
void plat_reset_x_error_counts();

// Window class and windows. Registering a class twice fails, as the system's does.
bool plat_register_class(const char* class_name, WinProc proc);
// Creates a hidden window of the class with the given client size and an
// OpenGL-capable surface. 0 when the class is unknown or the surface cannot be made.
WinHandle plat_create_window(const char* class_name, const char* title, int client_width,
                             int client_height, const GlSurfaceRequest& surface);
bool plat_destroy_window(WinHandle window);
void plat_set_window_title(WinHandle window, const char* title);
bool plat_show_window(WinHandle window, int show_command);
bool plat_window_visible(WinHandle window);
void plat_set_window_style(WinHandle window, WinStyle style);
// Position and client size; topmost keeps the window above others.
void plat_set_window_pos(WinHandle window, int x, int y, int client_width, int client_height,
                         bool topmost);
WinRect plat_window_rect(WinHandle window);
// The thickness of the frame the window manager puts around the client area
// (caption included) on each side, as far as the manager has told it; 0 where
// there is none.
WinRect plat_window_frame(WinHandle window);
void plat_bring_to_front(WinHandle window);
WinHandle plat_active_window();

// Messages. Peek fills SDL's events into the queue first, and a request to
// stop (process_guard.h) as SC_CLOSE for every window; only messages of the
// given window (or of every window for 0) are taken, thread messages stay queued.
bool plat_peek_message(WinMsg& out, WinHandle window, bool remove);
// Blocks until a new event arrives (it is queued, not removed) or a request to
// stop comes.
void plat_wait_message();
void plat_translate_message(const WinMsg& msg);
intptr_t plat_dispatch_message(const WinMsg& msg);
intptr_t plat_send_message(WinHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
void plat_post_quit_message(int exit_code);
// Default processing: Left-Alt+F4 becomes SC_CLOSE, SC_CLOSE becomes WM_CLOSE,
// WM_CLOSE destroys the window; everything else answers 0.
intptr_t plat_def_window_proc(WinHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Keyboard: 256 entries by the language's key numbers, bit 7 set while down,
// the keys as they are on the keyboard while a window has the keyboard focus,
// also those an input method takes, and none while no window has it; a key
// already down when a window got the keyboard back reads as up until it is
// let go (held_elsewhere.h). Reading pumps the system's events without
// dispatching them.
void plat_keyboard_state(uint8_t states[256]);
// The character the key gives with the current layout and Shift, Caps Lock,
// Num Lock and Control (Latin-1, 0 for none); Shift on punctuation follows the
// US layout, whatever the layout.
int plat_key_char(int key_number);

// The key that types, on the layout in use, the letter that `key_number`
// types on a US keyboard; `key_number` itself for a key without a letter
// there, and for a letter no key of the layout types (Cyrillic, Greek). The
// layout is followed as it changes.
int plat_letter_key(int key_number);

// Touch points, as pointer messages deliver them.
bool plat_get_pointer_touch_info(uint32_t pointer_id, PointerTouchInfo& out);
void plat_screen_to_client(WinHandle window, int& x, int& y);

// Cursor.
void plat_set_cursor_arrow();
void plat_show_cursor(bool shown);

// Desktop and display modes.
struct DisplayMode {
  int width, height, bits_per_pixel;
};
DisplayMode plat_desktop_mode();
WinRect plat_work_area(WinHandle window);
// Puts the window into full screen at the desktop's own mode, with a picture
// of that size (bits 0: any depth). A size other than the desktop's is drawn
// at its own size and shown scaled to the screen with its shape kept, black
// bars beside it: the window's size, its drawing, its client coordinates and
// its read-backs are those of the picture. False when the depth is not the
// desktop's or no such picture can be drawn; the display mode never changes.
bool plat_change_display_mode(WinHandle window, int width, int height, int bits_per_pixel);
void plat_restore_display_mode(WinHandle window);
void plat_beep();

// OpenGL contexts: compatibility profile, made current on the window.
using GlContext = void*;
GlContext plat_gl_create_context(WinHandle window);
bool plat_gl_make_current(WinHandle window, GlContext context);
void plat_gl_delete_context(GlContext context);
void plat_gl_swap(WinHandle window);
// Puts a scaled full-screen picture's frame drawn so far on the screen again,
// without a swap; false (nothing done) for a window that shows no such picture.
bool plat_gl_show_picture_again(WinHandle window);
// False when the context cannot switch vertical sync.
bool plat_gl_set_swap_interval(int interval);
// An entry point of the current context, null unless the extension that
// provides it is named in the context's extension string (Mesa hands out a
// pointer for any name).
void* plat_gl_proc_address(const char* name, const char* extension);
// Whole-word test of the current context's extension string.
bool plat_gl_has_extension(const char* name);
