// X errors meet the window layer's handler, not Xlib's, which ends the process:
// an error about no window of the program is logged and survived, ten of each
// kind at most; a window that another X connection destroys is closed through
// the message queue once, and the errors its loss causes later are dropped.
// The layer counts kinds for the whole process: each test starts from clean counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window.h"
#include "test_window.h"

// Last: Xlib's macros (None, Bool) would rename what gtest declares.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

namespace {

std::vector<std::string> g_logged;

void record(const char* line) { g_logged.emplace_back(line); }

class XErrorsTest : public ::testing::Test {
 protected:
  WinHandle window = 0;
  Display* display = nullptr;
  ::Window x_window = 0;

  void SetUp() override {
    TestWindow w = open_test_window("TORVANE X ERRORS");
    window = w.handle;
    ASSERT_NE(window, 0u) << plat_last_error();
    ASSERT_NE(w.sdl, nullptr);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(w.sdl, &info)) << SDL_GetError();
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    display = info.info.x11.display;
    x_window = info.info.x11.window;
    g_logged.clear();
    plat_reset_x_error_counts();
    plat_set_window_log(record);
  }
  void TearDown() override {
    plat_destroy_window(window);
    if (display) XSync(display, False);
    plat_set_window_log(nullptr);
  }

  // Another connection destroys the program's window.
  static void destroy_elsewhere(::Window x_window) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XDestroyWindow(other, x_window);
    XCloseDisplay(other);
  }

  // The messages waiting for the window, after every error of the requests
  // made so far has come back.
  std::vector<uint32_t> messages() {
    XSync(display, False);
    std::vector<uint32_t> found;
    WinMsg msg;
    while (plat_peek_message(msg, window, true)) found.push_back(msg.message);
    return found;
  }
};

TEST_F(XErrorsTest, AnErrorAboutNoWindowOfTheProgramIsLoggedAndTheWindowGoesOn) {
  // No client owns ids this high.
  const ::Window no_window = 0x1FFFFFFF;
  XMapWindow(display, no_window);
  ASSERT_TRUE(messages().empty());
  ASSERT_EQ(g_logged.size(), 1u);
  EXPECT_EQ(g_logged[0], "window: X error BadWindow (invalid Window parameter) (request 8.0, resource 0x1fffffff)\n");
  plat_set_window_title(window, "STILL HERE");
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(g_logged.size(), 1u);
  WinRect r = plat_window_rect(window);
  EXPECT_EQ(r.right - r.left, 64);
}

TEST_F(XErrorsTest, AWindowDestroyedByAnotherConnectionIsClosedOnceAndItsErrorsAreDropped) {
  destroy_elsewhere(x_window);
  // The program's next request about the window meets the loss.
  plat_set_window_title(window, "GONE");
  EXPECT_EQ(messages(), std::vector<uint32_t>{WM_CLOSE});
  EXPECT_EQ(g_logged, std::vector<std::string>{"window: another X client destroyed the window\n"});
  // From then on the window names no window to the X server.
  plat_set_window_title(window, "GONE AGAIN");
  WinRect r = plat_window_rect(window);
  EXPECT_EQ(r.right - r.left, 0);
  XMapWindow(display, x_window);
  EXPECT_TRUE(plat_destroy_window(window));
  window = 0;
  XSync(display, False);
  EXPECT_EQ(g_logged.size(), 1u);
}

TEST_F(XErrorsTest, AnErrorCausedAThousandTimesIsLoggedTenTimesThenSaidToBeNoLongerLogged) {
  const XID nothing = 0x1FFFFFFF;
  // Unmapping, which the window's loss below meets as well.
  for (int i = 0; i < 1000; ++i) XUnmapWindow(display, nothing);
  ASSERT_TRUE(messages().empty());
  ASSERT_EQ(g_logged.size(), 11u);
  for (size_t i = 0; i < 10; ++i)
    EXPECT_EQ(g_logged[i], "window: X error BadWindow (invalid Window parameter) (request 10.0, resource 0x1fffffff)\n")
        << "line " << i;
  EXPECT_EQ(g_logged[10],
            "window: further X errors BadWindow (invalid Window parameter) (request 10.0) are not logged\n");
  // Another kind has counts of its own.
  XFreePixmap(display, nothing);
  XSync(display, False);
  ASSERT_EQ(g_logged.size(), 12u);
  EXPECT_EQ(g_logged[11], "window: X error BadPixmap (invalid Pixmap parameter) (request 54.0, resource 0x1fffffff)\n");
  destroy_elsewhere(x_window);
  XUnmapWindow(display, x_window);
  EXPECT_EQ(messages(), std::vector<uint32_t>{WM_CLOSE});
  ASSERT_EQ(g_logged.size(), 13u);
  EXPECT_EQ(g_logged[12], "window: another X client destroyed the window\n");
}

TEST_F(XErrorsTest, ErrorsOfMoreKindsThanTheLayerCountsAreLoggedTenInAll) {
  // Major request numbers that no extension of this server holds: each is a
  // kind of BadRequest of its own.
  bool in_use[256] = {};
  int count = 0;
  char** names = XListExtensions(display, &count);
  for (int i = 0; i < count; ++i) {
    int major, first_event, first_error;
    if (XQueryExtension(display, names[i], &major, &first_event, &first_error)) in_use[major] = true;
  }
  XFreeExtensionList(names);
  std::vector<int> unused;
  for (int major = 128; major < 256; ++major)
    if (!in_use[major]) unused.push_back(major);
  // Beyond the 64 kinds the layer counts.
  ASSERT_GE(unused.size(), 80u);
  // Xlib has no call for a request number it does not know: each goes into
  // its buffer as Xlib's own calls put theirs.
  for (int major : unused)
    for (int i = 0; i < 15; ++i) {
      LockDisplay(display);
      _XGetRequest(display, major, SIZEOF(xReq));
      UnlockDisplay(display);
    }
  ASSERT_TRUE(messages().empty());
  ASSERT_FALSE(g_logged.empty());
  EXPECT_EQ(g_logged.back(), "window: further X errors of new kinds are not logged\n");
  // Eleven lines for each kind the table holds (at most 64), eleven for all
  // the rest together.
  EXPECT_LE(g_logged.size(), 64u * 11 + 11) << "of " << unused.size() * 15 << " errors";
  EXPECT_EQ(g_logged.size() % 11, 0u) << g_logged.size() << " lines";
  // The window's loss is still told apart.
  destroy_elsewhere(x_window);
  XUnmapWindow(display, x_window);
  EXPECT_EQ(messages(), std::vector<uint32_t>{WM_CLOSE});
  EXPECT_EQ(g_logged.back(), "window: another X client destroyed the window\n");
}

}  // namespace
