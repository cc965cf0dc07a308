// Sprite drawing on a real window: pixels read back where plain, stretched,
// zoomed, rotated and zoomed sprites, animation frames and billboards land,
// in every screen orientation, with and without a virtual screen; and the
// binding of texture slots on the two texture units.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "gfx2d/device.h"
#include "gfx2d/pixel_buffer.h"
#include "gfx2d/render_state.h"
#include "gfx2d/sprite_drawing.h"
#include "gfx2d/texture_slots.h"
#include "gfx2d/viewport.h"

namespace {

const Rgba CLEAR = {0x10, 0x20, 0x30, 0xFF};
const Rgba RED = {255, 0, 0, 255}, GREEN = {0, 255, 0, 255}, BLUE = {0, 0, 255, 255};
const Rgba YELLOW = {255, 255, 0, 255};
// The four 4 x 4 frames of the animation image, left to right, top to bottom.
const Rgba FRAME[4] = {{255, 128, 0, 255}, {0, 128, 255, 255}, {128, 0, 255, 255}, {128, 255, 0, 255}};

// An image of 2 x 2 blocks of block x block pixels in the given colours.
PixelBuffer blocks(int block, const Rgba (&colours)[4]) {
  PixelBuffer image;
  img_buffer_size(image, 2 * block, 2 * block);
  for (int y = 0; y < 2 * block; ++y)
    for (int x = 0; x < 2 * block; ++x) {
      const Rgba& c = colours[(y / block) * 2 + x / block];
      uint8_t* p = image.pixels + (y * 2 * block + x) * 4;
      p[0] = static_cast<uint8_t>(c.r);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.b);
      p[3] = static_cast<uint8_t>(c.a);
    }
  return image;
}

constexpr int32_t QUADRANTS = 1;  // 4 x 4: red, green / blue, yellow
constexpr int32_t STRIP = 2;      // 8 x 8: four frames of 4 x 4

struct Probe {
  int x, y;  // user pixel
  Rgba colour;
};

struct DrawCase {
  std::string what;
  std::function<void(OpenGLPrisms&)> draw;
  // Billboards scale with the modelview's scale k (the virtual screen's).
  std::function<std::vector<Probe>(int k)> probes;
};

std::vector<Probe> fixed(std::vector<Probe> p) { return p; }

// The quadrant sprite turned a quarter counter-clockwise, in the 4 x 4 block at (x, y).
std::vector<Probe> turned_left(int x, int y) {
  return {{x, y, GREEN}, {x + 3, y, YELLOW}, {x, y + 3, RED}, {x + 3, y + 3, BLUE}, {x - 1, y, CLEAR}, {x + 4, y + 3, CLEAR}};
}

// A billboard of the quadrant sprite at scale 4 standing on (x, y): 8 x 8 times
// k, its "up" along +y, which the 2D projection shows downwards.
std::vector<Probe> billboard(int x, int y, int k) {
  const int a = 4 * k, b = 8 * k;
  return {{x - a, y, BLUE},         {x + a - 1, y, YELLOW}, {x - a, y + b - 1, RED}, {x + a - 1, y + b - 1, GREEN},
          {x - a - 1, y + 2, CLEAR}, {x + a, y + 2, CLEAR},  {x, y - 1, CLEAR},       {x, y + b, CLEAR}};
}

