// The scene's numbers without a window: the tangent polynomial, frustum
// planes of a projection and a camera, the sphere test against them, points
// projected to the screen and back, and the shading light's record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "engine3d/transforms.h"
#include "matrix_fixtures.h"

namespace {

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_prisms3d = new Prisms3D(nullptr);
    // The frustum of x and y from -1 to 1 at the near plane 1, far plane 3.
    e3d_frustum(-1, 1, -1, 1, 1, 3, engine().projection_matrix);
    mat4_identity(engine().view_matrix);
  }
  void TearDown() override {
    delete g_prisms3d;
    g_prisms3d = nullptr;
  }
  Prisms3D& engine() { return *g_prisms3d; }
};

TEST(PolyTan, FollowsTheTangentUpToAQuarterTurn) {
  for (float h = 0.0f; h <= 0.7854f; h += 0.01f)
    EXPECT_NEAR(e3d_poly_tan(h), std::tan(static_cast<double>(h)), 1e-6 * std::tan(static_cast<double>(h)) + 1e-7)
        << "h = " << h;
  EXPECT_NEAR(e3d_poly_tan(3.1415927f / 4), 1.0, 1e-6);
  EXPECT_NEAR(e3d_poly_tan(3.1415927f / 6), 0.57735027, 1e-6);
}

TEST_F(CameraTest, FrustumPlanesOfTheProjectionAndOfACamera) {
  const float r = 0.70710678f;
  struct Case {
    const char* what;
    float eye_z;  // the camera on the z axis looking toward -z
    float planes[6][4];
  } cases[] = {
      {"identity view",
       0,
       {{-r, 0, -r, 0}, {r, 0, -r, 0}, {0, r, -r, 0}, {0, -r, -r, 0}, {0, 0, 1, 3}, {0, 0, -1, -1}}},
      // Moved back by 10: the side planes pass through (0, 0, 10), near at z 9, far at z 7.
      {"camera at z = 10",
       10,
       {{-r, 0, -r, 10 * r}, {r, 0, -r, 10 * r}, {0, r, -r, 10 * r}, {0, -r, -r, 10 * r}, {0, 0, 1, -7},
        {0, 0, -1, 9}}},
  };
  const char* names[6] = {"right", "left", "bottom", "top", "far", "near"};
  for (const Case& c : cases) {
    const float eye[3] = {0, 0, c.eye_z}, target[3] = {0, 0, c.eye_z - 1}, up[3] = {0, 1, 0};
    e3d_look_at(eye, target, up, engine().view_matrix);
    engine().extract_frustum();
    for (int p = 0; p < 6; ++p)
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(engine().frustum_planes[p][k], c.planes[p][k], 1e-5)
            << c.what << ": " << names[p] << " plane, element " << k;
  }

  struct Sphere {
    float x, y, z, radius;
    bool inside;
  } spheres[] = {
      {0, 0, 8, 0.1f, true},      // between near and far
      {0, 0, 10.5f, 0.1f, false}, // behind the camera
      {0, 0, 10, 1, true},        // exactly touching the near plane counts
      {0, 0, 10.01f, 1, false},
      {4, 0, 8, 1, false},        // right of the view
      {0, 0, 6.5f, 0.6f, true},   // reaching over the far plane from behind it
      {0, -2.5f, 8, 1, true},     // below, but within its radius of the bottom plane
  };
  for (const Sphere& s : spheres)
    EXPECT_EQ(e3d_frustum_sphere_test(engine().frustum_planes, s.x, s.y, s.z, s.radius), s.inside)
        << "sphere at (" << s.x << ", " << s.y << ", " << s.z << ") radius " << s.radius;
}

TEST_F(CameraTest, AFarPlaneBeyondSinglePrecisionAdmitsEverything) {
  // At near 0.1 and far 10,000,000 the far plane's normal rounds away.
  e3d_frustum(-0.1f, 0.1f, -0.1f, 0.1f, 0.1f, 1e7f, engine().projection_matrix);
  mat4_identity(engine().view_matrix);
  engine().extract_frustum();
  for (int p = 0; p < 6; ++p)
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(std::isfinite(engine().frustum_planes[p][k])) << "plane " << p;
  EXPECT_TRUE(e3d_frustum_sphere_test(engine().frustum_planes, 0, 0, -1e6f, 1));
  EXPECT_TRUE(e3d_frustum_sphere_test(engine().frustum_planes, 0, 0, -1, 0.01f));
  EXPECT_FALSE(e3d_frustum_sphere_test(engine().frustum_planes, 0, 0, 1, 0.01f)) << "behind the camera";
  EXPECT_FALSE(e3d_frustum_sphere_test(engine().frustum_planes, 5, 0, -1, 0.01f)) << "right of the view";
}

