// The screen-mode command and the file dialog's return to the screen mode on
// a real window under X: the window's size and state as X reports them, the
// window handed on to the input context and the runtime state, and the
// frames shown after each change (each shown frame ends with one 2D reset,
// which counts an idle frame).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "owned_text.h"
#include "services/clock.h"
#include "services/scratch_tmpdir.h"
#include "shell/file_dialog.h"
#include "shell/input_commands.h"
#include "shell/input_context.h"
#include "shell/screen_mode.h"
#include "shell/show_screen.h"
#include "stub_dialog.h"

// The log goes to a scratch temporary folder.
class ScreenModeTest : public ScratchTmpdir {
 protected:
  OpenGLPrisms* device = nullptr;
  InputContext context;

  void SetUp() override {
    ScratchTmpdir::SetUp();
    clock_init();
    device = new OpenGLPrisms;
    g_device = device;
    ASSERT_TRUE(device->create(nullptr, 320, 240, 0, 1000, 0));
    g_main_window = device->window;
    device->set_windowed();
    inp_context_construct(context);
    g_input = &context;
    g_fullscreen = 0;
  }
  void TearDown() override {
    g_input = nullptr;
    inp_context_destroy(context);
    delete device;
    g_device = nullptr;
    g_main_window = 0;
    g_fullscreen = 0;
    rt_set_pause_enabled(1);
    ScratchTmpdir::TearDown();
  }

  std::string log_text() {
    std::ifstream in(folder + "ErrorLog.txt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  int client_width() {
    WinRect r = plat_window_rect(device->window);
    return r.right - r.left;
  }
  int client_height() {
    WinRect r = plat_window_rect(device->window);
    return r.bottom - r.top;
  }
};

TEST_F(ScreenModeTest, WindowedModeTakesTheNewSizeAndShowsFiveFrames) {
  g_main_window = 0;
  context.window = 0;
  int32_t idle = g_idle_frames;
  app_set_screen(400, 300, 0);
  EXPECT_EQ(g_idle_frames - idle, 5);
  EXPECT_EQ(g_screen_width, 400);
  EXPECT_EQ(g_screen_height, 300);
  EXPECT_EQ(g_fullscreen, 0);
  EXPECT_EQ(device->width, 400);
  EXPECT_EQ(device->height, 300);
  EXPECT_EQ(client_width(), 400);
  EXPECT_EQ(client_height(), 300);
  EXPECT_FALSE(device->fullscreen);
  EXPECT_TRUE(plat_window_visible(device->window));
  EXPECT_EQ(g_main_window, device->window);
  EXPECT_EQ(context.window, device->window);
}

TEST_F(ScreenModeTest, FullScreenAtTheDesktopModeAndBackToAWindow) {
  DisplayMode desktop = plat_desktop_mode();
  app_set_screen(desktop.width, desktop.height, 1);
  EXPECT_TRUE(device->fullscreen);
  EXPECT_EQ(g_fullscreen, 1);
  EXPECT_EQ(client_width(), desktop.width);
  app_set_screen(320, 240, 0);
  EXPECT_FALSE(device->fullscreen);
  EXPECT_EQ(client_width(), 320);
}

// A size the display has no mode of: full screen at the desktop's mode, the
// program's picture scaled into it with its shape kept, and the mouse read
// in the program's own pixels (on the bars beside the picture, at its edge).
TEST_F(ScreenModeTest, FullScreenAtAnotherSizeReadsTheMouseInTheProgramsPixels) {
  inp_ctx_mouse_count(context);  // its first call in the process logs a line of its own
  size_t logged = log_text().size();
  const DisplayMode desktop = plat_desktop_mode();
  app_set_screen(160, 120, 1);
  EXPECT_EQ(log_text().substr(logged), "");
  EXPECT_TRUE(device->fullscreen);
  EXPECT_EQ(client_width(), 160);
  EXPECT_EQ(client_height(), 120);
  EXPECT_EQ(plat_desktop_mode().width, desktop.width);
  inp_show_mouse(1);
  // The picture's scale on the screen and its left edge there.
  const int scale = std::min(desktop.width / 160, desktop.height / 120);
  const int left = (desktop.width - 160 * scale) / 2, top = (desktop.height - 120 * scale) / 2;
  struct Case {
    int screen_x, screen_y, x, y;
  };
  for (Case c : {Case{left + 80 * scale, top + 60 * scale, 80, 60}, Case{left + 10 * scale + scale / 2, top + 3 * scale, 10, 3},
                 Case{left / 2, top + 60 * scale, 0, 60}}) {
    ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(c.screen_x) + " " + std::to_string(c.screen_y)).c_str()), 0);
    int32_t x = -1, y = -1, b1, b2;
    for (int turn = 0; turn < 100 && (x != c.x || y != c.y); ++turn) {
      device->pump_messages(nullptr, false);
      inp_mouse_state(x, y, b1, b2);
    }
    EXPECT_EQ(x, c.x) << "screen " << c.screen_x << ", " << c.screen_y;
    EXPECT_EQ(y, c.y) << "screen " << c.screen_x << ", " << c.screen_y;
  }
}

TEST_F(ScreenModeTest, FileDialogReturnsToFullScreenWithFiveFrames) {
  StubDialog stub;
  stub.install("zenity", "/chosen.mox\n", 0);
  // Without a window manager the window hidden for the dialog loses the
  // keyboard, and nothing gives it back: the pause that may follow within
  // the frames is not the dialog's.
  rt_set_pause_enabled(0);
  DisplayMode desktop = plat_desktop_mode();
  app_set_screen(desktop.width, desktop.height, 1);
  ASSERT_TRUE(device->fullscreen);
  int32_t idle = g_idle_frames;
  Text filter("All|*.*");
  Text result;
  result.s = app_file_dialog(1, filter.s);
  EXPECT_EQ(result.str(), "/chosen.mox");
  EXPECT_TRUE(device->fullscreen);
  EXPECT_EQ(client_width(), desktop.width);
  EXPECT_EQ(g_idle_frames - idle, 5);
  EXPECT_EQ(g_main_window, device->window);
}

TEST_F(ScreenModeTest, FileDialogInAWindowShowsNoFramesAndShowsTheWindowAgain) {
  StubDialog stub;
  stub.install("zenity", "", 1);
  int32_t idle = g_idle_frames;
  Text filter("All|*.*");
  Text result;
  result.s = app_file_dialog(0, filter.s);
  EXPECT_EQ(result.str(), "NO_FILE");
  EXPECT_EQ(g_idle_frames, idle);
  EXPECT_FALSE(device->fullscreen);
  EXPECT_TRUE(plat_window_visible(device->window));
  EXPECT_EQ(client_width(), 320);
}
