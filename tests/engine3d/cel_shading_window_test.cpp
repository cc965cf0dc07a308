// Cel shading on a real window (Mesa under X): the cel-shading texture read
// back with glGetTexImage for ramps and palettes of several sizes, the ramp
// command and what setting the ramp drops, the bands a cel-shaded mesh shows and
// the black outline in the culling modes that draw it, and the lighting it
// leaves to the meshes drawn after it.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <vector>

#include "core/rt_array.h"
#include "gfx2d/render_state.h"
#include "mesh_drawing_fixture.h"
#include "texture_readback.h"

namespace {

class CelShadingTest : public MeshDrawingTest {
 protected:
  void TearDown() override {
    vec_free(g_toon_ramp);
    MeshDrawingTest::TearDown();
  }
  // A mesh with the given palette and its cel-shading texture built anew.
  Texture build(MeshObjectX& mesh, std::vector<uint32_t> palette) {
    mesh.release(true);
    for (uint32_t entry : palette) mesh_push(mesh.palette, entry);
    mesh.build_toon_texture(false);
    return read_texture(mesh.toon_texture);
  }
  void ramp(std::vector<uint8_t> bytes) { engine().set_toon_ramp(bytes.data(), static_cast<int32_t>(bytes.size())); }
};

TEST_F(CelShadingTest, TheTextureHasARowPerPaletteEntryAndAColumnPerRampStep) {
  MeshObjectX mesh;
  Texture t = build(mesh, {RED});
  ASSERT_EQ(t.width, 64);
  ASSERT_EQ(t.height, 1);
  EXPECT_EQ(g_toon_ramp.size, 16) << "the default ramp";
  struct Band {
    int first, last, value;
  };
  for (const Band& b : {Band{0, 3, 100}, {4, 27, 160}, {28, 31, 207}, {32, 63, 255}}) {
    for (int j = b.first; j <= b.last; ++j) {
      const uint8_t* p = t.at(0, j);
      EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{b.value, 0, 0, 255})) << "column " << j;
    }
  }

  t = build(mesh, {0x804020, MARKER_STRIP, 0x00FF00});
  ASSERT_EQ(t.height, 4);
  EXPECT_EQ(mesh.toon_row_step, 0.25f);
  EXPECT_EQ(t.at(0, 40)[0], 0x20);
  EXPECT_EQ(t.at(0, 40)[1], 0x40);
  EXPECT_EQ(t.at(0, 40)[2], 0x80);
  EXPECT_EQ(t.at(1, 0)[0], 100) << "a marker colour gives a grey row along the ramp";
  EXPECT_EQ(t.at(1, 0)[1], 100);
  EXPECT_EQ(t.at(1, 0)[2], 100);
  EXPECT_EQ(t.at(2, 10)[1], 160 * 255 / 255);
  EXPECT_EQ(std::vector<uint8_t>(t.at(3, 0), t.at(3, 64)), std::vector<uint8_t>(t.at(0, 0), t.at(0, 64)))
      << "the row beyond the palette repeats entry 0";

  t = build(mesh, {});
  ASSERT_EQ(t.height, 1);
  EXPECT_EQ(t.at(0, 0)[0], 100) << "without a palette: a grey ramp";
  EXPECT_EQ(t.at(0, 0)[2], 100);
  EXPECT_EQ(t.at(0, 63)[1], 255);

  // Columns: the smallest power of two of at least four per ramp byte, 64..512.
  for (auto [n, width] : {std::pair{17, 128}, {200, 512}, {1, 64}}) {
    std::vector<uint8_t> bytes(n);
    for (int i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
    ramp(bytes);
    t = build(mesh, {0xFFFFFF});
    EXPECT_EQ(t.width, width) << n << " ramp bytes";
    EXPECT_EQ(t.at(0, t.width - 1)[0], n - 1) << n << " ramp bytes: the last column takes the last byte";
    EXPECT_EQ(t.at(0, 8)[0], 8 * n / width) << n << " ramp bytes";
  }
  mesh.release(true);
}

TEST_F(CelShadingTest, SettingTheRampDropsEveryBuiltTexture) {
  load(1, quad_mox({{0, 0, 1}}, RED));
  load(2, quad_mox({{0, 0, 1}}, GREEN));
  MeshObjectX& first = engine().object_slots.data[1].meshes.data[0];
  MeshObjectX& second = engine().object_slots.data[2].meshes.data[0];
  first.build_toon_texture(false);
  const GLuint name = first.toon_texture;
  ASSERT_NE(name, 0u);
  ramp({});
  EXPECT_EQ(first.toon_texture, 0u);
  EXPECT_FALSE(glIsTexture(name)) << "deleted";
  EXPECT_EQ(second.toon_texture, 0u);
  ASSERT_EQ(g_toon_ramp.size, 1) << "an empty ramp is one full band";
  EXPECT_EQ(g_toon_ramp.data[0], 255);

  scene();
  e3d_cmd_light(-2, WHITE, 0, 0, 5, 0, 0, 0, 360);
  e3d_cmd_draw_object(1, 0);
  ASSERT_NE(first.toon_texture, 0u) << "the next cel-shaded draw builds it again";
  EXPECT_EQ(read_texture(first.toon_texture).at(1, 0)[0], 255) << "with the new ramp";

  RtArray values = {};
  arr_dim_double(values, 3, 0, 0, 0);
  arr_at1<double>(values, 0) = 0;
  arr_at1<double>(values, 1) = 0.5;
  arr_at1<double>(values, 2) = 1;
  e3d_cmd_set_toon_ramp(values);
  arr_release(values);
  ASSERT_EQ(g_toon_ramp.size, 3);
  EXPECT_EQ(std::vector<int>(g_toon_ramp.data, g_toon_ramp.data + 3), (std::vector<int>{0, 127, 255}));
  EXPECT_EQ(first.toon_texture, 0u);
}

