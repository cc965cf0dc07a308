// Screen grabs, the background picture and the cross-fade on a real window:
// grabbed texels read back against the window's pixels in every orientation
// and on a virtual screen, with and without the colour key; the slot record,
// texture reuse and empty or refused grabs; auto grabs, pictures drawn by the
// frame start, failed loads, the background and fade grabs at scale 2; the
// fade's frames read back while it runs; and the grab commands closing the
// shadow pass first.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/rt_error.h"
#include "device_fixture.h"
#include "gfx2d/image_files.h"
#include "gfx2d/pixel_buffer.h"
#include "gfx2d/primitives.h"
#include "gfx2d/render_state.h"
#include "gfx2d/screen_grab.h"
#include "gfx2d/sprite_drawing.h"
#include "gfx2d/sprite_saving.h"
#include "gfx2d/texture_slots.h"
#include "gfx2d/viewport.h"
#include "image_fixtures.h"
#include "owned_text.h"
#include "services/clock.h"
#include "services/threads.h"

namespace {

constexpr int32_t KEY = 0x8000FF;

Rgba rgba_of(int32_t bbggrr) { return {bbggrr & 0xFF, (bbggrr >> 8) & 0xFF, (bbggrr >> 16) & 0xFF, 255}; }

// A w x h BMP in the test folder, its left half in one colour and its right
// half in the other.
std::string halves_picture(const std::string& name, int w, int h, Rgba left, Rgba right) {
  image_test::Image image;
  EXPECT_TRUE(img_buffer_size(image.b, w, h));
  for (int i = 0; i < w * h; ++i) {
    uint8_t* p = image.b.pixels + 4 * i;
    const Rgba& c = i % w < w / 2 ? left : right;
    p[0] = static_cast<uint8_t>(c.r), p[1] = static_cast<uint8_t>(c.g), p[2] = static_cast<uint8_t>(c.b), p[3] = 255;
  }
  const std::string path = image_test::temp_folder() + "/" + name;
  EXPECT_TRUE(img_save_image(path.c_str(), image.b));
  return path;
}

std::string solid_picture(const std::string& name, int w, int h, Rgba c) { return halves_picture(name, w, h, c, c); }

}  // namespace

class ScreenGrabTest : public DeviceTest {
 protected:
  // The slot's texture as OpenGL holds it, texel (s, t) with t = 0 the bottom row.
  std::vector<Rgba> texels(int32_t slot) {
    const TextureSlot& s = device->texture_slots[slot];
    std::vector<uint8_t> bytes(static_cast<size_t>(s.padded_width) * s.padded_height * 4);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s.name));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    std::vector<Rgba> out;
    for (size_t i = 0; i < bytes.size(); i += 4) out.push_back({bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]});
    return out;
  }
  // The window pixel under a frame-buffer point as the user sees it.
  Rgba frame_pixel(int x, int y) {
    int wx, wy;
    device->user_to_window(x, y, wx, wy);
    return pixel(wx, wy);
  }
};