std::vector<DrawCase> draw_cases() {
  return {
      {"plain", [](OpenGLPrisms&) { spr_draw(QUADRANTS, 4, 4); },
       [](int) {
         return fixed({{4, 4, RED}, {7, 4, GREEN}, {4, 7, BLUE}, {7, 7, YELLOW},
                       {3, 4, CLEAR}, {8, 4, CLEAR}, {4, 3, CLEAR}, {4, 8, CLEAR}});
       }},
      {"stretched", [](OpenGLPrisms&) { spr_draw_stretched(QUADRANTS, 20, 4, 8, 12); },
       [](int) {
         return fixed({{20, 4, RED}, {27, 4, GREEN}, {20, 15, BLUE}, {27, 15, YELLOW}, {23, 9, RED},
                       {24, 10, YELLOW}, {28, 9, CLEAR}, {20, 16, CLEAR}});
       }},
      {"zoomed twice, about its centre", [](OpenGLPrisms&) { spr_draw_zoomed(QUADRANTS, 40, 4, 2, 2); },
       [](int) {
         return fixed({{38, 2, RED}, {45, 2, GREEN}, {38, 9, BLUE}, {45, 9, YELLOW}, {37, 5, CLEAR}, {46, 9, CLEAR},
                       {38, 1, CLEAR}, {45, 10, CLEAR}});
       }},
      {"zoomed once", [](OpenGLPrisms&) { spr_draw_zoomed(QUADRANTS, 60, 4, 1, 1); },
       [](int) { return fixed({{60, 4, RED}, {63, 7, YELLOW}, {59, 4, CLEAR}, {64, 7, CLEAR}}); }},
      {"rotated 90", [](OpenGLPrisms&) { spr_draw_rotated(QUADRANTS, 4, 20, 90); },
       [](int) { return turned_left(4, 20); }},
      {"rotated 0, zoomed twice", [](OpenGLPrisms&) { spr_draw_rotozoom(QUADRANTS, 20, 20, 0, 2); },
       [](int) {
         return fixed({{18, 18, RED}, {25, 18, GREEN}, {18, 25, BLUE}, {25, 25, YELLOW}, {17, 18, CLEAR},
                       {26, 25, CLEAR}});
       }},
      {"animation frame 3", [](OpenGLPrisms&) { spr_draw_anim(STRIP, 3, 4, 40); },
       [](int) { return fixed({{4, 40, FRAME[3]}, {7, 43, FRAME[3]}, {8, 40, CLEAR}, {4, 44, CLEAR}}); }},
      {"animation frame 1 stretched", [](OpenGLPrisms&) { spr_draw_anim_stretched(STRIP, 1, 20, 40, 8, 8); },
       [](int) { return fixed({{20, 40, FRAME[1]}, {27, 47, FRAME[1]}, {28, 47, CLEAR}, {27, 48, CLEAR}}); }},
      {"animation frame 2 zoomed twice",
       [](OpenGLPrisms&) { spr_draw_anim_rotozoom(STRIP, 2, 40, 40, 0, 2); },
       [](int) { return fixed({{38, 38, FRAME[2]}, {45, 45, FRAME[2]}, {37, 42, CLEAR}, {46, 42, CLEAR}}); }},
      {"animation frame rotated 90",
       [](OpenGLPrisms& d) {
         d.set_anim_frame_size(QUADRANTS, 4, 4);
         spr_draw_anim_rotozoom(QUADRANTS, 0, 60, 40, 90, 1);
       },
       [](int) { return turned_left(60, 40); }},
      {"billboard", [](OpenGLPrisms& d) { d.draw_sprite_billboard(QUADRANTS, 84, 60, 0, 4); },
       [](int k) { return billboard(84, 60, k); }},
      {"billboard under a turned modelview",
       [](OpenGLPrisms& d) {
         glPushMatrix();
         glTranslatef(40, 64, 0);
         glRotatef(90, 0, 0, 1);
         d.draw_sprite_billboard(QUADRANTS, 0, 0, 0, 4);
         glPopMatrix();
       },
       [](int k) { return billboard(40, 64, k); }},
  };
}

}  // namespace

class SpriteDrawingTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    PixelBuffer quadrants = blocks(2, {RED, GREEN, BLUE, YELLOW});
    PixelBuffer strip = blocks(4, FRAME);
    ASSERT_TRUE(device->set_sprite_from_image(QUADRANTS, quadrants, -1, false));
    ASSERT_TRUE(device->set_sprite_from_image(STRIP, strip, -1, false));
    spr_set_anim_frame_size(STRIP, 4, 4);
    img_buffer_reset(quadrants);
    img_buffer_reset(strip);
    draw_set_smoothing(0);
  }
  void TearDown() override {
    scr_set_virtual_size(0, 0);
    scr_set_orientation(0);
    DeviceTest::TearDown();
  }
};

TEST_F(SpriteDrawingTest, SpritesLandWhereTheyAreDrawnInEveryOrientationAndOnAVirtualScreen) {
  const std::vector<DrawCase> cases = draw_cases();
  in_every_screen_setup([&](const std::string& config, int k, const UserPixel& user_pixel) {
    for (const DrawCase& c : cases) c.draw(*device);
    for (const DrawCase& c : cases)
      for (const Probe& p : c.probes(k))
        EXPECT_EQ(user_pixel(p.x, p.y), p.colour) << config << ", " << c.what << ": user pixel (" << p.x << ", "
                                                   << p.y << ")";
  });
}

// Smoothed and magnified, a sprite's edge pixels blend only with its own edge
// texels, also right after an animation frame bound the same texture
// repeating. The image fills its texture, so a repeat would reach the far edge.
TEST_F(SpriteDrawingTest, AStretchedSmoothSpriteClampsItsEdgesAfterARepeatingFrame) {
  constexpr int32_t FILLING = 5;
  PixelBuffer image = blocks(8, {RED, GREEN, BLUE, YELLOW});
  ASSERT_TRUE(device->set_sprite_from_image(FILLING, image, -1, false));
  img_buffer_reset(image);
  ASSERT_EQ(device->texture_slots[FILLING].padded_width, 16);
  draw_set_smoothing(1);
  spr_set_anim_frame_size(FILLING, 16, 16);
  spr_draw_anim(FILLING, 0, 200, 100);
  spr_draw_stretched(FILLING, 20, 20, 64, 64);
  glFinish();
  const Probe corners[] = {{20, 20, RED}, {83, 20, GREEN}, {20, 83, BLUE}, {83, 83, YELLOW}};
  for (const Probe& p : corners) EXPECT_EQ(pixel(p.x, p.y), p.colour) << "pixel (" << p.x << ", " << p.y << ")";
}