TEST_F(CelShadingTest, AMeshShowsTheRampsBands) {
  // A light behind the quad: the cel intensity is highest in the middle and
  // falls below the ramp's first step towards the edges.
  load(1, quad_mox({{0, 0, 2.5f}}, RED, 20));
  scene();
  e3d_cmd_light(-2, WHITE, 0, 0, -5, 0, 0, 0, 360);
  e3d_cmd_draw_object(1, 0);
  struct Case {
    double x;
    int red;
  };
  for (const Case& c : {Case{0, 255}, {0.5, 255}, {1.5, 160}, {-1.5, 160}, {2.4, 100}}) {
    const Rgba p = at(c.x, 0);
    EXPECT_NEAR(p.r, c.red, 3) << "at x " << c.x << ": " << p;
    EXPECT_LT(p.g + p.b, 6) << "at x " << c.x << ": " << p;
  }
  const float* cel = engine().object_slots.data[1].meshes.data[0].work.data[0].binormal;
  EXPECT_EQ(cel[1], 0.75f) << "the centre of row 1 of 2";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(CelShadingTest, TheOutlineIsDrawnOnlyWithACullingMode) {
  cube(1);
  for (int mode : {-1, 0, 1}) {
    scene();
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    e3d_cmd_set_cull_face(mode);
    e3d_cmd_light(-2, WHITE, 0, 0, 20, 0, 0, 0, 360);
    // Scaled down, the outline is a few pixels wide: just beside the front
    // face's right edge.
    e3d_cmd_scale(0.45, 0.45, 0.45);
    e3d_cmd_draw_object(1, 0);
    const Rgba beside = at(0.5, 0, 0.45);
    if (mode == 0) EXPECT_EQ(word(beside), BLUE) << "no outline without culling: " << beside;
    else EXPECT_EQ(word(beside), 0) << "culling mode " << mode << ": the black outline " << beside;
    if (mode == 1) {
      EXPECT_GT(at(0, 0, 0.45).r, 90) << "the front face in its band";
    }
    EXPECT_EQ(engine().cull_mode, mode) << "the mode back after the outline";
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The outline pass draws unlit and puts the lighting back as it found it: a
// lit mesh drawn after a cel-shaded one looks as it does alone, also when the
// render-state cache had forgotten that lighting was on.
TEST_F(CelShadingTest, ALitMeshAfterACelShadedOneIsLitAsAlone) {
  load(1, quad_mox({{0, 0, 1}}, GREEN));
  load(2, quad_mox({{0, 0, 1}}));
  enum Before { ALONE, AFTER_CEL, AFTER_CEL_CACHE_FORGOTTEN };
  auto lit_quad = [&](Before before) {
    scene();
    e3d_cmd_set_cull_face(-1);
    // A red light on the white quad: unlit it would show white.
    e3d_cmd_light(0, RED, 3, 0, 3, 0, 0, 0, 120);
    if (before != ALONE) {
      e3d_cmd_light(-2, WHITE, 0, 0, 20, 0, 0, 0, 360);
      if (before == AFTER_CEL_CACHE_FORGOTTEN) dev_state_invalidate();
      e3d_cmd_move(-3, 0, 0);
      e3d_cmd_draw_object(1, 0);
      e3d_cmd_pop_matrix();
      e3d_cmd_light(-2, WHITE, 0, 0, 20, 0, 0, 0, 0);
    }
    e3d_cmd_move(3, 0, 0);
    e3d_cmd_draw_object(2, 0);
    const Rgba quad = at(3, 0);
    e3d_cmd_light(0, RED, 0, 0, 0, 0, 0, 0, 0);
    return quad;
  };
  const Rgba alone = lit_quad(ALONE);
  ASSERT_GT(alone.r, 100) << alone;
  ASSERT_LT(alone.g, 40) << "lit by the red light: " << alone;
  EXPECT_EQ(lit_quad(AFTER_CEL), alone) << "after a cel-shaded quad with its outline";
  EXPECT_EQ(lit_quad(AFTER_CEL_CACHE_FORGOTTEN), alone) << "the same with the cache undetermined";
  EXPECT_NE(engine().object_slots.data[1].meshes.data[0].toon_texture, 0u) << "the first quad was cel-shaded";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
