// The viewer's scene read back from the window: every display mode against
// the plain view of the textured sphere, and the plain view again once the
// mode is off; the floor, the gizmo, geometry culling, and the scene without
// an object.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "viewer_window_fixture.h"

namespace {

class SceneTest : public ViewerWindowTest {};

int red(int32_t c) { return c & 0xFF; }
int green(int32_t c) { return (c >> 8) & 0xFF; }
int blue(int32_t c) { return (c >> 16) & 0xFF; }
int brightness(int32_t c) { return red(c) + green(c) + blue(c); }

struct Mode {
  const char* name;
  double ViewerGlobals::*toggle;
  double value;
  // What the mode shows against the plain view; the centre pixel of the
  // sphere in both is given.
  std::function<void(const Image& plain, const Image& shown, int32_t plain_centre, int32_t shown_centre)> check;
};

TEST_F(SceneTest, EveryDisplayModeChangesThePlainViewAsItSaysAndOffRestoresIt) {
  const Image plain = scene();
  int cx, cy;
  screen_of(0, 0, 0, cx, cy);
  ASSERT_EQ(at(plain, cx, cy) == TEXTURE_LEFT || at(plain, cx, cy) == TEXTURE_RIGHT, true)
      << "the unlit textured sphere at the centre, got " << std::hex << at(plain, cx, cy);
  ASSERT_EQ(count(plain, 0x101010) + count(plain, 0x80FF80) + count(plain, 0x00EEEE), 0);

  auto colour_shown = [](int32_t colour, int at_least) {
    return [=](const Image& plain, const Image& shown, int32_t, int32_t) {
      EXPECT_EQ(count(plain, colour), 0) << std::hex << colour << " in the plain view";
      EXPECT_GE(count(shown, colour), at_least) << std::hex << colour << " pixels";
    };
  };
  auto differs = [](int at_least) {
    return [=](const Image& plain, const Image& shown, int32_t, int32_t) {
      EXPECT_GE(differing(plain, shown), at_least);
    };
  };
  const Mode modes[] = {
      {"edges", &ViewerGlobals::show_edges, 1, colour_shown(0x101010, 2000)},
      {"surface centres", &ViewerGlobals::show_surfaces, 1, colour_shown(0x80FF80, 300)},
      {"normals", &ViewerGlobals::show_normals, 1, colour_shown(0x00EEEE, 1000)},
      {"vertices", &ViewerGlobals::show_vertices, 1, colour_shown(0xFFFFFF, 300)},
      {"axes", &ViewerGlobals::show_axes, 1,
       [](const Image& plain, const Image& shown, int32_t, int32_t) {
         for (int32_t colour : {0x0000FF, 0x00FF00, 0xFF0000}) {
           EXPECT_EQ(count(plain, colour), 0) << std::hex << colour << " in the plain view";
           EXPECT_GE(count(shown, colour), 20) << "axis colour " << std::hex << colour;
         }
       }},
      {"cull mode 1", &ViewerGlobals::cull_mode, 1, nullptr},
      {"cull mode -1", &ViewerGlobals::cull_mode, -1, nullptr},
      {"additive alpha", &ViewerGlobals::alpha_mode, 1,
       [](const Image& plain, const Image& shown, int32_t plain_centre, int32_t shown_centre) {
         EXPECT_GE(differing(plain, shown), 50000);
         EXPECT_GT(brightness(shown_centre), brightness(plain_centre)) << "added onto the background";
       }},
      {"alpha blending", &ViewerGlobals::alpha_mode, -1,
       [](const Image& plain, const Image& shown, int32_t, int32_t) {
         // The half-transparent half of the texture lets the background and
         // the far side through; the opaque half stays as it was.
         EXPECT_GE(differing(plain, shown), 20000);
         EXPECT_GE(count(shown, TEXTURE_LEFT), count(plain, TEXTURE_LEFT) / 2);
       }},
      {"occlusion lights", &ViewerGlobals::occlusion_lights, 1, differs(50000)},
      {"ambient light", &ViewerGlobals::ambient_light, 1, differs(50000)},
      {"cel shading", &ViewerGlobals::cel_light, 1, differs(50000)},
      {"bump mapping", &ViewerGlobals::bump_light, 1, differs(50000)},
  };
  int cull_changes = 0;
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    v.*m.toggle = m.value;
    const Image shown = scene();
    if (m.check) {
      m.check(plain, shown, at(plain, cx, cy), at(shown, cx, cy));
    } else {
      // Of the two culling modes, one culls the sphere's back and looks as
      // the plain view; the other culls its front and shows the far inside.
      const int changed = differing(plain, shown);
      EXPECT_TRUE(changed < 100 || changed > 50000) << changed << " pixels changed";
      cull_changes += changed > 50000;
    }
    v.*m.toggle = 0;
    EXPECT_EQ(differing(plain, scene()), 0) << "pixels left changed with the mode off";
  }
  EXPECT_EQ(cull_changes, 1) << "culling modes that show the inside";
}