// A pattern with a different colour in every user pixel and a rectangle in the
// key colour (drawn while nothing is keyed, so the frame buffer holds it
// opaque) is grabbed; each texel of the slot is the frame-buffer pixel it
// stands for, the image's top row at the top of the image corner, opaque
// except the key-coloured texels, which are transparent. The key probe leaves
// the screen, the viewport and blending as they were.
TEST_F(ScreenGrabTest, GrabbedTexelsAreTheFrameBufferUprightInEverySetup) {
  in_every_screen_setup([&](const std::string& name, int scale, const UserPixel&) {
    device->set_transparent_colour(-1);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 40; ++x) draw_pixel(x, y, 6 * x | (10 * y) << 8 | 0x40 << 16);
    draw_rect(6, 3, 6, 4, KEY);
    for (const int32_t key : {KEY, -1}) {
      device->set_transparent_colour(key);
      const Rgba probed_pixel = frame_pixel(4, 4);
      GLint viewport_before[4], viewport_after[4];
      glGetIntegerv(GL_VIEWPORT, viewport_before);
      spr_grab(7, 10, 5, 20, 12);
      glGetIntegerv(GL_VIEWPORT, viewport_after);
      const std::string where = name + ", key " + std::to_string(key);
      EXPECT_EQ(frame_pixel(4, 4), probed_pixel) << where;
      EXPECT_TRUE(std::equal(viewport_before, viewport_before + 4, viewport_after)) << where;
      EXPECT_TRUE(glIsEnabled(GL_BLEND) && g_render_state.entries[RS_BLEND] == 1) << where;

      const TextureSlot& s = device->texture_slots[7];
      EXPECT_EQ(s.width, 20) << where;
      EXPECT_EQ(s.height, 12) << where;
      EXPECT_EQ(s.padded_width, 32) << where;
      EXPECT_EQ(s.padded_height, 16) << where;
      EXPECT_FLOAT_EQ(s.u_scale, 20.0f / 32) << where;
      EXPECT_FLOAT_EQ(s.v_scale, 12.0f / 16) << where;
      // Above scale 1 the grab is resampled (ScreenTest.GrabsAboveScaleOneAreResampledThroughAScreen).
      if (scale > 1) continue;
      const int fx = 10, fy = 5;
      const std::vector<Rgba> got = texels(7);
      int wrong = 0;
      for (int t = 0; t < 12; ++t) {
        for (int c = 0; c < 20; ++c) {
          Rgba want = frame_pixel(fx + c, fy + 11 - t);
          want.a = key != -1 && Rgba{want.r, want.g, want.b, 255} == rgba_of(key) ? 0 : 255;
          const Rgba& texel = got[t * 32 + c];
          if (texel != want && ++wrong <= 3)
            ADD_FAILURE() << where << ": texel (" << c << ", " << t << ") is " << texel << ", want " << want;
        }
      }
      EXPECT_EQ(wrong, 0) << where;
    }
  });
  device->set_transparent_colour(KEY);
}

// A region framed by one pixel of the key colour, drawn while nothing is keyed
// so the frame buffer holds it opaque, is grabbed with the key set and drawn
// over another colour: every edge of the sprite shows that colour through,
// its inside stays. Above scale 1 the grab is resampled, its edges blended.
TEST_F(ScreenGrabTest, KeyColourOnEveryEdgeOfAGrabIsSeeThroughInEverySetup) {
  constexpr int32_t INSIDE = 0x20A040, UNDER = 0x00C0C0;
  constexpr int W = 20, H = 12;
  in_every_screen_setup([&](const std::string& name, int scale, const UserPixel& user_pixel) {
    if (scale > 1) return;
    device->set_transparent_colour(-1);
    draw_rect(10, 5, W, H, KEY);
    draw_rect(11, 6, W - 2, H - 2, INSIDE);
    device->set_transparent_colour(KEY);
    spr_grab(7, 10, 5, W, H);
    draw_rect(40, 30, W + 10, H + 10, UNDER);
    spr_draw(7, 45, 35);
    int wrong = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const bool edge = x == 0 || y == 0 || x == W - 1 || y == H - 1;
        const Rgba want = rgba_of(edge ? UNDER : INSIDE), got = user_pixel(45 + x, 35 + y);
        if (Rgba{got.r, got.g, got.b, 255} != want && ++wrong <= 3)
          ADD_FAILURE() << name << ": sprite pixel (" << x << ", " << y << ") is " << got << ", want " << want;
      }
    }
    EXPECT_EQ(wrong, 0) << name;
  });
}

TEST_F(ScreenGrabTest, SlotRecordTextureReuseAndGrabsThatDeleteTheSlot) {
  // A slot of the same padded size keeps its texture; its twin and its
  // animation frame size go.
  image_test::Image image;
  ASSERT_TRUE(img_buffer_size(image.b, 110, 50));
  ASSERT_TRUE(device->set_sprite_from_image(5, image.b, -1, false));
  device->set_anim_frame_size(5, 10, 10);
  const int32_t name = device->texture_slots[5].name;
  ASSERT_NE(device->texture_slots[5].twin_name, 0);
  EXPECT_TRUE(device->grab_screen(5, 0, 0, 100, 60));
  const TextureSlot& s = device->texture_slots[5];
  EXPECT_EQ(s.name, name);
  EXPECT_EQ(s.twin_name, 0);
  EXPECT_EQ(s.frame_width, 0);
  EXPECT_EQ(s.frame_height, 0);
  EXPECT_EQ(s.padded_width, 128);
  EXPECT_EQ(s.padded_height, 64);
  EXPECT_FLOAT_EQ(s.u_scale, 100.0f / 128);
  EXPECT_FLOAT_EQ(s.v_scale, 60.0f / 64);
  EXPECT_TRUE(device->grab_screen(5, 3, 3, 100, 60));
  EXPECT_EQ(s.name, name);

  EXPECT_TRUE(device->grab_screen(5, 0, 0, 0, 60)) << "an empty grab succeeds";
  EXPECT_EQ(s.width, 0);
  EXPECT_EQ(s.name, 0);
  ASSERT_TRUE(device->grab_screen(5, 0, 0, 16, 16));
  EXPECT_FALSE(device->grab_screen(5, 0, 0, 16385, 1)) << "wider than the texture size limit";
  EXPECT_EQ(s.width, 0);
  EXPECT_EQ(s.name, 0);
  EXPECT_FALSE(device->grab_screen(-1, 0, 0, 16, 16));
  EXPECT_FALSE(device->grab_screen(TEXTURE_SLOT_COUNT, 0, 0, 16, 16));
}

