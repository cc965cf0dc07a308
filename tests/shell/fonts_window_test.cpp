// What the fonts bring to the shell, on a real window: start-up's search for
// the small font, and the line input's text, typed through the character
// queue and read back from the window.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/rt_error.h"
#include "core/runtime_state.h"
#include "gfx2d/device_fixture.h"
#include "gfx2d/font_fixtures.h"
#include "gfx2d/fonts.h"
#include "gfx2d/render_state.h"
#include "owned_text.h"
#include "shell/input_commands.h"
#include "shell/input_context.h"
#include "shell/line_input.h"
#include "shell/startup.h"

namespace {

constexpr uint32_t CLEAR_RGB = 0x102030;

uint32_t window_rgb(int x, int y) {
  uint8_t p[4];
  glReadBuffer(GL_BACK);
  glReadPixels(x, g_device->height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

// The texts each frame of the line input showed, read back after its print.
std::vector<std::string> g_frames;
LineInputCanvas g_canvas_at_load;

void print_and_read(const RtString& text, double x, double y, int32_t proportional) {
  g_canvas_at_load.print(text, x, y, proportional);
  glFinish();
  g_frames.push_back(font_test::read_builtin_text(window_rgb, static_cast<int>(x), static_cast<int>(y), CLEAR_RGB, 16));
  if (g_frames.size() == 1)
    for (char c : std::string("Hi!\r")) inp_queue_char(c);
}

}  // namespace

class ShellFontTest : public DeviceTest {
 protected:
  std::filesystem::path previous;

  void SetUp() override {
    DeviceTest::SetUp();
    previous = std::filesystem::current_path();
  }
  void TearDown() override {
    std::filesystem::current_path(previous);
    g_current_font = 0;
    DeviceTest::TearDown();
  }

  // Start-up's font steps in a folder holding the given font files.
  void start_in(const std::string& folder, const std::vector<std::pair<std::string, int>>& files) {
    const std::filesystem::path dir = image_test::temp_folder() + "/" + folder;
    std::filesystem::create_directories(dir / "Media");
    for (const auto& [name, width] : files) {
      if (width == 0) image_test::write_file(folder + "/" + name, image_test::noise(200, 3));
      else font_test::font_file(folder + "/" + name, width, width / 2, {{'A', 1, 2, {255, 255, 255, 255}}});
    }
    std::filesystem::current_path(dir);
    g_current_font = 5;
    g_last_error = 0;
    device->build_default_font(0);
    app_load_small_font();
  }
};

TEST_F(ShellFontTest, StartUpLoadsTheFirstSmallFontThatExistsAndSelectsFontZero) {
  struct Case {
    const char* folder;
    std::vector<std::pair<std::string, int>> files;  // name, image width (0: not an image)
    int width;                                       // of font 0's image afterwards
    int32_t error;
  } cases[] = {
      {"none", {}, 128, 0},
      {"bmp beside", {{"smalfont.bmp", 96}}, 96, 0},
      {"Media first", {{"Media/smalfont.png", 64}, {"smalfont.png", 256}}, 64, 0},
      {"Media bmp before png beside", {{"smalfont.png", 256}, {"Media/smalfont.bmp", 32}}, 32, 0},
      {"png before bmp", {{"smalfont.bmp", 96}, {"smalfont.png", 64}}, 64, 0},
      {"unreadable", {{"smalfont.png", 0}}, 128, 3},
  };
  for (const Case& c : cases) {
    start_in(c.folder, c.files);
    EXPECT_EQ(device->texture_slots[FONT_SLOT_BASE].width, c.width) << c.folder;
    EXPECT_EQ(g_last_error, c.error) << c.folder;
    EXPECT_EQ(font_current(), 0) << c.folder;
    EXPECT_EQ(device->font_scale[0], 1.0f) << c.folder;
  }
}

TEST_F(ShellFontTest, LineInputDrawsTheTypedTextInTheCurrentFont) {
  start_in("line input", {});
  ASSERT_EQ(g_line_input_canvas.print, &font_print) << "the line input prints with font_print";
  InputContext context;
  inp_context_construct(context);
  g_input = &context;
  draw_set_clear_colour(0x302010);
  g_canvas_at_load = g_line_input_canvas;
  g_line_input_canvas.print = print_and_read;
  g_frames.clear();
  Text text("N=");
  app_input_line(text.s, 24, 100, 1);
  g_line_input_canvas = g_canvas_at_load;
  g_input = nullptr;
  inp_context_destroy(context);
  EXPECT_EQ(text.str(), "N=Hi!");
  EXPECT_EQ(g_frames, (std::vector<std::string>{"N=", "N=H", "N=Hi", "N=Hi!"}));
}