TEST_F(SpriteDrawingTest, NothingIsDrawnForFreeSlotsMissingFramesAndSlotsOutsideTheTable) {
  draw_set_clear_colour(0x302010);
  spr_draw(3, 10, 10);  // free: a quad of zero size
  spr_draw_anim(QUADRANTS, 0, 30, 10);  // no frame size
  spr_set_anim_frame_size(3, 4, 4);
  EXPECT_EQ(device->texture_slots[3].frame_width, 0) << "a free slot keeps its frame size";
  for (int32_t slot : {-1, TEXTURE_SLOT_COUNT, 1 << 30}) {
    spr_draw(slot, 50, 10);
    spr_draw_rotozoom(slot, 50, 10, 30, 2);
    spr_draw_anim_stretched(slot, 0, 50, 10, 8, 8);
    spr_set_anim_frame_size(slot, 4, 4);
    device->draw_sprite_billboard(slot, 50, 10, 0, 1);
    int32_t w = 1, h = 1;
    spr_get_size(slot, w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
  }
  glFinish();
  for (int x : {10, 12, 30, 32, 50, 52}) EXPECT_EQ(pixel(x, 11), CLEAR) << "x " << x;
  double w = 0, h = 0;
  spr_get_size_f(STRIP + 0.9, w, h);
  EXPECT_EQ(w, 8.0);
  EXPECT_EQ(h, 8.0);
}

TEST_F(SpriteDrawingTest, BindingPutsTheSecondSlotOnUnitZero) {
  auto binding = [](GLenum unit) {
    g_gl.ActiveTextureARB(unit);
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    const bool on = glIsEnabled(GL_TEXTURE_2D);
    g_gl.ActiveTextureARB(GL_TEXTURE0_ARB);
    return on ? name : -1;
  };
  const TextureSlot& a = device->texture_slots[QUADRANTS];
  const TextureSlot& b = device->texture_slots[STRIP];
  device->bind_sprite(QUADRANTS, STRIP, 0);
  EXPECT_EQ(binding(GL_TEXTURE0_ARB), b.name);
  EXPECT_EQ(binding(GL_TEXTURE1_ARB), a.name);
  device->bind_sprite(QUADRANTS, -1, 1);
  EXPECT_EQ(binding(GL_TEXTURE0_ARB), a.twin_name) << "the twin flag binds the twin";
  EXPECT_EQ(binding(GL_TEXTURE1_ARB), -1) << "unit 1 is off";
  EXPECT_EQ(device->bound_slot, QUADRANTS);
  EXPECT_EQ(device->bound_slot_unit1, -1);
  EXPECT_TRUE(device->bound_twin);
  const GLuint names[2] = {static_cast<GLuint>(b.name), static_cast<GLuint>(a.name)};
  device->bind_sprite(0, 1, 0, names);
  EXPECT_EQ(binding(GL_TEXTURE0_ARB), a.name) << "slot numbers index the given names";
  EXPECT_EQ(binding(GL_TEXTURE1_ARB), b.name);
  device->bind_sprite(-1, STRIP, 0);
  EXPECT_EQ(binding(GL_TEXTURE0_ARB), -1);
  EXPECT_EQ(binding(GL_TEXTURE1_ARB), -1);
  // Unit 1 switched on other than through the device: the device is told so,
  // and binding one slot switches it off again. Binding -1 always does.
  auto switch_on_unit1 = [] {
    g_gl.ActiveTextureARB(GL_TEXTURE1_ARB);
    glEnable(GL_TEXTURE_2D);
    g_gl.ActiveTextureARB(GL_TEXTURE0_ARB);
  };
  switch_on_unit1();
  device->texture_unit1_off = false;
  device->bind_sprite(STRIP, -1, 0);
  EXPECT_EQ(binding(GL_TEXTURE1_ARB), -1);
  EXPECT_TRUE(device->texture_unit1_off);
  switch_on_unit1();
  device->bind_sprite(-1, -1, 0);
  EXPECT_EQ(binding(GL_TEXTURE1_ARB), -1);
  GLint wrap = 0;
  device->bind_sprite(STRIP, -1, 0);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
  EXPECT_EQ(wrap, GL_REPEAT);

  // Without multitexturing, switching texturing off turns colour material on.
  const auto active_texture = g_gl.ActiveTextureARB;
  g_gl.ActiveTextureARB = nullptr;
  dev_state_disable(RS_COLOR_MATERIAL);
  device->bind_sprite(-1, -1, 0);
  EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  g_gl.ActiveTextureARB = active_texture;
  device->reset_render_state();
}
