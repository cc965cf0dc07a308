// The fixture of the mesh drawing window tests: a cleared perspective scene,
// objects loaded from mox bytes or built as a cube, the pixel under a world
// point and two-colour sprites.
#pragma once

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <string>
#include <utility>

#include "engine_window_fixture.h"
#include "gfx2d/pixel_buffer.h"
#include "owned_text.h"

constexpr int32_t WHITE = 0xFFFFFF, RED = 0x0000FF, GREEN = 0x00FF00, BLUE = 0xFF0000;

inline int32_t word(const Rgba& p) { return p.r | p.g << 8 | p.b << 16; }

class MeshDrawingTest : public EngineDeviceTest {
 protected:
  void TearDown() override {
    e3d_cmd_end_3d();
    EngineDeviceTest::TearDown();
  }

  // A cleared frame and a perspective scene looking from (0, 0, 10) at the origin.
  void scene(double eye_z = 10) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    e3d_cmd_begin_3d(1, 100, 60);
    e3d_cmd_camera(0, 0, eye_z, 0, 0, 0);
  }
  // Loads mox bytes into an object through a file of the scratch folder.
  void load(int object, const Bytes& mox) {
    const std::string name = "object" + std::to_string(object) + ".mox";
    folder.write(name, mox);
    e3d_cmd_object_load(Text(name).s, object);
    ASSERT_TRUE(engine().object_slots.data[object].used);
  }
  // The window pixel under a world point.
  Rgba at(double x, double y, double z = 0) {
    glFinish();
    double sx = -1, sy = -1, depth = -1;
    e3d_cmd_world_to_screen(x, y, z, sx, sy, depth);
    return pixel(static_cast<int>(sx), static_cast<int>(sy));
  }
  // A slot of the device holding a 16 x 16 image, left and right half in two
  // colours 0xBBGGRR.
  void sprite(int32_t slot, uint32_t left, uint32_t right) {
    PixelBuffer image;
    ASSERT_TRUE(img_buffer_size(image, 16, 16));
    for (int i = 0; i < 16 * 16; ++i) {
      const uint32_t c = i % 16 < 8 ? left : right;
      uint8_t* p = image.pixels + 4 * i;
      p[0] = c & 0xFF;
      p[1] = (c >> 8) & 0xFF;
      p[2] = (c >> 16) & 0xFF;
      p[3] = 255;
    }
    ASSERT_TRUE(device->set_sprite_from_image(slot, image, -1, false));
    img_buffer_reset(image);
  }

  // A cube of half-side 1 at the origin, each face a strip of its own,
  // clockwise seen from outside (the builder's normals then point outwards).
  void cube(int object, int32_t colour = RED) {
    struct Face {
      float n[3], u[3], v[3];
    };
    const Face faces[] = {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
                          {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                          {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
    e3d_cmd_build_start(object);
    for (const Face& f : faces) {
      e3d_cmd_build_strip();
      // Upper left, lower left, upper right, lower right.
      for (auto [a, b] : {std::pair{-1, 1}, {-1, -1}, {1, 1}, {1, -1}}) {
        double p[3];
        for (int k = 0; k < 3; ++k) p[k] = f.n[k] + a * f.v[k] + b * f.u[k];
        e3d_cmd_build_vertex(p[0], p[1], p[2], 0, 0, colour);
      }
    }
    e3d_cmd_build_end();
  }
};
