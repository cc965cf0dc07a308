// The input context on a real window under X, driven by xdotool as a person
// would: keys by their numbers, typed characters in order through the queue
// of 16 (beyond ASCII as Windows-1252 bytes), the wheel and relative motion
// of the hidden mouse, absolute positions of the shown mouse clamped to the
// screen and mapped into a virtual screen, the frame step taking the motion
// over, the wait for a key held before it starts, keys held across the
// pointer's and the focus's comings and goings, and letters on other layouts.
#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/viewport.h"
#include "platform/debugger.h"
#include "services/clock.h"
#include "services/threads.h"
#include "shell/input_commands.h"
#include "shell/input_context.h"
#include "shell/show_screen.h"
#include "shell/shutdown.h"
#include "shell/startup.h"

// Last: Xlib's macros (None, Bool, ...) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/XKBlib.h>

namespace {

// Keyboard focus and the pointer are shared by every client of an X server,
// so these tests run on a private Xvfb of their own, started once for the
// process: SDL stays connected to one server.
class PrivateXServer : public ::testing::Environment {
 public:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(fds[0]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::string fd = std::to_string(fds[1]);
      // -noreset: a server that resets when its last client leaves drops
      // the connections still in their setup.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-noreset", "-nolisten",
             "tcp", "+extension", "GLX", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  void TearDown() override {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

const auto* const g_x_server = ::testing::AddGlobalTestEnvironment(new PrivateXServer);

// Characters that the server's keymap lacks, each on a spare key of its own
// while this lives: xdotool would map a key to each only while it presses it,
// and the window, reading the keymap after that, would see a key of nothing.
class SpareKeys {
 public:
  explicit SpareKeys(const std::vector<KeySym>& keysyms) : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    int first = 0, last = 0, per_key = 0;
    XDisplayKeycodes(display_, &first, &last);
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(first), last - first + 1, &per_key);
    for (int code = first; code <= last && keys_.size() < keysyms.size(); ++code) {
      bool empty = true;
      for (int i = 0; i < per_key; ++i) empty &= map[(code - first) * per_key + i] == NoSymbol;
      if (!empty) continue;
      KeySym keysym = keysyms[keys_.size()];
      XChangeKeyboardMapping(display_, code, 1, &keysym, 1);
      keys_.push_back(code);
    }
    XFree(map);
    XSync(display_, False);
  }
  ~SpareKeys() {
    if (!display_) return;
    KeySym none = NoSymbol;
    for (int code : keys_) XChangeKeyboardMapping(display_, code, 1, &none, 1);
    XCloseDisplay(display_);
  }
  SpareKeys(const SpareKeys&) = delete;
  SpareKeys& operator=(const SpareKeys&) = delete;
  size_t count() const { return keys_.size(); }

 private:
  Display* display_;
  std::vector<int> keys_;
};

const char* const TITLE = "TORVANE INPUT TEST";

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// A window of another X client, as another program's would be, in the
// screen's corner, away from the test's window.
class OtherClientWindow {
 public:
  OtherClientWindow() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 64, 48, 0, 0, 0);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~OtherClientWindow() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  OtherClientWindow(const OtherClientWindow&) = delete;
  OtherClientWindow& operator=(const OtherClientWindow&) = delete;

  bool made() const { return window_ != 0; }
  std::string id() const { return std::to_string(window_); }

 private:
  Display* display_;
  ::Window window_ = 0;
};

}  // namespace

class InputWindowTest : public ::testing::Test {
 protected:
  OpenGLPrisms* device = nullptr;
  InputContext context;
  std::string xid;

  void open(bool hide_mouse) {
    app_install_hooks();
    clock_init();
    device = new OpenGLPrisms;
    g_device = device;
    ASSERT_TRUE(device->create(nullptr, 320, 240, 0, 60, 0));
    g_main_window = device->window;
    plat_set_window_title(device->window, TITLE);
    device->set_windowed();
    xid = run(std::string("xdotool search --sync --onlyvisible --name '^") + TITLE + "$' | head -1");
    while (!xid.empty() && xid.back() == '\n') xid.pop_back();
    ASSERT_FALSE(xid.empty()) << "xdotool finds no window named " << TITLE;
    xdo("windowfocus --sync " + xid);
    xdo("mousemove --window " + xid + " 100 100");
    ASSERT_TRUE(eventually([&] { return plat_active_window() == device->window; }))
        << "the window never got the focus";
    inp_context_construct(context);
    inp_init(context, device->window, nullptr, hide_mouse);
    g_input = &context;
    inp_update_all_mice(context);
  }