TEST_F(ScreenGrabTest, BackgroundPictureIsDrawnByTheFrameStart) {
  // Grabbed: two grabs in a row keep one sprite; the frame start draws it in
  // place of clearing and leaves the pending depth clear pending.
  draw_set_clear_colour(0x302010);
  draw_rect(20, 30, 50, 40, 0x00C000);
  scr_grab_background();
  scr_grab_background();
  EXPECT_EQ(device->auto_sprites[0], SCRATCH_SPRITE_SLOT);
  EXPECT_EQ(device->find_free_sprite(), SCRATCH_SPRITE_SLOT - 1);
  draw_rect(0, 0, 320, 240, 0xFFFFFF);
  device->depth_clear_pending = true;
  device->clear_screen();
  glFinish();
  EXPECT_EQ(pixel(25, 35), rgba_of(0x00C000));
  EXPECT_EQ(pixel(10, 10), rgba_of(0x302010));
  EXPECT_TRUE(device->depth_clear_pending);

  // Loaded: drawn at once at its size; outside it the frame start draws
  // nothing, but with a virtual screen above scale 1 it clears first.
  const std::string picture = solid_picture("background.bmp", 40, 30, {0, 0, 200, 255});
  g_last_error = 5;
  scr_load_background(Text(picture).s);
  EXPECT_EQ(g_last_error, 0);
  glFinish();
  EXPECT_EQ(pixel(39, 29), rgba_of(0xC80000));
  draw_rect(0, 0, 320, 240, 0xFFFFFF);
  device->clear_screen();
  glFinish();
  EXPECT_EQ(pixel(0, 0), rgba_of(0xC80000));
  EXPECT_EQ(pixel(40, 29), rgba_of(0xFFFFFF));
  scr_set_virtual_size(100, 100);
  draw_rect(0, 0, 100, 100, 0xFFFFFF);
  device->clear_screen();
  glFinish();
  const VirtualScreen& v = scr_virtual_screen();
  EXPECT_EQ(pixel(v.offset_x + 78, v.offset_y + 58), rgba_of(0xC80000)) << "drawn at scale 2";
  EXPECT_EQ(pixel(v.offset_x + 81, v.offset_y), rgba_of(0x302010)) << "cleared to the clear colour";
  EXPECT_EQ(pixel(0, 0), rgba_of(0x302010));
  scr_set_virtual_size(0, 0);

  // Missing or undecodable: error 3, no picture, frames clear to black.
  const std::string text = image_test::write_file("not_a_picture.bmp", {'n', 'o'});
  for (const std::string& name : {image_test::temp_folder() + "/missing.bmp", text}) {
    scr_load_background(Text(picture).s);
    device->set_clear_colour(0x0000FF);
    device->set_clear_colour(-1);
    scr_load_background(Text(name).s);
    EXPECT_EQ(g_last_error, ERR_NO_SUCH_FILE) << name;
    EXPECT_EQ(device->auto_sprites[0], -1) << name;
    EXPECT_EQ(device->texture_slots[SCRATCH_SPRITE_SLOT].width, 0) << name;
    device->clear_screen();
    glFinish();
    EXPECT_EQ(pixel(0, 0), rgba_of(0)) << name;
  }
}