TEST_F(CameraTest, PointsToTheScreenAndBack) {
  const float* p = engine().projection_matrix;
  const float* v = engine().view_matrix;
  struct Case {
    int32_t viewport[4];
    float x, y, z;
    float sx, sy, depth;
  } cases[] = {
      // clip (0, 0, 1, 2): the centre, depth (0.5 + 1) / 2
      {{0, 0, 200, 100}, 0, 0, -2, 100, 50, 0.75f},
      // ndc (0.5, 0.25): right of and above the centre
      {{0, 0, 200, 100}, 1, 0.5f, -2, 150, 37.5f, 0.75f},
      // a viewport 10 across and 20 down from the top left
      {{10, 20, 200, 100}, 1, 0.5f, -2, 160, 57.5f, 0.75f},
      // on the near plane at its top left corner
      {{0, 0, 200, 100}, -1, 1, -1, 0, 0, 0},
      // on the far plane
      {{0, 0, 200, 100}, 0, 0, -3, 100, 50, 1},
  };
  for (const Case& c : cases) {
    float sx = -1, sy = -1, depth = -1;
    ASSERT_TRUE(e3d_project(c.x, c.y, c.z, sx, sy, depth, c.viewport, p, v));
    EXPECT_NEAR(sx, c.sx, 1e-4) << "x of (" << c.x << ", " << c.y << ", " << c.z << ")";
    EXPECT_NEAR(sy, c.sy, 1e-4) << "y of (" << c.x << ", " << c.y << ", " << c.z << ")";
    EXPECT_NEAR(depth, c.depth, 1e-5) << "depth of (" << c.x << ", " << c.y << ", " << c.z << ")";
    // The unprojection counts y up from the viewport's bottom edge.
    const int32_t* r = c.viewport;
    float x, y, z;
    ASSERT_TRUE(e3d_unproject(sx, static_cast<float>(2 * r[1] + r[3]) - sy, depth, x, y, z, r, p, v));
    EXPECT_NEAR(x, c.x, 1e-4);
    EXPECT_NEAR(y, c.y, 1e-4);
    EXPECT_NEAR(z, c.z, 1e-4);
  }

  // Clip w 0 (a point in the eye's plane) writes nothing.
  const int32_t viewport[4] = {0, 0, 200, 100};
  float sx = 7, sy = 8, depth = 9;
  EXPECT_FALSE(e3d_project(5, 5, 0, sx, sy, depth, viewport, p, v));
  EXPECT_EQ(sx, 7);
  EXPECT_EQ(sy, 8);
  EXPECT_EQ(depth, 9);

  // A singular projection counts as the identity: the point is its ndc.
  const float zero[16] = {};
  float x, y, z;
  ASSERT_TRUE(e3d_unproject(150, 75, 1, x, y, z, viewport, zero, v));
  EXPECT_FLOAT_EQ(x, 0.5f);
  EXPECT_FLOAT_EQ(y, 0.5f);
  EXPECT_FLOAT_EQ(z, 1.0f);
  // w 0 after the inverse writes nothing: a projection that swaps z and w
  // takes depth 0.5 (ndc z 0) to w 0.
  const float swap_zw[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
  x = y = z = 3;
  EXPECT_FALSE(e3d_unproject(100, 50, 0.5f, x, y, z, viewport, swap_zw, v));
  EXPECT_EQ(x, 3);
}

TEST_F(CameraTest, TheShadingLightIsOnlyRecorded) {
  Prisms3D& e = engine();
  e.set_light(-2, 0x808080, 1, 2, 3, 0, 0, 0, 360, 0);
  EXPECT_TRUE(e.shading_light_on);
  EXPECT_EQ(e.shading_light_kind, 2);
  EXPECT_EQ(e.shading_light_colour, 0x808080);
  EXPECT_EQ(e.shading_light_pos[2], 3);
  e.set_light(-2, 0x0000FF, 7, 7, 7, 0, 0, 0, 0.000005f, 0);
  EXPECT_FALSE(e.shading_light_on) << "a cut-off below 0.00001 is off";
  EXPECT_EQ(e.shading_light_colour, 0x808080) << "colour and position stay";
  EXPECT_EQ(e.shading_light_pos[0], 1);
  e.set_light(-7, 0xFF, 0, 0, 0, 0, 0, 0, -1, 0);
  EXPECT_EQ(e.shading_light_kind, 2) << "cel shading";
  EXPECT_TRUE(e.shading_light_on) << "a negative cut-off counts by its size";
  e.set_light(-1, 0xFF, 0, 0, 0, 0, 0, 0, 1, 0);
  EXPECT_EQ(e.shading_light_kind, 1) << "DOT3";
  EXPECT_EQ(e.light_mask, 0) << "no OpenGL light";

  e3d_cmd_texture_offset(0.25, -0.5);
  EXPECT_EQ(e.texture_offset_u, 0.25f);
  EXPECT_EQ(e.texture_offset_v, -0.5f);
  e3d_cmd_sphere_mapping(-4);
  EXPECT_TRUE(e.sphere_mapping);
  e3d_cmd_sphere_mapping(0);
  EXPECT_FALSE(e.sphere_mapping);
}

TEST(SceneCommands, WithoutAnEngineTheOutputsStay) {
  ASSERT_EQ(g_prisms3d, nullptr);
  double a = 1, b = 2, c = 3;
  e3d_cmd_world_to_screen(0, 0, -5, a, b, c);
  e3d_cmd_screen_to_world(0, 0, 0.5, a, b, c);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);
  e3d_cmd_begin_3d(1, 100, 60);
  e3d_cmd_camera(0, 0, 10, 0, 0, 0);
  e3d_cmd_camera_up(0, 1, 0);
  e3d_cmd_light(0, 0xFFFFFF, 0, 0, 0, 0, 0, 0, 180);
  e3d_cmd_light_default(0, 0xFFFFFF);
  e3d_cmd_fog(0xFFFFFF, 0, 0, 0);
  e3d_cmd_set_cull_face(1);
  e3d_cmd_depth_test(1);
  e3d_cmd_clear_depth();
  e3d_cmd_texture_offset(1, 1);
  e3d_cmd_sphere_mapping(1);
  e3d_cmd_end_3d();
  EXPECT_EQ(g_cull_face_sign, 0);
}

}  // namespace