  void TearDown() override {
    if (g_input == &context) {
      g_input = nullptr;
      inp_context_destroy(context);
    }
    scr_set_virtual_size(0, 0);
    delete device;
    g_device = nullptr;
    g_main_window = 0;
  }

  void xdo(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << "xdotool " << args;
  }

  // Pumps the window until the condition holds, for at most three seconds.
  bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 300; ++i) {
      device->pump_messages(nullptr, false);
      if (condition()) return true;
      thread_sleep(10);
    }
    return false;
  }

  std::string typed() {
    std::string out;
    for (;;) {
      RtString s = inp_typed_char();
      std::string c(s.buf, s.length);
      str_release(s);
      if (c.empty()) return out;
      out += c;
    }
  }

  bool key(int code) {
    inp_poll_keyboard(context, true);
    return inp_key_state(code) == 1;
  }
};

TEST_F(InputWindowTest, KeysReadByTheirNumbers) {
  open(false);
  struct Case {
    const char* name;
    int code;
  };
  const Case cases[] = {{"a", 30},       {"Return", 28}, {"Escape", 1},     {"Print", 183},
                        {"KP_Enter", 156}, {"Up", 200},    {"F4", 62},        {"Control_R", 157},
                        {"space", 57},   {"z", 44},      {"KP_Divide", 181}, {"Delete", 211}};
  for (const Case& c : cases) {
    xdo(std::string("keydown ") + c.name);
    EXPECT_TRUE(eventually([&] { return key(c.code); })) << c.name << " never read as key " << c.code;
    xdo(std::string("keyup ") + c.name);
    EXPECT_TRUE(eventually([&] { return !key(c.code); })) << c.name << " stayed down";
  }
}

TEST_F(InputWindowTest, TypedCharactersArriveInOrderAndSixteenAtMost) {
  open(false);
  xdo("type --delay 10 'Hello, World!'");
  EXPECT_TRUE(eventually([&] { return context.typed_count == 13; })) << "queued " << context.typed_count;
  EXPECT_EQ(typed(), "Hello, World!");

  xdo("type --delay 10 abcdefghijklmnopqrst");
  EXPECT_TRUE(eventually([&] { return context.typed_count == 16; }));
  for (int i = 0; i < 20; ++i) device->pump_messages(nullptr, false), thread_sleep(5);
  EXPECT_EQ(typed(), "abcdefghijklmnop") << "characters beyond 16 are dropped";

  xdo("key Return BackSpace Tab");
  EXPECT_TRUE(eventually([&] { return context.typed_count == 3; }));
  EXPECT_EQ(typed(), "\n\b\t");

  // Beyond ASCII, the bytes of Windows-1252; "?" for a character it has none for.
  const SpareKeys keys({XK_udiaeresis, XK_EuroSign, XK_oe, XK_Amacron});
  ASSERT_EQ(keys.count(), 4u) << "spare keys on the server";
  const struct {
    const char* text;
    std::string bytes;
  } beyond_ascii[] = {
      {"für 5 €", "f\xFCr 5 \x80"},
      {"œuvre", "\x9Cuvre"},
      {"Ā", "?"},
  };
  for (const auto& c : beyond_ascii) {
    xdo(std::string("type --delay 10 '") + c.text + "'");
    EXPECT_TRUE(eventually([&] { return context.typed_count == static_cast<int>(c.bytes.size()); }))
        << c.text << ": queued " << context.typed_count;
    EXPECT_EQ(typed(), c.bytes) << c.text;
  }
}

