// The viewer's window tests: the 1280 x 768 window of the viewer with the 3D
// engine on it and a scratch folder as the current folder; the built-in font
// in the viewer's seven font slots; a sphere of radius 10 loaded as the
// viewer's default object by its own loader, the floor built as object 0 but
// left out of the views (floor_object names an empty slot), a two-colour
// texture whose right half is half transparent, and a normal map; the frame's
// scene drawn as viewer_main draws it, and the window read back.
#pragma once

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine3d/engine.h"
#include "engine3d/object_fixtures.h"
#include "gfx2d/device_fixture.h"
#include "gfx2d/pixel_buffer.h"
#include "owned_text.h"
#include "viewer_fixture.h"

// RGB of a window pixel as a word 0xBBGGRR, the viewer's colour words.
using Image = std::vector<int32_t>;

class ViewerWindowTest : public DeviceTest {
 protected:
  static constexpr int32_t BACKGROUND = 0x202020;
  static constexpr int32_t TEXTURE_LEFT = 0x3060C0, TEXTURE_RIGHT = 0xC06030;

  ScratchWorkFolder folder;
  ViewerGlobals& v = g_viewer;

  void SetUp() override {
    open(1280, 768);
    g_prisms3d = new Prisms3D(device);
    fresh_viewer_globals();
    for (int32_t font = 0; font < 7; ++font) device->build_default_font(font);
    font_select(0, 1);
    str_assign_cstr(v.object_data.object_name, "Sphere.mox");
    std::filesystem::create_directories("system/object");
    // The builder echoes every vertex; kept off the test's output.
    ::testing::internal::CaptureStdout();
    viewer_build_sphere(1, Text("system/object/Sphere.mox").s, 10, 24, 2, 0xFFFFFF);
    viewer_build_floor(0x808080, 128, 2);
    ::testing::internal::GetCapturedStdout();
    viewer_load_object();
    ASSERT_EQ(v.object_size, 10) << "the loader's size of the sphere";
    picture(1, TEXTURE_LEFT, TEXTURE_RIGHT, 128, false);
    picture(2, 0x80FF80, 0xFF8080, 255, true);
    v.floor_object = 2;  // empty: the views without the floor
    v.screen_height = 768;
    v.show_axes = 0;  // the plain view
  }
  void TearDown() override {
    e3d_cmd_end_3d();
    delete g_prisms3d;
    g_prisms3d = nullptr;
    fresh_viewer_globals();
    DeviceTest::TearDown();
  }

  // A 16 x 16 sprite, its left and right halves in two colours; the right
  // half with that alpha.
  void picture(int32_t slot, int32_t left, int32_t right, int right_alpha, bool normal_map) {
    PixelBuffer image;
    ASSERT_TRUE(img_buffer_size(image, 16, 16));
    for (int i = 0; i < 16 * 16; ++i) {
      const bool is_left = i % 16 < 8;
      const int32_t c = is_left ? left : right;
      uint8_t* p = image.pixels + 4 * i;
      p[0] = c & 0xFF;
      p[1] = (c >> 8) & 0xFF;
      p[2] = (c >> 16) & 0xFF;
      p[3] = static_cast<uint8_t>(is_left ? 255 : right_alpha);
    }
    ASSERT_TRUE(device->set_sprite_from_image(slot, image, -1, normal_map));
    img_buffer_reset(image);
  }

  // The frame's scene as viewer_main draws it, over the background colour.
  static void draw_scene_frame() {
    glClearColor(0x20 / 255.0f, 0x20 / 255.0f, 0x20 / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    e3d_cmd_begin_3d(0.1, 10000000, 90);
    viewer_draw_scene();
    e3d_cmd_end_3d();
  }
  Image scene() {
    draw_scene_frame();
    return window();
  }
  Image window() {
    glFinish();
    std::vector<uint8_t> rgba(1280 * 768 * 4);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, 1280, 768, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    Image out(1280 * 768);
    // Rows top-down.
    for (int y = 0; y < 768; ++y)
      for (int x = 0; x < 1280; ++x) {
        const uint8_t* p = &rgba[4 * ((767 - y) * 1280 + x)];
        out[y * 1280 + x] = p[0] | p[1] << 8 | p[2] << 16;
      }
    return out;
  }
  // -1 outside the window.
  static int32_t at(const Image& image, int x, int y) {
    return x >= 0 && x < 1280 && y >= 0 && y < 768 ? image[y * 1280 + x] : -1;
  }
  static int count(const Image& image, int32_t colour) {
    int n = 0;
    for (int32_t c : image) n += c == colour;
    return n;
  }
  static int differing(const Image& a, const Image& b) {
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
  }
  // The window pixel of a world point in the scene last drawn.
  static void screen_of(double x, double y, double z, int& sx, int& sy) {
    double fx = -1, fy = -1, depth = -1;
    e3d_cmd_world_to_screen(x, y, z, fx, fy, depth);
    sx = static_cast<int>(fx);
    sy = static_cast<int>(fy);
  }
};
