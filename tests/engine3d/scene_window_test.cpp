// The 3D scene on a real window (Mesa under X), with quads the tests draw
// themselves under the engine's state: the scene start's viewport, projection
// and default state in every orientation and with a virtual screen, objects
// landing where the camera and the transforms put them, points from world to
// screen and back, each light kind, fog, each culling mode and the depth test,
// the shader's two samplers pointed at texture units 0 and 1, the scene
// end's 2D state again, and a scene drawn into an off-screen screen.
#define GL_GLEXT_PROTOTYPES
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "gfx2d/draw_target_fixture.h"
#include "gfx2d/pixel_buffer.h"
#include "gfx2d/primitives.h"
#include "gfx2d/render_state.h"
#include "gfx2d/screens.h"
#include "matrix_fixtures.h"
#include "mem_block.h"

namespace {

// A quad from (x0, y0) to (x1, y1) at height z in a grid of cells x cells
// (lighting is worked out at the corners), facing +z: counter-clockwise as seen
// from +z unless clockwise is asked.
void quad(float x0, float y0, float x1, float y1, float z, bool clockwise = false, int cells = 1) {
  glNormal3f(0, 0, 1);
  glBegin(GL_QUADS);
  for (int i = 0; i < cells; ++i) {
    for (int j = 0; j < cells; ++j) {
      const float ax = x0 + (x1 - x0) * i / cells, bx = x0 + (x1 - x0) * (i + 1) / cells;
      const float ay = y0 + (y1 - y0) * j / cells, by = y0 + (y1 - y0) * (j + 1) / cells;
      glVertex3f(ax, ay, z);
      if (clockwise) {
        glVertex3f(ax, by, z);
        glVertex3f(bx, by, z);
        glVertex3f(bx, ay, z);
      } else {
        glVertex3f(bx, ay, z);
        glVertex3f(bx, by, z);
        glVertex3f(ax, by, z);
      }
    }
  }
  glEnd();
}

// The colour word 0xBBGGRR of a pixel.
int32_t word(const Rgba& p) { return p.r | p.g << 8 | p.b << 16; }

constexpr int32_t GREEN = 0x00FF00;

// The engine on the fixture's device: made after it, deleted before it.
template <class Device>
class WithEngine : public Device {
 protected:
  void SetUp() override {
    Device::SetUp();
    g_prisms3d = new Prisms3D(this->device);
  }
  void TearDown() override {
    delete g_prisms3d;
    g_prisms3d = nullptr;
    Device::TearDown();
  }
  Prisms3D& engine() { return *g_prisms3d; }

