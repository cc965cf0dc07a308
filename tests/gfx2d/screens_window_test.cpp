// Off-screen screens on a real window, each test run through framebuffer
// objects and again with screens that cannot be bound, which are emulated on
// the back buffer: made through framebuffer objects that then go missing (the
// entry points looked up again while no context is current, so the extension
// table finds none). Without framebuffer objects no screen is made. Padding
// and sizes, pictures drawn into a screen
// and then onto the window, the viewport of a screen and of the virtual screen
// after it, refused numbers, slots and sizes, re-filled and read-back slots,
// grabs above scale 1 and while a screen is in use, the screens and GL objects
// that grabs leave, and the shadow pass closed before the target changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "gfx2d/pixel_buffer.h"
#include "gfx2d/primitives.h"
#include "gfx2d/render_state.h"
#include "gfx2d/screen_grab.h"
#include "gfx2d/screens.h"
#include "gfx2d/sprite_drawing.h"
#include "gfx2d/texture_slots.h"
#include "gfx2d/viewport.h"
#include "platform/window.h"
#include "services/log.h"

namespace {

constexpr int32_t BACKGROUND = 0x302010;
constexpr int32_t RED = 0x0000FF, GREEN = 0x00FF00, BLUE = 0xFF0000, YELLOW = 0x00FFFF;
constexpr int32_t SCREEN = 5, SLOT = 10;

Rgba rgba(int32_t bbggrr) { return {bbggrr & 0xFF, (bbggrr >> 8) & 0xFF, (bbggrr >> 16) & 0xFF, 255}; }
constexpr int32_t KEY = 0x8000FF;

std::string log_text() {
  std::ifstream in(log_error_path(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Looks the framebuffer entry points up while no context is current, so that
// the extension table finds none; what that logged.
std::string force_framebuffers_off(OpenGLPrisms& d) {
  const size_t before = log_text().size();
  EXPECT_TRUE(plat_gl_make_current(0, nullptr));
  scr_load_fbo_entry_points();
  EXPECT_TRUE(plat_gl_make_current(d.window, d.gl_context));
  return log_text().substr(before);
}

enum class Mode { Framebuffer, Emulated };

std::string mode_name(const ::testing::TestParamInfo<Mode>& info) {
  return info.param == Mode::Framebuffer ? "Framebuffer" : "Emulated";
}

}  // namespace

class ScreenTest : public DeviceTest, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    if (GetParam() == Mode::Framebuffer) {
      ASSERT_TRUE(g_fbo_supported) << "Mesa names GL_EXT_framebuffer_object";
    } else {
      force_framebuffers_off(*device);
      ASSERT_FALSE(g_fbo_supported);
    }
    draw_set_clear_colour(BACKGROUND);
  }
  // scr_create; on the emulated path through framebuffers that go missing
  // again afterwards, so that the screen exists but cannot be bound.
  int32_t create(int32_t n, int32_t slot, int32_t w, int32_t h) {
    if (GetParam() == Mode::Framebuffer) return scr_create(n, slot, w, h);
    scr_load_fbo_entry_points();
    const int32_t made = scr_create(n, slot, w, h);
    force_framebuffers_off(*device);
    return made;
  }
  void TearDown() override {
    scr_use(-1);
    scr_set_virtual_size(0, 0);
    scr_set_orientation(0);
    DeviceTest::TearDown();
  }

  Rgba window(int x, int y) {
    glFinish();
    return pixel(x, y);
  }
  // The slot's image pixel (x, y), top row 0, through the read-back.
  Rgba sprite_pixel(int32_t slot, int x, int y) {
    PixelBuffer image;
    EXPECT_TRUE(device->read_sprite_pixels(slot, image));
    const uint8_t* p = image.pixels + (static_cast<size_t>(y) * image.width + x) * 4;
    const Rgba c = {p[0], p[1], p[2], p[3]};
    img_buffer_reset(image);
    return c;
  }
  // A pixel the screen left transparent: black, or on the emulated path the
  // colour key (what keys it out where the frame buffer has no alpha).
  int32_t clear_colour() const { return GetParam() == Mode::Framebuffer ? 0 : KEY; }
  Rgba transparent() const { return {clear_colour() & 0xFF, (clear_colour() >> 8) & 0xFF, clear_colour() >> 16, 0}; }
  std::vector<int> gl_viewport() {
    GLint v[4];
    glGetIntegerv(GL_VIEWPORT, v);
    return {v[0], v[1], v[2], v[3]};
  }
  std::vector<int> user_viewport() {
    int32_t x, y, w, h;
    scr_get_viewport(x, y, w, h);
    return {x, y, w, h};
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, ScreenTest, ::testing::Values(Mode::Framebuffer, Mode::Emulated), mode_name);

TEST_F(DeviceTest, MissingFramebuffersAreLoggedOnceEachAndThenAsAWhole) {
  std::string want;
  for (const char* name :
       {"glBindRenderbufferEXT", "glDeleteRenderbuffersEXT", "glGenRenderbuffersEXT", "glRenderbufferStorageEXT",
        "glBindFramebufferEXT", "glDeleteFramebuffersEXT", "glGenFramebuffersEXT", "glCheckFramebufferStatusEXT",
        "glFramebufferTexture2DEXT", "glFramebufferRenderbufferEXT", "glGetFramebufferAttachmentParameterivEXT"}) {
    char line[96];
    std::snprintf(line, sizeof line, "ext: %-35s   [FAILED]", name);
    want += line;
  }
  want += "can't use framebuffer object\n";
  EXPECT_EQ(force_framebuffers_off(*device), want);
  EXPECT_FALSE(g_fbo_supported);
}

// Without framebuffer objects no screen can be made: the create returns 0,
// logs nothing, and leaves every screen free.
TEST_F(DeviceTest, WithoutFramebuffersNoScreenIsMade) {
  force_framebuffers_off(*device);
  const size_t log_size = log_text().size();
  EXPECT_EQ(scr_create(SCREEN, SLOT, 100, 60), 0);
  EXPECT_EQ(log_text().size(), log_size);
  EXPECT_EQ(device->screens[SCREEN].width, 0);
  EXPECT_EQ(device->screens[SCREEN].sprite_slot, -1);
  EXPECT_EQ(scr_find_free(), 31);
  scr_use(SCREEN);
  EXPECT_EQ(device->current_screen, -1);
  EXPECT_EQ(g_target_screen, -1);
}

TEST_P(ScreenTest, AScreenPadsLikeATextureAndKeepsItsSpriteSize) {
  EXPECT_EQ(scr_find_free(), 31);
  const size_t log_size = log_text().size();
  ASSERT_EQ(create(SCREEN, SLOT, 100, 60), 1);
  if (GetParam() == Mode::Framebuffer) {
    EXPECT_EQ(log_text().size(), log_size) << "a screen made logs nothing";
  }
  const TextureSlot& t = device->texture_slots[SLOT];
  EXPECT_EQ(device->sprite_size(SLOT), std::make_pair(100, 60));
  EXPECT_EQ(t.padded_width, 128);
  EXPECT_EQ(t.padded_height, 64);
  EXPECT_FLOAT_EQ(t.u_scale, 100.0f / 128);
  EXPECT_FLOAT_EQ(t.v_scale, 60.0f / 64);
  const ScreenSlot& s = device->screens[SCREEN];
  EXPECT_EQ(s.width, 128);
  EXPECT_EQ(s.height, 64);
  EXPECT_EQ(s.sprite_slot, SLOT);
  EXPECT_NE(s.fbo, 0);
  if (GetParam() == Mode::Framebuffer) {
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(t.name));
    EXPECT_EQ(get(GL_TEXTURE_BINDING_2D), t.name);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 64);
  }
  // A new screen is blank and transparent.
  EXPECT_EQ(sprite_pixel(SLOT, 0, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(sprite_pixel(SLOT, 99, 59), (Rgba{0, 0, 0, 0}));
  // Five pixels pad to 16, as uploads do.
  ASSERT_EQ(create(31, 11, 5, 5), 1);
  EXPECT_EQ(device->texture_slots[11].padded_width, 16);
  EXPECT_EQ(device->screens[31].width, 16);
  EXPECT_EQ(scr_find_free(), 30);
}

// The screen's picture lands where it is drawn as a sprite, its top-left
// corner at the sprite's position, exactly its own size; what the screen left
// transparent shows the window beneath; the window's corner that an emulated
// screen borrowed is as it was.
TEST_P(ScreenTest, WhatIsDrawnIntoAScreenShowsWhereItsSpriteIsDrawn) {
  for (int y = 0; y < 80; ++y) draw_rect(0, y, 140, 1, 0x102030 + y);
  ASSERT_EQ(create(SCREEN, SLOT, 100, 60), 1);
  ASSERT_EQ(create(6, 11, 5, 5), 1);
  scr_use(SCREEN);
  EXPECT_EQ(device->current_screen, SCREEN);
  draw_rect(0, 0, 100, 10, RED);
  draw_rect(10, 20, 30, 5, GREEN);
  draw_pixel(99, 59, BLUE);
  draw_rect(100, 0, 20, 70, YELLOW);  // beyond the image: never shows
  EXPECT_EQ(draw_read_pixel(10, 20), GREEN);
  EXPECT_EQ(draw_read_pixel(99, 59), BLUE);
  EXPECT_EQ(draw_read_pixel(50, 40), clear_colour()) << "transparent";
  EXPECT_EQ(draw_read_pixel(100, 0), 0) << "outside the image";
  scr_use(6);
  draw_rect(0, 0, 5, 5, BLUE);
  scr_use(-1);
  EXPECT_EQ(device->current_screen, -1);
  for (int y : {0, 30, 79}) EXPECT_EQ(window(2, y), rgba(0x102030 + y)) << "window row " << y << " after the screens";

  draw_set_clear_colour(BACKGROUND);
  device->draw_sprite(SLOT, 50, 40);
  device->draw_sprite(11, 200, 150);
  const struct {
    int x, y;
    Rgba colour;
  } probes[] = {
      {50, 40, rgba(RED)},          {149, 49, rgba(RED)},           {60, 60, rgba(GREEN)},
      {89, 64, rgba(GREEN)},        {149, 99, rgba(BLUE)},          {100, 80, rgba(BACKGROUND)},
      {150, 40, rgba(BACKGROUND)},  {50, 100, rgba(BACKGROUND)},    {49, 39, rgba(BACKGROUND)},
      {200, 150, rgba(BLUE)},       {204, 154, rgba(BLUE)},         {205, 150, rgba(BACKGROUND)},
      {200, 155, rgba(BACKGROUND)},
  };
  for (const auto& p : probes) EXPECT_EQ(window(p.x, p.y), p.colour) << "window (" << p.x << ", " << p.y << ")";
  EXPECT_EQ(sprite_pixel(SLOT, 10, 20), rgba(GREEN));
  EXPECT_EQ(sprite_pixel(SLOT, 50, 40), transparent());
}

// A screen draws unturned in any orientation; the orientation is the
// device's again afterwards.
TEST_P(ScreenTest, AScreenDrawsUnturnedInEveryOrientation) {
  ASSERT_EQ(create(SCREEN, SLOT, 40, 20), 1);
  for (int orientation = 0; orientation < 4; ++orientation) {
    scr_set_orientation(orientation);
    scr_use(SCREEN);
    draw_rect(0, 0, 40, 20, BLUE);
    draw_rect(0, 0, 10, 5, RED);
    EXPECT_EQ(draw_read_pixel(9, 4), RED) << "orientation " << orientation;
    scr_use(-1);
    EXPECT_EQ(device->orientation, orientation);
    EXPECT_EQ(sprite_pixel(SLOT, 9, 4), rgba(RED)) << "orientation " << orientation;
    EXPECT_EQ(sprite_pixel(SLOT, 10, 4), rgba(BLUE)) << "orientation " << orientation;
    EXPECT_EQ(sprite_pixel(SLOT, 9, 5), rgba(BLUE)) << "orientation " << orientation;
  }
}

TEST_P(ScreenTest, TheViewportFollowsTheScreenAndComesBackScaled) {
  ASSERT_EQ(create(SCREEN, SLOT, 100, 60), 1);
  scr_set_virtual_size(100, 100);  // scale 2 at (60, 20) in the 320 x 240 window
  const std::vector<int> scaled = {60, 20, 200, 200};
  EXPECT_EQ(gl_viewport(), scaled);
  scr_use(SCREEN);
  EXPECT_EQ(user_viewport(), (std::vector<int>{0, 0, 100, 60}));
  int32_t w, h;
  scr_target_size(w, h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(100, 60));
  if (GetParam() == Mode::Framebuffer) {
    EXPECT_EQ(gl_viewport(), (std::vector<int>{0, 0, 100, 60}));
  } else {
    EXPECT_EQ(gl_viewport(), (std::vector<int>{0, 240 - 60, 100, 60})) << "the window's top-left corner";
  }
  // Unscaled: one user unit is one pixel of the screen.
  draw_rect(0, 0, 2, 1, GREEN);
  EXPECT_EQ(draw_read_pixel(1, 0), GREEN);
  EXPECT_EQ(draw_read_pixel(2, 0), clear_colour());
  EXPECT_EQ(draw_read_pixel(0, 1), clear_colour());
  scr_use(-1);
  EXPECT_EQ(gl_viewport(), scaled);
  EXPECT_EQ(user_viewport(), (std::vector<int>{0, 0, 100, 100}));
  // A screen that does not exist leaves the back buffer with its scale.
  for (int32_t n : {7, 32}) {
    scr_use(n);
    EXPECT_EQ(device->current_screen, -1) << "screen " << n;
    EXPECT_EQ(g_target_screen, -1) << "screen " << n;
    EXPECT_EQ(gl_viewport(), scaled) << "screen " << n;
  }
  // Creating a screen leaves the back buffer's viewport alone.
  ASSERT_EQ(create(6, 11, 8, 8), 1);
  EXPECT_EQ(gl_viewport(), scaled);
  // A new virtual size ends the screen in use.
  scr_use(SCREEN);
  scr_set_virtual_size(80, 80);
  EXPECT_EQ(device->current_screen, -1);
  EXPECT_EQ(g_target_screen, -1);
}

TEST_P(ScreenTest, InvalidNumbersSlotsAndSizesCreateNothing) {
  const struct {
    int32_t n, slot, w, h;
  } cases[] = {{32, SLOT, 10, 10},     {-1, SLOT, 10, 10},    {INT32_MIN, SLOT, 10, 10}, {0, -1, 10, 10},
               {0, 65536, 10, 10},     {0, INT32_MAX, 10, 10}, {0, SLOT, 0, 10},          {0, SLOT, 10, 0},
               {0, SLOT, -5, 10},      {0, SLOT, 16385, 10},  {0, SLOT, 10, INT32_MAX}};
  for (const auto& c : cases) {
    EXPECT_EQ(scr_create(c.n, c.slot, c.w, c.h), 0) << c.n << ", " << c.slot << ", " << c.w << " x " << c.h;
    EXPECT_EQ(scr_find_free(), 31);
    for (const ScreenSlot& s : device->screens) EXPECT_EQ(s.sprite_slot, -1);
    EXPECT_EQ(device->sprite_size(SLOT), std::make_pair(0, 0));
  }
  // A size refused on a screen that existed leaves it free.
  ASSERT_EQ(create(0, SLOT, 10, 10), 1);
  EXPECT_EQ(scr_create(0, SLOT, 0, 10), 0);
  EXPECT_EQ(device->screens[0].width, 0);
  scr_use(0);
  EXPECT_EQ(device->current_screen, -1);
}

// A slot re-filled while its screen is in use ends the screen first and keeps
// the new image; the screen then draws into the new texture at its size.
// Without framebuffer objects none can be made for the new texture: the
// screen is gone.
TEST_P(ScreenTest, ARefilledSlotKeepsItsImageAndItsScreen) {
  ASSERT_EQ(create(SCREEN, SLOT, 20, 20), 1);
  scr_use(SCREEN);
  draw_rect(0, 0, 20, 20, RED);
  PixelBuffer image;
  ASSERT_TRUE(img_buffer_size(image, 40, 30));
  for (int i = 0; i < 40 * 30; ++i) image.pixels[4 * i + 2] = image.pixels[4 * i + 3] = 255;
  ASSERT_TRUE(device->set_sprite_from_image(SLOT, image, -1, false));
  img_buffer_reset(image);
  EXPECT_EQ(device->current_screen, -1);
  EXPECT_EQ(sprite_pixel(SLOT, 0, 0), rgba(BLUE));
  EXPECT_EQ(sprite_pixel(SLOT, 39, 29), rgba(BLUE));
  const ScreenSlot& s = device->screens[SCREEN];
  if (GetParam() == Mode::Emulated) {
    EXPECT_EQ(s.sprite_slot, -1);
    EXPECT_EQ(s.width, 0);
    scr_use(SCREEN);
    EXPECT_EQ(device->current_screen, -1);
    return;
  }
  EXPECT_EQ(s.sprite_slot, SLOT);
  EXPECT_EQ(s.width, 64);
  EXPECT_EQ(s.height, 32);
  scr_use(SCREEN);
  draw_rect(30, 25, 10, 5, GREEN);
  // Reading the slot back ends the screen.
  EXPECT_EQ(sprite_pixel(SLOT, 35, 27), rgba(GREEN));
  EXPECT_EQ(device->current_screen, -1);
  EXPECT_EQ(sprite_pixel(SLOT, 0, 0), rgba(BLUE));
}

TEST_P(ScreenTest, FrameShowingEndsTheScreen) {
  ASSERT_EQ(create(SCREEN, SLOT, 16, 16), 1);
  scr_use(SCREEN);
  draw_rect(0, 0, 16, 16, GREEN);
  device->show_frame(nullptr);
  EXPECT_EQ(device->current_screen, -1);
  EXPECT_EQ(get(GL_FRAMEBUFFER_BINDING_EXT), 0);
  EXPECT_EQ(sprite_pixel(SLOT, 15, 15), rgba(GREEN));
}

// At scale 2 the grab takes the rectangle's window pixels and draws them at
// half size into a screen on the slot, which it does not keep; the window
// stays as it was. A slot with a screen of its own keeps it, at its new size.
// Where no screen can be made the grab is taken unscaled.
TEST_P(ScreenTest, GrabsAboveScaleOneAreResampledThroughAScreen) {
  scr_set_virtual_size(100, 100);  // scale 2 at (60, 20)
  draw_rect(0, 0, 100, 100, BACKGROUND);
  draw_rect(10, 10, 20, 10, RED);
  draw_rect(30, 10, 20, 10, BLUE);
  draw_rect(10, 20, 40, 10, GREEN);
  const Rgba corner = window(5, 5), inside = window(60 + 2 * 40, 20 + 2 * 25);
  if (GetParam() == Mode::Emulated) {
    spr_grab(3, 10, 10, 40, 20);
    EXPECT_EQ(device->sprite_size(3), std::make_pair(40, 20));
    for (const auto& [x, y] : {std::pair{0, 0}, {39, 19}, {20, 5}})
      EXPECT_EQ(sprite_pixel(3, x, y), window(70 + x, 30 + y))
          << "unscaled: window pixel (" << 70 + x << ", " << 30 + y << ")";
    return;
  }
  spr_grab(3, 10, 10, 40, 20);
  EXPECT_EQ(device->sprite_size(3), std::make_pair(40, 20));
  EXPECT_EQ(device->texture_slots[3].padded_width, 64);
  EXPECT_EQ(device->screen_of_slot(3), -1) << "no screen stays on the slot";
  EXPECT_EQ(scr_find_free(), 31);
  EXPECT_EQ(device->current_screen, -1);
  EXPECT_EQ(gl_viewport(), (std::vector<int>{60, 20, 200, 200}));
  const struct {
    int x, y;
    int32_t colour;
  } probes[] = {{2, 2, RED}, {17, 7, RED}, {22, 2, BLUE}, {37, 7, BLUE}, {2, 12, GREEN}, {37, 17, GREEN}};
  for (const auto& p : probes) EXPECT_EQ(sprite_pixel(3, p.x, p.y), rgba(p.colour)) << "(" << p.x << ", " << p.y << ")";
  EXPECT_EQ(window(5, 5), corner);
  EXPECT_EQ(window(60 + 2 * 40, 20 + 2 * 25), inside);
  ASSERT_EQ(create(SCREEN, SLOT, 8, 8), 1);
  spr_grab(SLOT, 10, 10, 40, 20);
  EXPECT_EQ(device->screen_of_slot(SLOT), SCREEN);
  EXPECT_EQ(device->screens[SCREEN].width, 64);
  EXPECT_EQ(sprite_pixel(SLOT, 37, 17), rgba(GREEN));
  // Without a free screen the grab is taken unscaled.
  for (int32_t n = 0; n < SCREEN_COUNT; ++n)
    if (device->screens[n].width == 0) {
      ASSERT_EQ(create(n, 100 + n, 16, 16), 1);
    }
  spr_grab(4, 10, 10, 40, 20);
  EXPECT_EQ(device->sprite_size(4), std::make_pair(40, 20));
  EXPECT_EQ(device->screen_of_slot(4), -1);
}

// A grab while a screen is in use reads that screen, unscaled, whatever the
// virtual screen, with the screen's alpha; the screen stays in use.
TEST_P(ScreenTest, AGrabWhileAScreenIsInUseReadsThatScreen) {
  scr_set_virtual_size(100, 100);  // scale 2
  draw_rect(0, 0, 100, 100, YELLOW);
  ASSERT_EQ(create(SCREEN, SLOT, 40, 20), 1);
  scr_use(SCREEN);
  draw_rect(0, 0, 20, 20, RED);
  draw_rect(20, 0, 10, 20, BLUE);
  spr_grab(3, 10, 0, 20, 10);
  EXPECT_EQ(device->current_screen, SCREEN);
  EXPECT_EQ(g_target_screen, SCREEN);
  draw_rect(0, 10, 5, 5, GREEN);
  EXPECT_EQ(draw_read_pixel(2, 12), GREEN) << "drawing still lands in the screen";
  scr_use(-1);
  EXPECT_EQ(device->sprite_size(3), std::make_pair(20, 10));
  EXPECT_EQ(device->screen_of_slot(3), -1);
  const struct {
    int x;
    Rgba colour;
  } probes[] = {{0, rgba(RED)}, {9, rgba(RED)}, {10, rgba(BLUE)}, {19, rgba(BLUE)}};
  for (const auto& p : probes) EXPECT_EQ(sprite_pixel(3, p.x, 5), p.colour) << "grabbed pixel (" << p.x << ", 5)";
  EXPECT_EQ(sprite_pixel(SLOT, 2, 12), rgba(GREEN));
  scr_use(SCREEN);
  spr_grab(4, 30, 0, 10, 10);
  scr_use(-1);
  EXPECT_EQ(sprite_pixel(4, 5, 5).a, 0) << "what the screen left transparent";
}

// Grabs hold no screens: hundreds of scaled grabs into one slot, and into
// ever other slots deleted afterwards, leave as many free screens and live
// framebuffers, renderbuffers and textures as there were.
TEST_F(DeviceTest, ScaledGrabsLeaveTheScreensAndTheGlObjectsAsTheyWere) {
  using IsName = GLboolean (*)(GLuint);
  constexpr const char* FBO = "GL_EXT_framebuffer_object";
  const auto is_framebuffer = reinterpret_cast<IsName>(plat_gl_proc_address("glIsFramebufferEXT", FBO));
  const auto is_renderbuffer = reinterpret_cast<IsName>(plat_gl_proc_address("glIsRenderbufferEXT", FBO));
  ASSERT_TRUE(is_framebuffer && is_renderbuffer);
  const auto free_screens = [&] {
    int n = 0;
    for (const ScreenSlot& s : device->screens) n += s.width == 0 || s.sprite_slot < 0;
    return n;
  };
  const auto gl_objects = [&] {
    std::vector<int> counts(3);
    for (GLuint name = 1; name < 1 << 16; ++name) {
      counts[0] += is_framebuffer(name), counts[1] += is_renderbuffer(name);
      counts[2] += glIsTexture(name);
    }
    return counts;
  };
  scr_set_virtual_size(100, 100);  // scale 2
  draw_rect(0, 0, 25, 100, RED);
  draw_rect(25, 0, 75, 100, BLUE);
  const int screens_before = free_screens();
  const std::vector<int> objects_before = gl_objects();
  for (int i = 0; i < 200; ++i) spr_grab(3, 10, 10, 30, 20);
  EXPECT_EQ(free_screens(), screens_before) << "after grabs into one slot";
  EXPECT_EQ(device->screen_of_slot(3), -1);
  PixelBuffer image;
  ASSERT_TRUE(device->read_sprite_pixels(3, image));
  EXPECT_EQ(image.pixels[(5 * image.width + 29) * 4 + 2], 255) << "the last grab is resampled: blue at its right";
  img_buffer_reset(image);
  device->delete_sprite(3);
  EXPECT_EQ(gl_objects(), objects_before) << "framebuffers, renderbuffers, textures after grabs into one slot";
  for (int32_t slot = 100; slot < 300; ++slot) {
    spr_grab(slot, 10, 10, 30, 20);
    device->delete_sprite(slot);
  }
  EXPECT_EQ(free_screens(), screens_before) << "after grabs into other slots";
  EXPECT_EQ(gl_objects(), objects_before) << "framebuffers, renderbuffers, textures after grabs into other slots";
  scr_set_virtual_size(0, 0);
}

namespace {
int g_closes = 0;
int32_t g_screen_at_close = -2;
}  // namespace

TEST_P(ScreenTest, ScreenCommandsCloseTheShadowPassBeforeTheTargetChanges) {
  ASSERT_EQ(create(SCREEN, SLOT, 16, 16), 1);
  dev_set_shadow_pass_closer([] {
    if (g_closes++ == 0) g_screen_at_close = g_device->current_screen;
  });
  const struct {
    const char* command;
    int32_t before;  // the screen in use when the command starts
    void (*run)();
  } cases[] = {{"scr_use", -1, [] { scr_use(SCREEN); }},
               {"scr_use(-1)", SCREEN, [] { scr_use(-1); }},
               {"scr_create", SCREEN, [] { scr_create(6, 11, 16, 16); }},
               {"scr_find_free", -1, [] { scr_find_free(); }}};
  for (const auto& c : cases) {
    if (c.before != -1) scr_use(c.before);
    g_closes = 0;
    g_screen_at_close = -2;
    c.run();
    EXPECT_GE(g_closes, 1) << c.command;
    EXPECT_EQ(g_screen_at_close, c.before) << c.command;
  }
  dev_set_shadow_pass_closer(nullptr);
}