// A layout whose keys carry characters beyond Latin-1: the key-to-character
// read gives their Windows-1252 bytes, with Shift the upper-case letter.
TEST_F(InputWindowTest, KeysBeyondLatin1GiveTheirWindows1252Bytes) {
  open(false);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode q = XKeysymToKeycode(display, XK_q), e = XKeysymToKeycode(display, XK_e);
  int per_key = 0;
  KeySym* old_q = XGetKeyboardMapping(display, q, 1, &per_key);
  KeySym* old_e = XGetKeyboardMapping(display, e, 1, &per_key);
  KeySym oe[] = {XK_oe, XK_OE}, euro[] = {XK_EuroSign, XK_EuroSign};
  XChangeKeyboardMapping(display, q, 2, oe, 1);
  XChangeKeyboardMapping(display, e, 2, euro, 1);
  XSync(display, False);
  const int key_q = 0x10, key_e = 0x12;
  EXPECT_TRUE(eventually([&] { return inp_scancode_to_char(context, key_q) == static_cast<int8_t>(0x9C); }))
      << "œ gave " << inp_scancode_to_char(context, key_q);
  EXPECT_EQ(inp_scancode_to_char(context, key_e), static_cast<int8_t>(0x80)) << "€";
  const SDL_Keymod mods = SDL_GetModState();
  SDL_SetModState(KMOD_LSHIFT);
  EXPECT_EQ(inp_scancode_to_char(context, key_q), static_cast<int8_t>(0x8C)) << "Shift with œ";
  SDL_SetModState(mods);
  XChangeKeyboardMapping(display, q, per_key, old_q, 1);
  XChangeKeyboardMapping(display, e, per_key, old_e, 1);
  XFree(old_q);
  XFree(old_e);
  XCloseDisplay(display);
  EXPECT_TRUE(eventually([&] { return inp_scancode_to_char(context, key_q) == 'q'; })) << "the layout put back";
}

// Letters by the layout in use, switched while the window runs: the code of
// the key that types each letter; letters a layout lacks, and keys without a
// letter, keep their US places.
TEST_F(InputWindowTest, LetterKeysFollowTheLayoutInUse) {
  open(false);
  struct Case {
    const char* layout;
    int code, key;
  };
  const Case cases[] = {
      {"fr", 30, 16}, {"fr", 50, 39}, {"fr", 16, 30}, {"fr", 44, 17}, {"fr", 20, 20},
      {"fr", 57, 57}, {"fr", 78, 78}, {"fr", 59, 59}, {"fr", 39, 39}, {"fr", 2, 2},
      {"de", 21, 44}, {"de", 44, 21}, {"de", 30, 30}, {"de", 50, 50},
      {"ru", 30, 30}, {"ru", 50, 50}, {"ru", 16, 16},
      {"us", 30, 30}, {"us", 50, 50}, {"us", 16, 16}, {"us", 0, 0}, {"us", 255, 255},
  };
  struct UsLayoutAfter {
    ~UsLayoutAfter() { EXPECT_EQ(std::system("setxkbmap us"), 0); }
  } us_after;
  const char* layout = "";
  for (const Case& c : cases) {
    if (std::string(layout) != c.layout) {
      layout = c.layout;
      ASSERT_EQ(std::system((std::string("setxkbmap ") + layout).c_str()), 0) << "setxkbmap " << layout;
    }
    EXPECT_TRUE(eventually([&] { return inp_letter_key(c.code) == c.key; }))
        << layout << ": code " << c.code << " gave " << inp_letter_key(c.code) << ", expected " << c.key;
  }
  // Two layouts set, switched between as their groups, as a layout toggle does.
  ASSERT_EQ(std::system("setxkbmap -layout us,fr"), 0);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  for (unsigned int group : {1u, 0u}) {
    XkbLockGroup(display, XkbUseCoreKbd, group);
    XSync(display, False);
    const int a = group == 1 ? 16 : 30;
    EXPECT_TRUE(eventually([&] { return inp_letter_key(30) == a; }))
        << "group " << group << ": code 30 gave " << inp_letter_key(30) << ", expected " << a;
  }
  XCloseDisplay(display);
}