// At scale 2 the background grab and the fade's last grab take the whole user
// area, resampled to the virtual size: the sprite holds both halves in their
// places, and the frame start shows them where they were drawn.
TEST_F(ScreenGrabTest, BackgroundAndFadeGrabsAtScaleTwoHoldTheWholeUserArea) {
  constexpr int32_t RED = 0x0000FF, BLUE = 0xFF0000;
  scr_set_virtual_size(100, 100);
  const VirtualScreen& v = scr_virtual_screen();
  ASSERT_EQ(v.scale, 2.0f);
  const auto expect_halves = [&](const std::string& what) {
    const int32_t slot = device->auto_sprites[0];
    ASSERT_NE(slot, -1) << what;
    EXPECT_EQ(device->sprite_size(slot), std::make_pair(100, 100)) << what;
    PixelBuffer image;
    ASSERT_TRUE(device->read_sprite_pixels(slot, image)) << what;
    const auto sprite_pixel = [&](int x, int y) {
      const uint8_t* p = image.pixels + (static_cast<size_t>(y) * image.width + x) * 4;
      return Rgba{p[0], p[1], p[2], p[3]};
    };
    const auto user_pixel = [&](int x, int y) { return pixel(v.offset_x + 2 * x, v.offset_y + 2 * y); };
    draw_rect(0, 0, 100, 100, 0xFFFFFF);
    device->clear_screen();
    glFinish();
    for (const auto& [x, y, colour] : {std::tuple{2, 2, RED}, {45, 97, RED}, {55, 2, BLUE}, {97, 97, BLUE}}) {
      EXPECT_EQ(sprite_pixel(x, y), rgba_of(colour)) << what << ": sprite pixel (" << x << ", " << y << ")";
      EXPECT_EQ(user_pixel(x, y), rgba_of(colour)) << what << ": user pixel (" << x << ", " << y << ")";
    }
    img_buffer_reset(image);
  };
  draw_rect(0, 0, 50, 100, RED);
  draw_rect(50, 0, 50, 100, BLUE);
  scr_grab_background();
  expect_halves("the background grab");
  draw_rect(0, 0, 100, 100, 0x00FF00);
  const std::string picture = halves_picture("halves.bmp", 100, 100, rgba_of(RED), rgba_of(BLUE));
  scr_fade_to_picture(Text(picture).s, 0);
  EXPECT_EQ(g_last_error, 0);
  expect_halves("the fade");
  scr_set_virtual_size(0, 0);
}

namespace {

// What the program set for 2D drawing, read from OpenGL and the device.
struct AlphaState {
  bool blend;
  GLint destination;
  float global_alpha, colour_alpha;
  bool alpha_test;
  float alpha_reference;
  bool operator==(const AlphaState&) const = default;
};

std::ostream& operator<<(std::ostream& os, const AlphaState& s) {
  return os << "{blend " << s.blend << ", destination 0x" << std::hex << s.destination << std::dec << ", global alpha "
            << s.global_alpha << ", colour alpha " << s.colour_alpha << ", alpha test " << s.alpha_test << " at "
            << s.alpha_reference << "}";
}

AlphaState alpha_state(const OpenGLPrisms& d) {
  AlphaState s;
  s.blend = glIsEnabled(GL_BLEND) == GL_TRUE;
  EXPECT_EQ(g_render_state.entries[RS_BLEND], s.blend ? 1 : 0) << "the cache follows OpenGL";
  glGetIntegerv(GL_BLEND_DST, &s.destination);
  s.global_alpha = d.global_alpha;
  GLfloat colour[4];
  glGetFloatv(GL_CURRENT_COLOR, colour);
  s.colour_alpha = colour[3];
  s.alpha_test = glIsEnabled(GL_ALPHA_TEST) == GL_TRUE;
  EXPECT_EQ(g_render_state.entries[RS_ALPHA_TEST], s.alpha_test ? 1 : 0) << "the cache follows OpenGL";
  glGetFloatv(GL_ALPHA_TEST_REF, &s.alpha_reference);
  EXPECT_EQ(d.alpha_test_threshold, s.alpha_test ? s.alpha_reference : 1.0f);
  return s;
}

}  // namespace

