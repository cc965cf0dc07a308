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
#include "gfx2d/primitives.h"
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

// The texts each frame of the line input showed, read back after its print
// over a background of g_text_background, and the frames whose next cells
// (up to the sixth) were not all background; g_typed is typed after the first.
std::vector<std::string> g_frames;
std::vector<size_t> g_frames_with_ink_after_the_text;
std::string g_typed;
uint32_t g_text_background = CLEAR_RGB;
LineInputCanvas g_canvas_at_load;

void print_and_read(const RtString& text, double x, double y, int32_t proportional) {
  g_canvas_at_load.print(text, x, y, proportional);
  glFinish();
  const int left = static_cast<int>(x), top = static_cast<int>(y);
  const std::string read = font_test::read_builtin_text(window_rgb, left, top, g_text_background, 16);
  bool ink = false;
  for (int px = left + 8 * static_cast<int>(read.size()); px < left + 6 * 8; ++px)
    for (int py = top; py < top + 8; ++py) ink = ink || window_rgb(px, py) != g_text_background;
  if (ink) g_frames_with_ink_after_the_text.push_back(g_frames.size());
  g_frames.push_back(read);
  if (g_frames.size() == 1)
    for (char c : g_typed) inp_queue_char(c);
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

  // The line input on a screen cleared to CLEAR_RGB under whatever draw has
  // drawn, typed into after its first frame, each frame read back over the
  // background; the text it returned.
  std::string type_into_line_input(const char* start, const std::string& typed, uint32_t background,
                                   int32_t proportional, void (*draw)() = nullptr) {
    InputContext context;
    inp_context_construct(context);
    g_input = &context;
    draw_set_clear_colour(0x302010);
    if (draw) draw();
    g_canvas_at_load = g_line_input_canvas;
    g_line_input_canvas.print = print_and_read;
    g_frames.clear();
    g_frames_with_ink_after_the_text.clear();
    g_typed = typed;
    g_text_background = background;
    Text text(start);
    app_input_line(text.s, 24, 100, proportional);
    g_line_input_canvas = g_canvas_at_load;
    g_input = nullptr;
    inp_context_destroy(context);
    return text.str();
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
  EXPECT_EQ(type_into_line_input("N=", "Hi!\r", CLEAR_RGB, 1), "N=Hi!");
  EXPECT_EQ(g_frames, (std::vector<std::string>{"N=", "N=H", "N=Hi", "N=Hi!"}));
}

// Each frame draws the screen as it was when the input began under the text:
// the ink of glyphs that Backspace took back is gone, the picture under them
// shows again, and the screen copy's slot is freed at the end.
TEST_F(ShellFontTest, LineInputDrawsOverTheScreenItFoundAndRestoresIt) {
  start_in("line input over a picture", {});
  const auto picture = [] { draw_rect(16, 96, 120, 16, 0x605040); };
  EXPECT_EQ(type_into_line_input("N=", "Hi!\b\b\r", 0x405060, 0, picture), "N=H");
  EXPECT_EQ(g_frames, (std::vector<std::string>{"N=", "N=H", "N=Hi", "N=Hi!", "N=Hi", "N=H"}));
  EXPECT_TRUE(g_frames_with_ink_after_the_text.empty()) << "the first frame with ink after its text: "
                                                         << g_frames_with_ink_after_the_text.front();
  EXPECT_EQ(device->auto_sprites[LINE_INPUT_SCREEN_HANDLE], -1);
  EXPECT_EQ(device->find_free_sprite(), SCRATCH_SPRITE_SLOT) << "the screen copy's slot is free";
}