TEST_F(InputWindowTest, HiddenMouseMovesRelativelyAndTheWheelCounts) {
  open(true);
  EXPECT_EQ(context.mouse_shown, 0);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  xdo("mousemove_relative -- 10 5");
  EXPECT_TRUE(eventually([] { return inp_mouse_value(0) == 10 && inp_mouse_value(1) == 5; }))
      << "motion " << inp_mouse_value(0) << ", " << inp_mouse_value(1);
  EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE) << "a hidden mouse that moves is held in the window";
  xdo("mousemove_relative -- -4 3");
  EXPECT_TRUE(eventually([] { return inp_mouse_value(0) == 6 && inp_mouse_value(1) == 8; }))
      << "motion accumulates until the next frame: " << inp_mouse_value(0) << ", " << inp_mouse_value(1);
  inp_update_all_mice(context);
  EXPECT_EQ(inp_mouse_value(0), 0);

  xdo("click 4");
  EXPECT_TRUE(eventually([] { return inp_mouse_value(2) == 1; })) << "wheel " << inp_mouse_value(2);
  EXPECT_EQ(inp_mouse_value(2), 1) << "the total stays until the next frame";
  xdo("click 5");
  EXPECT_TRUE(eventually([] { return inp_mouse_value(2) == 0; }));
  xdo("click 5");
  EXPECT_TRUE(eventually([] { return inp_mouse_value(2) == -1; }));
  inp_update_all_mice(context);
  EXPECT_EQ(inp_mouse_value(2), 0) << "a frame's update clears the wheel total";

  xdo("mousedown 1");
  EXPECT_TRUE(eventually([] { return inp_mouse_value(3) == 1; }));
  EXPECT_TRUE(inp_mouse_any_button(context));
  xdo("mouseup 1");
  EXPECT_TRUE(eventually([&] { return !inp_mouse_any_button(context); }));
}

// Whether another X client can take the pointer now: not while a window of
// the program's holds it.
static bool pointer_free_for_another_client() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const int grab = XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask, GrabModeAsync,
                                GrabModeAsync, None, None, CurrentTime);
  XUngrabPointer(display, CurrentTime);
  XCloseDisplay(display);
  return grab == GrabSuccess;
}

// A program that starts with the mouse hidden and shows it before it moves
// (the viewer does) never takes the pointer and gives it back: XWayland
// leaves such a grab broken for the window's frame.
TEST_F(InputWindowTest, AHiddenMouseTakesThePointerOnlyOnceItMoves) {
  open(true);
  EXPECT_TRUE(pointer_free_for_another_client()) << "hidden, before any motion";
  inp_show_mouse(1);
  inp_show_mouse(0);
  inp_update_all_mice(context);
  EXPECT_TRUE(pointer_free_for_another_client()) << "hidden again, before any motion";
  xdo("mousemove_relative -- 3 2");
  EXPECT_TRUE(eventually([] { return inp_mouse_value(0) == 3 && inp_mouse_value(1) == 2; }));
  EXPECT_FALSE(pointer_free_for_another_client()) << "the moving hidden mouse is held in the window";
}

TEST_F(InputWindowTest, DebugBreakLetsGoOfAHeldMouse) {
  open(true);
  xdo("mousemove_relative -- 2 2");
  ASSERT_TRUE(eventually([] { return inp_mouse_value(0) != 0 && SDL_GetRelativeMouseMode() == SDL_TRUE; }));
  static std::string seen;
  plat_set_debug_sink([](const char* text) { seen += text; });
  g_paused = 1;
  app_debug_break(255);
  plat_set_debug_sink(nullptr);
  EXPECT_EQ(seen, "BPff");
  EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE) << "the debugger gets the mouse";
  EXPECT_EQ(g_paused, 0);
  EXPECT_EQ(g_activation_request, 1);
  g_activation_request = 0;
}