  // The window pixel under a point of the viewport rectangle's frame.
  Rgba frame_pixel(double sx, double sy) {
    glFinish();
    int wx, wy;
    this->device->user_to_window(static_cast<int>(std::floor(sx)), static_cast<int>(std::floor(sy)), wx, wy);
    return this->pixel(wx, wy);
  }
  // The window pixel under a world point.
  Rgba world_pixel(double x, double y, double z) {
    double sx = -1, sy = -1, depth = -1;
    e3d_cmd_world_to_screen(x, y, z, sx, sy, depth);
    return frame_pixel(sx, sy);
  }
};

using SceneTest = WithEngine<DrawTargetTest>;

TEST_P(SceneTest, TheStartSetsViewportProjectionAndStateTheEndThe2DState) {
  GLint viewport_2d[4];
  glGetIntegerv(GL_VIEWPORT, viewport_2d);
  const int32_t* rect = device->viewport_rect();
  const float aspect = static_cast<float>(rect[2]) / static_cast<float>(rect[3]);

  struct Begin {
    float near_z, far_z, fov;
    float m0, m5, m10, m14;  // the engine's projection matrix
    float cone_tan;
  } begins[] = {
      // T = near x tan 20 degrees
      {1, 100, 40, 1 / (aspect * e3d_poly_tan(0.34906585f)), 1 / e3d_poly_tan(0.34906585f), -101.0f / 99,
       -200.0f / 99, 1},
      // 95 degrees is beyond 89: the cone stops at tan 89
      {0.1f, 10000000, 90, 1 / aspect, 1, -1, -0.2f, std::tan(1.553343f)},
      // orthographic: D = 100 x near x tan 30 degrees
      {1, 100, -60, 1 / (aspect * 57.735027f), 1 / 57.735027f, -2.0f / 99, -101.0f / 99, std::tan(1.553343f)},
  };
  for (const Begin& b : begins) {
    const std::string what = "begin (" + std::to_string(b.near_z) + ", " + std::to_string(b.fov) + ")";
    e3d_cmd_begin_3d(b.near_z, b.far_z, b.fov);
    const float* p = engine().projection_matrix;
    EXPECT_NEAR(p[0], b.m0, 1e-5 * std::fabs(b.m0)) << what;
    EXPECT_NEAR(p[5], b.m5, 1e-5 * std::fabs(b.m5)) << what;
    EXPECT_NEAR(p[10], b.m10, 1e-5) << what;
    EXPECT_NEAR(p[14], b.m14, 1e-5 * std::fabs(b.m14)) << what;
    EXPECT_NEAR(engine().view_cone_tan, b.cone_tan, 1e-4 * b.cone_tan) << what;

    // The window rectangle of the 2D viewport, and the orientation's turn
    // before the engine's projection.
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(viewport[i], viewport_2d[i]) << what << ", viewport element " << i;
    float turn[16], expected[16], gl_projection[16];
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    device->load_orientation_matrix();
    glGetFloatv(GL_PROJECTION_MATRIX, turn);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    mat4_multiply(turn, p, expected);
    glGetFloatv(GL_PROJECTION_MATRIX, gl_projection);
    EXPECT_TRUE(matrices_near(mat4_of(gl_projection), mat4_of(expected))) << what;
  }

  // The default 3D state, and the cache in step with OpenGL.
  const struct {
    int entry;
    bool on;
  } states[] = {{RS_DEPTH_TEST, true}, {RS_CULL_FACE, false}, {RS_LIGHTING, false}, {RS_FOG, false},
                {RS_DITHER, true},     {RS_STENCIL_TEST, false}, {RS_NORMALIZE, false}, {RS_LINE_SMOOTH, false}};
  for (const auto& s : states) {
    EXPECT_EQ(glIsEnabled(dev_state_capability(s.entry)), s.on) << "entry " << s.entry;
    EXPECT_EQ(g_render_state.entries[s.entry], s.on ? 1 : 0) << "entry " << s.entry;
  }
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_EQ(get(GL_MATRIX_MODE), GL_MODELVIEW);
  EXPECT_EQ(get(GL_SHADE_MODEL), GL_SMOOTH);
  EXPECT_EQ(get(GL_DEPTH_FUNC), GL_LESS);
  EXPECT_EQ(engine().cull_mode, 0);
  EXPECT_EQ(engine().transform_index, 0);

  e3d_cmd_end_3d();
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_EQ(get(GL_SHADE_MODEL), GL_FLAT);
  // The render-state reset's whole target: with a virtual screen that is the
  // virtual size, unscaled, until the frame reset sets the default viewport.
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  if (!GetParam().virtual_screen) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(viewport[i], viewport_2d[i]) << "after the end, element " << i;
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_P(SceneTest, ObjectsLandWhereTheCameraAndTransformsPutThem) {
  e3d_cmd_begin_3d(1, 100, 60);
  e3d_cmd_camera(0, 0, 10, 0, 0, 0);
  // A bar 1 wide and 0.2 high, turned upright and moved to (2, 1, 0).
  e3d_cmd_move(2, 1, 0);
  e3d_cmd_rotate_axis(90, 0, 0, 1);
  glPushMatrix();
  engine().apply_transform();
  dev_set_colour(0, 1, 0, 1);
  quad(-0.5f, -0.1f, 0.5f, 0.1f, 0);
  glPopMatrix();
  // A unit square at (-2, -1, 0), to be as wide as high in the window.
  quad(-2.5f, -1.5f, -1.5f, -0.5f, 0);

  EXPECT_EQ(word(world_pixel(2, 1, 0)), GREEN) << "the bar's centre";
  EXPECT_EQ(word(world_pixel(2, 1.4, 0)), GREEN) << "upright: its top end";
  EXPECT_EQ(word(world_pixel(2.4, 1, 0)), BACKGROUND) << "upright: nothing beside it";
  EXPECT_EQ(word(world_pixel(0, 0, 0)), BACKGROUND) << "nothing at the origin";
  const int32_t* rect = device->viewport_rect();
  EXPECT_EQ(word(frame_pixel(rect[0] + rect[2] / 2.0, rect[1] + rect[3] / 2.0)), BACKGROUND);
  double cx = 0, cy = 0, cd = 0;
  e3d_cmd_world_to_screen(-2, -1, 0, cx, cy, cd);
  int wx, wy;
  device->user_to_window(static_cast<int>(cx), static_cast<int>(cy), wx, wy);
  int across = 0, down = 0;
  while (word(pixel(wx + across, wy)) == GREEN) ++across;
  for (int x = wx - 1; word(pixel(x, wy)) == GREEN; --x) ++across;
  while (word(pixel(wx, wy + down)) == GREEN) ++down;
  for (int y = wy - 1; word(pixel(wx, y)) == GREEN; --y) ++down;
  EXPECT_GT(across, 10);
  EXPECT_NEAR(across, down, 1) << "the square's width and height in the window";

  // To the screen and back; the screen point's depths 0 and 1 are where the
  // ray through it meets the near and the far plane.
  double sx = 0, sy = 0, depth = 0;
  e3d_cmd_world_to_screen(2, 1, 0, sx, sy, depth);
  EXPECT_GT(depth, 0);
  EXPECT_LT(depth, 1);
  struct Back {
    double depth;
    double x, y, z;
  } backs[] = {{depth, 2, 1, 0}, {0, 0.2, 0.1, 9}, {1, 20, 10, -90}};
  for (const Back& b : backs) {
    double x = -1, y = -1, z = -1;
    e3d_cmd_screen_to_world(sx, sy, b.depth, x, y, z);
    EXPECT_NEAR(x, b.x, 2e-3 * (1 + std::fabs(b.x))) << "depth " << b.depth;
    EXPECT_NEAR(y, b.y, 2e-3 * (1 + std::fabs(b.y))) << "depth " << b.depth;
    EXPECT_NEAR(z, b.z, 2e-3 * (1 + std::fabs(b.z))) << "depth " << b.depth;
  }
  e3d_cmd_end_3d();
}

INSTANTIATE_TEST_SUITE_P(Targets, SceneTest, ::testing::ValuesIn(TARGETS), target_name);

using SceneOnScreenTest = WithEngine<DeviceTest>;

// The scene's viewport is the screen's and its projection the frustum alone,
// whatever the orientation; a square in front of the camera lands in the
// middle of the screen's image.
TEST_F(SceneOnScreenTest, AScreenHoldsTheSceneUnturned) {
  scr_set_orientation(1);
  ASSERT_EQ(scr_create(2, 20, 100, 60), 1);
  scr_use(2);
  e3d_cmd_begin_3d(1, 100, 60);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  const GLint want[4] = {0, 0, 100, 60};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(viewport[i], want[i]) << "viewport element " << i;
  float gl_projection[16];
  glGetFloatv(GL_PROJECTION_MATRIX, gl_projection);
  EXPECT_TRUE(matrices_near(mat4_of(gl_projection), mat4_of(engine().projection_matrix)));
  e3d_cmd_camera(0, 0, 10, 0, 0, 0);
  dev_set_colour(0, 1, 0, 1);
  quad(-0.5f, -0.5f, 0.5f, 0.5f, 0);
  EXPECT_EQ(draw_read_pixel(50, 30), GREEN);
  EXPECT_EQ(draw_read_pixel(2, 2), 0);
  e3d_cmd_end_3d();
  scr_use(-1);
  PixelBuffer image;
  ASSERT_TRUE(device->read_sprite_pixels(20, image));
  const uint8_t* middle = image.pixels + (30 * 100 + 50) * 4;
  EXPECT_EQ(middle[0] | middle[1] << 8 | middle[2] << 16, GREEN);
  img_buffer_reset(image);
  scr_set_orientation(0);
}

// Lights, fog, culling and depth in the plain window, the camera at z = 10
// looking at the origin.
class SceneStateTest : public WithEngine<DeviceTest> {
 protected:
  void SetUp() override {
    WithEngine::SetUp();
    draw_set_clear_colour(0);
    e3d_cmd_begin_3d(1, 21, 60);
    e3d_cmd_camera(0, 0, 10, 0, 0, 0);
  }
  void TearDown() override {
    e3d_cmd_end_3d();
    WithEngine::TearDown();
  }
  // The window pixel under a world point on the z = 0 plane.
  Rgba at(double x, double y) { return world_pixel(x, y, 0); }
  // A white quad over the middle of the view, made of small cells.
  void draw_grid() {
    draw_set_clear_colour(0);
    e3d_cmd_clear_depth();
    dev_set_colour(1, 1, 1, 1);
    quad(-4, -3, 4, 3, 0, false, 40);
  }
};

TEST_F(SceneStateTest, EachLightKindLightsTheQuad) {
  constexpr int32_t RED = 0x0000FF;
  // Lit by a red light: diffuse 0.8 of it plus the ambient 0.2 x 0.2 in all
  // three channels; unlit only that ambient.
  const int lit = 214, ambient = 10;
  struct Light {
    const char* what;
    float x, y, z, dx, dy, dz, cutoff;
    int centre, edge;  // red at the centre and at (3, 0)
  } lights[] = {
      {"directional toward -z", 0, 0, 0, 0, 0, -1, 180, lit, lit},
      {"directional toward +z: from behind", 0, 0, 0, 0, 0, 1, 180, ambient, ambient},
      {"point in front", 0, 0, 5, 0, 0, 0, 91, lit, 185},  // (3, 0): cos = 5 / sqrt 34
      {"point behind", 0, 0, -5, 0, 0, 0, 91, ambient, ambient},
      {"spot of 10 degrees on the centre", 0, 0, 5, 0, 0, -2, 10, lit, ambient},
      {"the default light, along the eye's z", 0, 0, 0, 0, 0, 0, 45, lit, lit},
  };
  for (const Light& l : lights) {
    e3d_cmd_light(0, RED, l.x, l.y, l.z, l.dx, l.dy, l.dz, l.cutoff);
    draw_grid();
    const Rgba centre = at(0, 0), edge = at(3, 0);
    EXPECT_NEAR(centre.r, l.centre, 4) << l.what << ": centre " << centre;
    EXPECT_NEAR(edge.r, l.edge, 4) << l.what << ": at (3, 0) " << edge;
    EXPECT_NEAR(centre.g, ambient, 3) << l.what << ": the light is red";
  }
  EXPECT_EQ(engine().light_mask, 1);
  e3d_cmd_light(8, RED, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(engine().light_mask, 0) << "light 8 is light 0";
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING)) << "the last light off switches lighting off";
  draw_grid();
  EXPECT_EQ(word(at(0, 0)), 0xFFFFFF) << "unlit again";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SceneStateTest, LightParametersAreWorldPositionsThroughTheView) {
  struct Case {
    const char* what;
    int32_t id;
    float x, y, z, dx, dy, dz, cutoff;
    float position[4];  // in eye coordinates: the camera sits at z = 10
    float spot_cutoff;
    float spot_direction[3];
  } cases[] = {
      {"light 9 is light 1, a point", 9, 0, 0, 5, 0, 0, 0, 120, {0, 0, -5, 1}, 180, {0, 0, -1}},
      {"directional along +x", 1, 5, 5, 5, 1, 0, 0, 180, {-1, 0, 0, 0}, 180, {0, 0, -1}},
      {"a spot down the y axis", 1, 0, 100, 0, 0, -1, 0, 30, {0, 100, -10, 1}, 30, {0, -1, 0}},
      {"the default light", 1, 0, 0, 0, 0, 0, 0, 360, {0, 0, 1, 0}, 180, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    e3d_cmd_light(c.id, 0xFFFFFF, c.x, c.y, c.z, c.dx, c.dy, c.dz, c.cutoff);
    const GLenum light = GL_LIGHT0 + (c.id & 7);
    float position[4], cutoff, direction[4];
    glGetLightfv(light, GL_POSITION, position);
    glGetLightfv(light, GL_SPOT_CUTOFF, &cutoff);
    glGetLightfv(light, GL_SPOT_DIRECTION, direction);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(position[i], c.position[i], 1e-5) << c.what << ", position " << i;
    EXPECT_EQ(cutoff, c.spot_cutoff) << c.what;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(direction[i], c.spot_direction[i], 1e-5) << c.what << ", direction " << i;
    EXPECT_TRUE(glIsEnabled(light)) << c.what;
    EXPECT_EQ(get(GL_MODELVIEW_STACK_DEPTH), 1) << c.what;
  }
  EXPECT_EQ(engine().light_mask, 2);
  EXPECT_FALSE(glIsEnabled(GL_LIGHT0));
  // From the camera toward the origin: along -z.
  e3d_cmd_light_default(2, 0xFFFFFF);
  float position[4];
  glGetLightfv(GL_LIGHT2, GL_POSITION, position);
  EXPECT_NEAR(position[2], 1, 1e-6);
  EXPECT_EQ(position[3], 0);
  EXPECT_EQ(engine().light_mask, 6);
}

TEST_F(SceneStateTest, FogBetweenTheNearAndTheFarPlane) {
  // A black quad 10 in front of the camera, in white fog.
  struct Fog {
    const char* what;
    double colour, mode, first, second;
    int grey;
  } fogs[] = {
      {"linear from near 1 to far 21: (21 - 10) / 20 of the quad", 0xFFFFFF, 0, 0, 0, 115},
      {"linear from 5 to 15", 0xFFFFFF, 0, 5, 15, 128},
      {"exponential, density 0.1: exp(-1) of the quad", 0xFFFFFF, 2, 0.1, 99, 161},
      {"off", -1, 0, 0, 0, 0},
  };
  for (const Fog& f : fogs) {
    e3d_cmd_fog(f.colour, f.mode, f.first, f.second);
    draw_set_clear_colour(0x0000FF);
    e3d_cmd_clear_depth();
    dev_set_colour(0, 0, 0, 1);
    quad(-1, -1, 1, 1, 0);
    const Rgba p = at(0, 0);
    EXPECT_NEAR(p.r, f.grey, 3) << f.what << ": " << p;
    EXPECT_NEAR(p.b, f.grey, 3) << f.what << ": " << p;
  }
  e3d_cmd_fog(0x808080, 0, 0, 0);
  float start, end;
  glGetFloatv(GL_FOG_START, &start);
  glGetFloatv(GL_FOG_END, &end);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(end, 21);
  EXPECT_EQ(g_render_state.entries[RS_FOG], 1);
}

TEST_F(SceneStateTest, CullingModesAndTheDepthTest) {
  // Left a counter-clockwise quad, right a clockwise one, as the camera sees them.
  struct Cull {
    int32_t command;
    int8_t stored;
    int32_t left, right;
  } culls[] = {{0, 0, GREEN, GREEN}, {5, 1, 0, GREEN}, {-5, -1, GREEN, 0}};
  for (const Cull& c : culls) {
    e3d_cmd_set_cull_face(c.command);
    EXPECT_EQ(engine().cull_mode, c.stored);
    EXPECT_EQ(g_cull_face_sign, c.stored);
    draw_set_clear_colour(0);
    e3d_cmd_clear_depth();
    dev_set_colour(0, 1, 0, 1);
    quad(-3, -1, -1, 1, 0);
    quad(1, -1, 3, 1, 0, true);
    EXPECT_EQ(word(at(-2, 0)), c.left) << "culling " << c.command << ", counter-clockwise";
    EXPECT_EQ(word(at(2, 0)), c.right) << "culling " << c.command << ", clockwise";
  }
  engine().set_cull_mode(2);
  EXPECT_EQ(engine().cull_mode, 2);
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE)) << "mode 2 is only stored";
  EXPECT_EQ(get(GL_FRONT_FACE), GL_CCW);
  e3d_cmd_set_cull_face(0);