// At scale 2 every grab is resampled through a screen, drawn in normal
// blending without the alpha test. The sprite grab ends in that state; the
// background grab keeps the program's, and the fade ends in alpha mode 0 with
// the program's alpha test.
TEST_F(ScreenGrabTest, ScaledGrabsLeaveTheAlphaModeOnlyForTheSpriteGrab) {
  scr_set_virtual_size(100, 100);
  ASSERT_EQ(scr_virtual_screen().scale, 2.0f);
  const std::string picture = solid_picture("state.bmp", 100, 100, {0, 0, 200, 255});
  const AlphaState normal_untested{true, GL_ONE_MINUS_SRC_ALPHA, 1.0f, 1.0f, false, 0.0f};
  const struct {
    double alpha_mode, alpha_test;
    AlphaState set;
  } starts[] = {
      {0.5, 0.25, {true, GL_ONE, 0.5f, 0.5f, true, 0.25f}},
      {0.0, 1.0, {false, GL_ONE, 1.0f, 1.0f, false, 0.25f}},
      {-0.75, 0.5, {true, GL_ONE_MINUS_SRC_ALPHA, 0.75f, 0.75f, true, 0.5f}},
  };
  for (const auto& start : starts) {
    const auto set_start = [&] {
      device->reset_render_state();
      draw_set_alpha_mode(0.5);  // additive, so that alpha mode 0 shows the function it keeps
      draw_set_alpha_test(0.25);
      draw_set_alpha_mode(start.alpha_mode);
      draw_set_alpha_test(start.alpha_test);
      const AlphaState set = alpha_state(*device);
      EXPECT_EQ(set, start.set) << "alpha mode " << start.alpha_mode;
      return set;
    };
    const std::string where = "alpha mode " + std::to_string(start.alpha_mode) + ", alpha test " +
                              std::to_string(start.alpha_test);
    AlphaState set = set_start();
    scr_grab_background();
    ASSERT_NE(device->auto_sprites[0], -1) << where;
    EXPECT_EQ(alpha_state(*device), set) << where << ": the background grab";

    set_start();
    spr_grab(5, 10, 10, 20, 20);
    AlphaState want = normal_untested;
    want.alpha_reference = alpha_state(*device).alpha_reference;
    EXPECT_EQ(alpha_state(*device), want) << where << ": the sprite grab";

    set = set_start();
    scr_fade_to_picture(Text(picture).s, 0);
    EXPECT_EQ(g_last_error, 0) << where;
    want = set;
    want.blend = false;
    want.destination = GL_ONE;  // the fade's last blended frame is additive
    want.global_alpha = want.colour_alpha = 1.0f;
    EXPECT_EQ(alpha_state(*device), want) << where << ": the fade";
  }
  scr_set_virtual_size(0, 0);
}

// The resampling draws through a screen and ends on the default viewport: the
// background grab and the fade put the program's own back; the sprite grab
// ends on the default one.
TEST_F(ScreenGrabTest, ScaledBackgroundGrabsAndFadesKeepTheProgramsViewport) {
  scr_set_virtual_size(100, 100);
  ASSERT_EQ(scr_virtual_screen().scale, 2.0f);
  const std::string picture = solid_picture("viewport.bmp", 100, 100, {0, 200, 0, 255});
  const auto viewport = [] {
    int32_t r[4];
    scr_get_viewport(r[0], r[1], r[2], r[3]);
    return std::vector<int32_t>(r, r + 4);
  };
  const std::vector<int32_t> own{10, 20, 30, 40};
  scr_set_viewport(10, 20, 30, 40);
  ASSERT_EQ(viewport(), own);
  scr_grab_background();
  ASSERT_NE(device->auto_sprites[0], -1);
  EXPECT_EQ(viewport(), own) << "the background grab";
  scr_fade_to_picture(Text(picture).s, 0);
  EXPECT_EQ(viewport(), own) << "the fade";
  spr_grab(5, 10, 10, 20, 20);
  EXPECT_EQ(viewport(), (std::vector<int32_t>{0, 0, 100, 100})) << "the sprite grab";
  scr_set_virtual_size(0, 0);
}