TEST_F(InputWindowTest, ShownMouseReadsAbsolutePositionsClampedAndMapped) {
  open(true);
  inp_show_mouse(0.5);
  EXPECT_EQ(context.mouse_shown, 1);
  EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE) << "a shown mouse is not held";
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);

  int32_t x, y, b1, b2;
  auto at = [&](int wx, int wy) {
    return eventually([&] {
      inp_mouse_state(x, y, b1, b2);
      return x == wx && y == wy;
    });
  };
  xdo("mousemove --window " + xid + " 50 60");
  EXPECT_TRUE(at(50, 60)) << "read " << x << ", " << y;
  xdo("mousemove --window " + xid + " 70 65");
  EXPECT_TRUE(eventually([] { return inp_mouse_value(0) == 20 && inp_mouse_value(1) == 5; }))
      << "motion " << inp_mouse_value(0) << ", " << inp_mouse_value(1);
  xdo("mousemove --window " + xid + " 400 60");
  EXPECT_TRUE(at(320, 60)) << "beyond the right edge reads the width; read " << x << ", " << y;

  // Set three times: each measures the window, so the scale stays 2.
  const VirtualScreen& v = scr_virtual_screen();
  for (int call = 1; call <= 3; ++call) {
    scr_set_virtual_size(160, 120);
    ASSERT_EQ(v.scale, 2.0f) << "call " << call;
  }
  xdo("mousemove --window " + xid + " " + std::to_string(64 + v.offset_x) + " " +
      std::to_string(100 + v.offset_y));
  EXPECT_TRUE(at(32, 50)) << "read " << x << ", " << y;
  scr_set_virtual_size(0, 0);

  // Turned screens: positions and motion on the window (10, 4) read in the user's axes.
  struct Turn { int32_t orientation, x, y, motion_x, motion_y; };
  for (Turn t : {Turn{2, 309, 219, -10, -4}, Turn{1, 20, 309, 4, -10}}) {
    device->orientation = t.orientation;
    xdo("mousemove --window " + xid + " 10 20");
    EXPECT_TRUE(at(t.x, t.y)) << "orientation " << t.orientation << ": read " << x << ", " << y;
    xdo("mousemove --window " + xid + " 20 24");
    EXPECT_TRUE(eventually([&] { return inp_mouse_value(0) == t.motion_x && inp_mouse_value(1) == t.motion_y; }))
        << "orientation " << t.orientation << ": motion " << inp_mouse_value(0) << ", " << inp_mouse_value(1);
  }
  device->orientation = 0;

  inp_show_mouse(0);
  EXPECT_EQ(context.mouse_shown, 0);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  xdo("mousemove_relative -- 1 1");
  EXPECT_TRUE(eventually([] { return inp_mouse_value(0) == 1 && SDL_GetRelativeMouseMode() == SDL_TRUE; }))
      << "held once it moves";
}

TEST_F(InputWindowTest, EachShownFrameTakesTheMotionOver) {
  open(true);
  const MouseRecord before = context.mice.data[0];
  xdo("mousemove_relative -- 7 -3");
  ASSERT_TRUE(eventually([] { return inp_mouse_value(0) == 7 && inp_mouse_value(1) == -3; }));
  app_show_screen();
  EXPECT_EQ(inp_mouse_value(0), 0) << "motion counts from the last shown frame";
  EXPECT_EQ(inp_mouse_value(1), 0);
  EXPECT_EQ(context.mice.data[0].prev_x, before.prev_x + 7);
  EXPECT_EQ(context.mice.data[0].prev_y, before.prev_y - 3);
}

TEST_F(InputWindowTest, WaitMouseReturnsAfterAWholeClick) {
  open(false);
  std::system("(sleep 0.2; xdotool mousedown 1; sleep 0.3; xdotool mouseup 1) &");
  double start = clock_elapsed_ms();
  inp_wait_mouse();
  EXPECT_GE(clock_elapsed_ms() - start, 450.0) << "returned before the button was released";
  EXPECT_FALSE(inp_mouse_any_button(context));
  EXPECT_EQ(g_idle_frames, 0);
}

TEST_F(InputWindowTest, WaitKeyReturnsAHeldKeyOnceReleased) {
  open(false);
  xdo("keydown b");
  ASSERT_TRUE(eventually([&] { return key(48); }));
  std::system("(sleep 0.3; xdotool keyup b) &");
  double start = clock_elapsed_ms();
  EXPECT_EQ(inp_wait_key(), 48);
  EXPECT_GE(clock_elapsed_ms() - start, 250.0) << "returned before the key was released";
  EXPECT_EQ(g_idle_frames, 0);
}

