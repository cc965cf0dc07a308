// Film playback on a real window and OpenGL context (Mesa under X): a film
// made by FFmpeg's encoder plays to its end, and the pixels read back show its
// last frame fitted and centred with black beside it; the render-state cache
// still matches OpenGL afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/render_state.h"
#include "services/clock.h"
#include "services/scratch_folder.h"
#include "shell/video.h"
#include "video_films.h"

class VideoWindowTest : public ScratchFolder {
 protected:
  OpenGLPrisms* device = nullptr;

  void SetUp() override {
    ScratchFolder::SetUp();
    clock_init();
    device = new OpenGLPrisms;
    g_device = device;
    ASSERT_TRUE(device->create(nullptr, 400, 200, 0, 60, 0));
    g_main_window = device->window;
    device->set_windowed();
  }
  void TearDown() override {
    delete device;
    g_device = nullptr;
    g_main_window = 0;
    ScratchFolder::TearDown();
  }

  // A pixel of the last picture presented, y counted from the top. Mesa's
  // software path keeps the back buffer's content across the swap, while the
  // front buffer of an X window reads back black under Xvfb.
  std::array<uint8_t, 4> shown(int x, int y) {
    std::array<uint8_t, 4> p{};
    glReadBuffer(GL_BACK);
    glReadPixels(x, device->height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
  }
};

TEST_F(VideoWindowTest, FilmPlaysToItsEndFittedAndCentred) {
  const FilmColour RED{255, 0, 0}, BLUE{0, 0, 255}, GREEN{0, 255, 0}, BLACK{0, 0, 0};
  struct Probe {
    int x, y;
    FilmColour want;
  };
  struct Film {
    int width, height;
    std::vector<FilmColour> frames;
    std::vector<Probe> probes;
  } films[] = {
      // 160 x 120 in 400 x 200: scale 5/3, 266 x 200 at x 67, black left and right.
      {160, 120, {RED, RED, BLUE}, {{200, 100, BLUE}, {70, 2, BLUE}, {330, 197, BLUE}, {30, 100, BLACK}, {370, 100, BLACK}}},
      // 200 x 50 in 400 x 200: scale 2, 400 x 100 at y 50, black above and below.
      {200, 50, {BLUE, GREEN, GREEN}, {{200, 100, GREEN}, {2, 53, GREEN}, {397, 147, GREEN}, {200, 20, BLACK}, {200, 180, BLACK}}},
  };
  for (const Film& film : films) {
    ASSERT_TRUE(write_film("film.avi", film.frames, 10, film.width, film.height, false));
    RtString name;
    str_from_cstr(name, "film.avi");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(video_play_once(name), 0);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    str_release(name);
    EXPECT_GE(took.count(), 280) << "the call blocks while the 300 ms film plays";
    EXPECT_LT(took.count(), 3000);
    for (const Probe& p : film.probes) {
      auto px = shown(p.x, p.y);
      EXPECT_TRUE(colour_near(px.data(), p.want, 16))
          << film.width << "x" << film.height << " at " << p.x << "," << p.y << ": got " << int(px[0]) << ","
          << int(px[1]) << "," << int(px[2]);
    }
  }

  EXPECT_EQ(glIsEnabled(GL_BLEND) != 0, g_render_state.entries[RS_BLEND] == 1);
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  GLfloat colour[4];
  glGetFloatv(GL_CURRENT_COLOR, colour);
  EXPECT_EQ(colour[0], g_colour_cache.r);
  EXPECT_EQ(colour[2], g_colour_cache.b);
}