  // A red quad in front, then a blue one behind it.
  struct Depth {
    const char* what;
    int32_t test;
    bool clear_between;
    int32_t seen;
  } depths[] = {{"depth test on", 1, false, 0x0000FF}, {"off", 0, false, 0xFF0000}, {"cleared", 1, true, 0xFF0000}};
  for (const Depth& d : depths) {
    e3d_cmd_depth_test(d.test);
    draw_set_clear_colour(0);
    e3d_cmd_clear_depth();
    dev_set_colour(1, 0, 0, 1);
    quad(-1, -1, 1, 1, 1);
    if (d.clear_between) e3d_cmd_clear_depth();
    dev_set_colour(0, 0, 1, 1);
    quad(-1, -1, 1, 1, -1);
    EXPECT_EQ(word(at(0, 0)), d.seen) << d.what;
  }
}

TEST_F(SceneStateTest, TheStartPointsTheShadersSamplersAtUnitsZeroAndOne) {
  if (!g_gl.CreateShaderObjectARB) GTEST_SKIP() << "no shader objects on this context";
  const char* vertex = "void main() { gl_Position = ftransform(); }\n";
  const char* fragment =
      "uniform sampler2D TextureID1;\nuniform sampler2D TextureID2;\n"
      "void main() { gl_FragColor = texture2D(TextureID1, vec2(0.0)) + texture2D(TextureID2, vec2(0.0)); }\n";
  MemBlock vertex_block({vertex, vertex + std::strlen(vertex)});
  MemBlock fragment_block({fragment, fragment + std::strlen(fragment)});
  ASSERT_TRUE(engine().shader_load(3, vertex_block.name.c_str(), fragment_block.name.c_str(), nullptr));
  engine().shader_use(3);
  engine().shader_uniform_int("TextureID1", 5, nullptr);
  engine().shader_uniform_int("TextureID2", 6, nullptr);
  e3d_cmd_begin_3d(1, 21, 60);
  const GLhandleARB program = engine().shader_slots[3].program;
  for (int unit : {0, 1}) {
    const std::string name = "TextureID" + std::to_string(unit + 1);
    GLint value = -1;
    glGetUniformivARB(program, glGetUniformLocationARB(program, name.c_str()), &value);
    EXPECT_EQ(value, unit) << name;
  }
  engine().shader_use(-1);
}

}  // namespace