// Hidden and shown again, as around a file dialog: what was pressed meanwhile
// and is still held reads as up and types nothing, through the server's key
// repeat, until it is let go; then it acts again.
TEST_F(InputWindowTest, InputPressedWhileTheWindowWasHiddenActsOnlyOnceLetGo) {
  open(false);
  struct Key {
    const char* name;
    int code;
  };
  // The server repeats the last key pressed.
  const Key keys[] = {{"Return", 28}, {"Control_R", 157}, {"Up", 200}, {"a", 30}};
  auto left_button = [&] {
    MouseReading reading;
    inp_mouse_read(context, reading, false);
    return reading.button1 != 0;
  };
  device->leave_fullscreen();
  for (const Key& k : keys) xdo(std::string("keydown ") + k.name);
  xdo("mousedown 1");
  device->set_windowed();
  xdo("windowfocus --sync " + xid);
  ASSERT_TRUE(eventually([&] { return plat_active_window() == device->window; }));
  for (int i = 0; i < 120; ++i) {
    device->pump_messages(nullptr, false);
    for (const Key& k : keys) ASSERT_FALSE(key(k.code)) << k.name << " read as down after " << i * 10 << " ms";
    ASSERT_FALSE(left_button()) << "the left button read as down after " << i * 10 << " ms";
    thread_sleep(10);
  }
  EXPECT_EQ(typed(), "");
  for (const Key& k : keys) xdo(std::string("keyup ") + k.name);
  xdo("mouseup 1");

  for (const Key& k : keys) {
    xdo(std::string("keydown ") + k.name);
    EXPECT_TRUE(eventually([&] { return key(k.code); })) << k.name << " never read as down once let go";
    xdo(std::string("keyup ") + k.name);
  }
  EXPECT_TRUE(eventually([&] { return context.typed_count == 2; })) << "queued " << context.typed_count;
  EXPECT_EQ(typed(), "\na");
  xdo("mousedown 1");
  EXPECT_TRUE(eventually(left_button)) << "the left button never read as down once let go";
  xdo("mouseup 1");
}

// The pointer leaving the window and coming back, the focus staying, tells
// nothing of the keys: one held meanwhile keeps reading down.
TEST_F(InputWindowTest, AKeyHeldWhileThePointerComesBackInKeepsReadingDown) {
  open(false);
  xdo("keydown Up");
  ASSERT_TRUE(eventually([&] { return key(200); }));
  xdo("mousemove --window " + xid + " 400 300");
  ASSERT_TRUE(eventually([] { return SDL_GetMouseFocus() == nullptr; })) << "the pointer never left";
  xdo("mousemove --window " + xid + " 100 100");
  ASSERT_TRUE(eventually([] { return SDL_GetMouseFocus() != nullptr; })) << "the pointer never came back";
  for (int i = 0; i < 50; ++i) {
    device->pump_messages(nullptr, false);
    ASSERT_TRUE(key(200)) << "Up read as up " << i * 10 << " ms after the pointer came in";
    thread_sleep(10);
  }
  xdo("keyup Up");
}

// Another program's window takes the focus while keys are held: from then on
// every key reads up, one let go there and one pressed there too, also once
// the focus is back while they are down; pressed here again, each reads down.
TEST_F(InputWindowTest, KeysReadUpFromAFocusLossUntilPressedHereAgain) {
  open(false);
  OtherClientWindow other;
  ASSERT_TRUE(other.made());
  struct Key {
    const char* name;
    int code;
  };
  const Key a{"a", 30}, up{"Up", 200}, b{"b", 48};
  auto all_up = [&](const char* when) {
    for (int i = 0; i < 50; ++i) {
      device->pump_messages(nullptr, false);
      for (const Key& k : {a, up, b}) ASSERT_FALSE(key(k.code)) << k.name << " read as down " << when;
      thread_sleep(10);
    }
  };
  for (const Key& k : {a, up}) xdo(std::string("keydown ") + k.name);
  ASSERT_TRUE(eventually([&] { return key(a.code) && key(up.code); }));
  xdo("windowfocus --sync " + other.id());
  ASSERT_TRUE(eventually([&] { return plat_active_window() != device->window; }));
  all_up("while another window has the focus");
  xdo("keyup a");
  xdo("keydown b");
  all_up("after a let go and b pressed in another window");
  xdo("windowfocus --sync " + xid);
  ASSERT_TRUE(eventually([&] { return plat_active_window() == device->window; }));
  all_up("held since the focus was elsewhere");
  for (const Key& k : {up, b}) xdo(std::string("keyup ") + k.name);
  for (const Key& k : {a, up, b}) {
    xdo(std::string("keydown ") + k.name);
    EXPECT_TRUE(eventually([&] { return key(k.code); })) << k.name << " never read as down pressed here";
    xdo(std::string("keyup ") + k.name);
    EXPECT_TRUE(eventually([&] { return !key(k.code); })) << k.name << " stayed down";
  }
}