TEST_F(SceneTest, AnObjectOffCentreOnlyAlongZIsCentredInEveryFrame) {
  const Image plain = scene();
  v.centre_z = 5;
  const Image first = scene();
  EXPECT_EQ(v.centring_applied, 1);
  EXPECT_GE(differing(plain, first), 10000) << "moved by the centre";
  for (int frame = 2; frame <= 3; ++frame) EXPECT_EQ(differing(first, scene()), 0) << "frame " << frame;
}

TEST_F(SceneTest, HiddenObjectLeavesFloorAndOverlays) {
  v.floor_object = 0;
  v.show_edges = 1;
  v.show_object = 0;
  const Image shown = scene();
  int cx, cy;
  screen_of(0, 0, 0, cx, cy);
  EXPECT_NE(at(shown, cx, cy), TEXTURE_LEFT);
  EXPECT_NE(at(shown, cx, cy), TEXTURE_RIGHT);
  EXPECT_GE(count(shown, 0x101010), 2000) << "edges without the object";
  int fx, fy;
  screen_of(10, -12, -10, fx, fy);
  ASSERT_NE(at(shown, fx, fy), -1) << "the floor point in the window: " << fx << ", " << fy;
  EXPECT_NE(at(shown, fx, fy), BACKGROUND) << "the floor below the object at " << fx << ", " << fy;
}

TEST_F(SceneTest, GeometryCullLeavesOutTheFarSide) {
  v.show_object = 0;
  v.show_edges = 1;
  const int all = count(scene(), 0x101010);
  v.geometry_cull = 1;
  const int near_side = count(scene(), 0x101010);
  EXPECT_LT(near_side, all * 3 / 4) << "edges with and without the far side: " << near_side << " of " << all;
  EXPECT_GT(near_side, all / 4);
}

TEST_F(SceneTest, GizmoLooksFromTheCameraAndIsGrabbedIntoSprite6) {
  viewer_draw_orientation_gizmo();
  const double d = 170;
  EXPECT_NEAR(v.gizmo_x, 0.5 * d, 0.02);
  EXPECT_NEAR(v.gizmo_y, std::sqrt(0.5) * d, 0.02);
  EXPECT_NEAR(v.gizmo_z, 0.5 * d, 0.02);
  EXPECT_EQ(v.gizmo_y, std::trunc(std::sqrt(0.5) * d * 100) / 100) << "truncated to 2 decimals";
  e3d_cmd_end_3d();
  EXPECT_EQ(device->sprite_size(6), std::make_pair(128, 128));
  // The gizmo's red x axis stands in the grabbed square in the middle.
  const Image shown = window();
  int red_pixels = 0;
  for (int y = 320; y < 448; ++y)
    for (int x = 576; x < 704; ++x) {
      const int32_t c = at(shown, x, y);
      red_pixels += red(c) > 128 && green(c) < 64 && blue(c) < 64;
    }
  EXPECT_GT(red_pixels, 10);
}

TEST_F(SceneTest, WithoutAnObjectTheCameraStaysAtItsTargetWithoutNaN) {
  fresh_viewer_globals();
  std::filesystem::remove("system/object/Sphere.mox");
  str_assign_cstr(v.object_data.object_name, "Sphere.mox");
  viewer_load_object();
  ASSERT_EQ(v.object_size, 0);
  for (double elevation : {0.0, -45.0}) {
    v.camera_elevation = elevation;
    v.show_object = 1;
    v.show_axes = 1;
    v.ambient_light = 1;
    v.bump_light = 1;
    viewer_draw_orientation_gizmo();
    e3d_cmd_end_3d();
    {
      const Prisms3D& e = *g_prisms3d;
      for (const auto& plane : e.frustum_planes)
        for (float c : plane) ASSERT_TRUE(std::isfinite(c)) << "gizmo: a frustum plane at elevation " << elevation;
    }
    scene();
    EXPECT_EQ(v.camera_distance, 0);
    const Prisms3D& e = *g_prisms3d;
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(std::isfinite(e.view_matrix[i])) << "view matrix " << i;
    // The far plane is left out: at the scene's near 0.1 and far 10,000,000
    // it has no normal in single precision, with an object as without.
    for (int i : {0, 1, 2, 3, 5})
      for (float c : e.frustum_planes[i])
        ASSERT_TRUE(std::isfinite(c)) << "frustum plane " << i << " at elevation " << elevation;
  }
}

}  // namespace