namespace {

// What the fade showed: each frame's colour at one point and when it was shown.
struct FadeFrame {
  Rgba colour;
  double shown, left;  // clock at the show's start and end
};
std::vector<FadeFrame>* g_fade_frames = nullptr;

// Reads the frame, then shows it as the shell would (swap, frame start);
// the pause spreads the frames over the fade's time.
void read_and_show() {
  FadeFrame f;
  f.shown = clock_elapsed_ms();
  glFinish();
  uint8_t p[4];
  glReadPixels(100, 100, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  f.colour = {p[0], p[1], p[2], p[3]};
  g_device->show_frame(nullptr);
  thread_sleep(20);
  f.left = clock_elapsed_ms();
  g_fade_frames->push_back(f);
}

}  // namespace

// The old screen in red 200 and the picture in blue 200: a frame of weight a
// shows red 200 a and blue 200 (1 - a). The first frame has a = 0.9; every
// later one the share of the time still to go when the frame before it had
// been shown, so a falls to 0; a last frame shows the picture alone, which is
// the background afterwards.
TEST_F(ScreenGrabTest, CrossFadeBlendsByTheTimeLeft) {
  std::vector<FadeFrame> frames;
  g_fade_frames = &frames;
  dev_set_screen_shower(read_and_show);
  const std::string picture = solid_picture("fade.bmp", 320, 240, {0, 0, 200, 255});
  for (const int32_t duration : {150, 0}) {
    frames.clear();
    draw_set_clear_colour(0x0000C8);
    const double called = clock_elapsed_ms();
    scr_fade_to_picture(Text(picture).s, duration);
    EXPECT_EQ(g_last_error, 0);
    ASSERT_GE(frames.size(), 2u) << "fade of " << duration << " ms";
    if (duration == 0) {
      EXPECT_EQ(frames.size(), 2u) << "one fade frame and the last";
    }
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
      const Rgba& c = frames[i].colour;
      const std::string where = "fade of " + std::to_string(duration) + " ms, frame " + std::to_string(i);
      EXPECT_NEAR(c.r + c.b, 200, 2) << where << ": " << c;
      EXPECT_EQ(c.g, 0) << where;
      const double a = c.r / 200.0;
      if (i == 0) {
        EXPECT_NEAR(a, 0.9, 0.01) << where;
        continue;
      }
      const double high = (frames[0].shown + duration - frames[i - 1].left) / duration;
      const double low = (called + duration - frames[i].shown) / duration;
      // A weight below half of 1/200 shows as none in 8 bits.
      if (high > 0.02) {
        EXPECT_GT(a, 0.0) << where;
      }
      EXPECT_LE(a, high + 0.015) << where;
      EXPECT_GE(a, low - 0.015) << where;
    }
    EXPECT_EQ(frames.back().colour, rgba_of(0xC80000)) << "the picture alone";
    EXPECT_GE(frames.back().shown, called + duration);
    EXPECT_NE(device->auto_sprites[0], -1);
    EXPECT_EQ(device->auto_sprites[1], -1);
    EXPECT_EQ(device->auto_sprites[2], -1);
    const TextureSlot* slots = device->texture_slots.get();
    EXPECT_EQ(slots[SCRATCH_SPRITE_SLOT].width + slots[SCRATCH_SPRITE_SLOT - 1].width, 0)
        << "the fade's two pictures are freed";
    draw_rect(0, 0, 320, 240, 0xFFFFFF);
    device->clear_screen();
    glFinish();
    EXPECT_EQ(pixel(100, 100), rgba_of(0xC80000)) << "the background";
  }

  // Missing or undecodable: error 3, no frames, no pictures left, black frames.
  const std::string text = image_test::write_file("not_a_fade.bmp", {'n', 'o'});
  for (const std::string& name : {image_test::temp_folder() + "/missing.bmp", text}) {
    frames.clear();
    scr_fade_to_picture(Text(name).s, 100);
    EXPECT_EQ(g_last_error, ERR_NO_SUCH_FILE) << name;
    EXPECT_TRUE(frames.empty()) << name;
    EXPECT_EQ(device->auto_sprites[0], -1) << name;
    EXPECT_EQ(device->find_free_sprite(), SCRATCH_SPRITE_SLOT) << name;
    device->clear_screen();
    glFinish();
    EXPECT_EQ(pixel(100, 100), rgba_of(0)) << name;
  }
  dev_set_screen_shower(nullptr);
  g_fade_frames = nullptr;
}

namespace {
int g_shadow_pass_closes = 0;
}  // namespace

TEST_F(ScreenGrabTest, GrabCommandsCloseTheShadowPassFirst) {
  dev_set_shadow_pass_closer([] { ++g_shadow_pass_closes; });
  const std::string name = image_test::temp_folder() + "/closed.png";
  const struct {
    const char* command;
    void (*run)(const std::string& name);
  } cases[] = {{"spr_grab", [](const std::string&) { spr_grab(3, 0, 0, 8, 8); }},
               {"scr_grab_background", [](const std::string&) { scr_grab_background(); }},
               {"scr_save_file", [](const std::string& n) { scr_save_file(Text(n).s); }}};
  for (const auto& c : cases) {
    g_shadow_pass_closes = 0;
    c.run(name);
    EXPECT_EQ(g_shadow_pass_closes, 1) << c.command;
  }
  dev_set_shadow_pass_closer(nullptr);
}
