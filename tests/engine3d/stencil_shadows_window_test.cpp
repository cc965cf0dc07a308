// Stencil shadows on a real window (Mesa under X): a box between a point light
// and a wall darkens the wall inside its shadow and nowhere else, the stencil
// buffer is clear after the pass; the shared-edge table and silhouette edges;
// closing a closed pass changes nothing; the 2D commands that change the
// viewport close the pass.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <functional>
#include <vector>

#include "gfx2d/viewport.h"
#include "mesh_drawing_fixture.h"

namespace {

class StencilShadowTest : public MeshDrawingTest {
 protected:
  // The shadow light at (4, 0, 6), shadow colour black.
  void open_pass() { e3d_cmd_light(-3, 0, 4, 0, 6, 0, 0, 0, 360); }
  void close_pass() { e3d_cmd_light(-3, 0, 4, 0, 6, 0, 0, 0, 0); }
  std::vector<uint8_t> stencil() {
    std::vector<uint8_t> values(320 * 240, 0xFF);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 320, 240, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, values.data());
    return values;
  }
};

TEST_F(StencilShadowTest, ABoxDarkensTheWallBehindItFromTheLightOnly) {
  // A white wall at z = 0 and a box of half-side 0.5 at (1.5, 0, 2): seen
  // from the light its shadow falls on the wall around x = 0.25, seen from
  // the camera the box covers the wall from x = 1.25 to 2.7. The box's
  // faces are clockwise seen from outside, culled by mode 1.
  load(1, quad_mox({{0, 0, 4}}));
  cube(2);
  scene();
  e3d_cmd_draw_object(1, 0);
  e3d_cmd_set_cull_face(1);
  e3d_cmd_move(1.5, 0, 2);
  e3d_cmd_scale(0.5, 0.5, 0.5);
  e3d_cmd_draw_object(2, 0);
  open_pass();
  e3d_cmd_draw_object(2, 0);
  EXPECT_EQ(engine().object_slots.data[2].meshes.data[0].edges.size, 36);
  close_pass();
  e3d_cmd_pop_matrix();

  struct Case {
    double x, y;
    bool shadowed;
  };
  for (const Case& c : {Case{0.25, 0, true}, {-0.3, 0.3, true}, {0.8, -0.3, true}, {-1.5, 0, false},
                        {3.2, 0, false}, {0.25, 1.6, false}, {0.25, -1.6, false}}) {
    const Rgba p = at(c.x, c.y);
    if (c.shadowed) {
      EXPECT_NEAR(p.r, 128, 3) << "in the shadow at " << c.x << ", " << c.y << ": " << p;
    } else {
      EXPECT_EQ(word(p), WHITE) << "outside the shadow at " << c.x << ", " << c.y << ": " << p;
    }
  }
  const std::vector<uint8_t> values = stencil();
  EXPECT_EQ(std::count(values.begin(), values.end(), 0), 320 * 240) << "the stencil buffer is clear";
  GLboolean colour[4] = {};
  glGetBooleanv(GL_COLOR_WRITEMASK, colour);
  EXPECT_TRUE(colour[0] && colour[3]);
  EXPECT_EQ(engine().cull_mode, 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(StencilShadowTest, SilhouetteEdgesComeFromTheSharedEdgeTable) {
  // Two triangles sharing the edge (1, 0)-(0, 1); the second's corner (1, 0)
  // lies 0.000005 off the first's, still the same point.
  MeshObjectX mesh;
  mesh_resize_zeroed(mesh.frames, 1);
  GrowVector<Vertex3D>& list = mesh.frames.data[0].triangles;
  auto add = [&](float x, float y, float z) {
    Vertex3D v = {};
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = z;
    mesh_push(list, v);
  };
  add(0, 0, 0), add(1, 0, 0), add(0, 1, 0);
  add(0, 1, 0), add(1.000005f, 0, 0), add(1, 1, 0.2f);
  mesh.build_adjacency();
  ASSERT_EQ(mesh.edges.size, 6);
  std::vector<int32_t> neighbours;
  for (int32_t e = 0; e < 6; ++e) neighbours.push_back(mesh.edges.data[e].neighbour);
  EXPECT_EQ(neighbours, (std::vector<int32_t>{-1, 1, -1, 0, -1, -1}));

  // Counter-clockwise seen from +z, both face -z: lit from below, where their
  // open outline is the silhouette, and unlit from above.
  struct Case {
    float light[3];
    std::vector<int> lit, silhouette;
  };
  const Case cases[] = {
      {{0.3f, 0.3f, -5}, {1, 1}, {1, 0, 1, 0, 1, 1}},
      {{0.3f, 0.3f, 5}, {0, 0}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    mesh.prepare_shadow(list.data, list.size, c.light);
    std::vector<int> lit(mesh.lit.data, mesh.lit.data + mesh.lit.size), silhouette;
    for (int32_t e = 0; e < 6; ++e) silhouette.push_back(mesh.edges.data[e].silhouette);
    EXPECT_EQ(lit, c.lit) << "light z " << c.light[2];
    EXPECT_EQ(silhouette, c.silhouette) << "light z " << c.light[2];
  }

  MeshObjectX far;
  mesh_resize_zeroed(far.frames, 1);
  for (int i = 0; i < 3; ++i) mesh_push(far.frames.data[0].triangles, list.data[i]);
  mesh_push(far.frames.data[0].triangles, list.data[0]);
  mesh_push(far.frames.data[0].triangles, list.data[2]);
  Vertex3D v = {};
  v.position[0] = -1.00002f;
  mesh_push(far.frames.data[0].triangles, v);
  far.build_adjacency();
  EXPECT_EQ(far.edges.data[2].neighbour, 1) << "the shared edge (0, 1)-(0, 0)";
  EXPECT_EQ(far.edges.data[5].neighbour, -1) << "0.00002 away is another point";
  mesh.release(true);
  far.release(true);
}

TEST_F(StencilShadowTest, ClosingAClosedPassChangesNothing) {
  scene();
  open_pass();
  ASSERT_TRUE(engine().shadow_pass) << "the shadow light opens the pass";
  EXPECT_EQ(engine().shading_light_kind, 3);
  close_pass();
  EXPECT_FALSE(engine().shadow_pass) << "switched off, it closes it";
  // State that closing would set: depth and colour writes on, smooth shading,
  // a clear stencil buffer.
  glDepthMask(0);
  glColorMask(0, 1, 1, 1);
  glShadeModel(GL_FLAT);
  glClearStencil(7);
  glClear(GL_STENCIL_BUFFER_BIT);
  glClearStencil(0);
  engine().set_shadow_pass(false);
  e3d_cmd_clear_depth();
  GLboolean depth = 1, colour[4] = {};
  GLint shading = 0;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depth);
  glGetBooleanv(GL_COLOR_WRITEMASK, colour);
  glGetIntegerv(GL_SHADE_MODEL, &shading);
  EXPECT_EQ(depth, GL_FALSE);
  EXPECT_EQ(colour[0], GL_FALSE);
  EXPECT_EQ(shading, GL_FLAT);
  const std::vector<uint8_t> values = stencil();
  EXPECT_EQ(std::count(values.begin(), values.end(), 7), 320 * 240) << "the stencil buffer kept";
  glDepthMask(1);
  glColorMask(1, 1, 1, 1);
}

TEST_F(StencilShadowTest, The2DViewportCommandsCloseThePass) {
  const std::pair<const char*, std::function<void()>> commands[] = {
      {"viewport", [] { scr_set_viewport(0, 0, 100, 100); }},
      {"orientation", [] { scr_set_orientation(0); }},
      {"virtual size", [] { scr_set_virtual_size(160, 120); }},
  };
  for (const auto& [name, command] : commands) {
    scene();
    open_pass();
    command();
    EXPECT_FALSE(engine().shadow_pass) << name;
    GLboolean colour[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, colour);
    EXPECT_TRUE(colour[0]) << name << ": colour writes back on";
    close_pass();
  }
  scr_set_virtual_size(0, 0);
}

}  // namespace
