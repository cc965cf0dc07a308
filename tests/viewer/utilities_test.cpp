// The viewer's utility routines without a window: the floor and wall squares,
// the sphere's rings (with the smallest segment count raised), the saved
// objects read back, rounding and distance, the OpenGL string without a
// context, and the project unit's answers to the platform query.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "engine3d/object_fixtures.h"
#include "owned_text.h"
#include "services/platform_info.h"
#include "globals_fixture.h"

namespace viewer_test {
namespace {


// Builds floor, wall and sphere in an engine without a device and checks their geometry by reading
// the triangles back. Each test gets its own engine and scratch folder; corners() reads through
// the engine's commands, nodes() directly from the object's mesh data. Wall and sphere are also
// loaded from their saved files into another slot, so that the file is checked and not the object
// still in memory. The rounding, distance and text tests only compare return values.
class UtilitiesTest : public ViewerGlobalsTest {
 protected:
  ScratchWorkFolder folder;

  void SetUp() override {
    ViewerGlobalsTest::SetUp();
    g_prisms3d = new Prisms3D(nullptr);
  }
  void TearDown() override {
    delete g_prisms3d;
    g_prisms3d = nullptr;
    // This global lives outside the engine, so a number left in it would outlast the objects
    // deleted above.
    g_build_object = -1;
    ViewerGlobalsTest::TearDown();
  }

  struct Corner {
    double x, y, z, u, v;
  };
  // Every triangle corner of an object's frame 0.
  static std::vector<Corner> corners(int object) {
    std::vector<Corner> out;
    // One array serves all triangles: each call fills three rows of x, y, z, u, v, and it is
    // released once after the loop.
    RtArray a{};
    for (int t = 0; t < e3d_cmd_triangle_count(object); ++t) {
      e3d_cmd_get_vertex(object, 0, t, a);
      for (int k = 0; k < 3; ++k)
        out.push_back({arr_double_at2(a, k, 0), arr_double_at2(a, k, 1), arr_double_at2(a, k, 2),
                       arr_double_at2(a, k, 3), arr_double_at2(a, k, 4)});
    }
    arr_release(a);
    return out;
  }
  // Nodes of frame 0 that are vertices (strip markers left out), and markers.
  static std::pair<int, int> nodes(int object) {
    const MeshFrame& f = g_prisms3d->object_slots.data[object].meshes.data[0].frames.data[0];
    int vertices = 0, markers = 0;
    // The colour's top bit tells the two apart: read as a signed number, a strip marker is
    // negative and a vertex is not.
    for (int i = 0; i < f.nodes.size; ++i) (static_cast<int32_t>(f.nodes.data[i].colour) < 0 ? markers : vertices)++;
    return {vertices, markers};
  }
};

TEST_F(UtilitiesTest, FloorIsASquareOfSizeFlatAtZeroWithItsTextureAcross) {
  EXPECT_EQ(viewer_build_floor(0x808080, 128, 2), 0);
  EXPECT_EQ(g_viewer.square_half_size, 64);
  EXPECT_EQ(e3d_cmd_triangle_count(0), 2);
  // The sets fold the six corners of the two triangles into the square's four. Four different
  // texture pairs then show that no two corners share one.
  std::set<std::pair<double, double>> xz, uv;
  for (const Corner& c : corners(0)) {
    EXPECT_EQ(c.y, 0);
    xz.insert({c.x, c.z});
    uv.insert({c.u, c.v});
  }
  EXPECT_EQ(xz, (std::set<std::pair<double, double>>{{-64, -64}, {-64, 64}, {64, -64}, {64, 64}}));
  EXPECT_EQ(uv.size(), 4u);
}

TEST_F(UtilitiesTest, WallStandsUprightAndIsSaved) {
  EXPECT_EQ(viewer_build_wall(0xFFFFFF, 10, 0), 0);
  ASSERT_TRUE(std::filesystem::exists(folder.root + "/wall.mox"));
  // Loaded into slot 5, while the wall was built in slot 0, so the triangles read below come from
  // the file.
  e3d_cmd_object_load(Text("wall.mox").s, 5);
  ASSERT_EQ(e3d_cmd_triangle_count(5), 2);
  std::set<std::pair<double, double>> yz;
  for (const Corner& c : corners(5)) {
    EXPECT_EQ(c.x, 0);
    yz.insert({c.y, c.z});
  }
  EXPECT_EQ(yz, (std::set<std::pair<double, double>>{{-5, -5}, {-5, 5}, {5, -5}, {5, 5}}));
}

TEST_F(UtilitiesTest, SphereOfThreeSegmentsIsBuiltWithFour) {
  // The count of 3 is raised to 4, and a ring of four segments has five vertex pairs: 2 rings x 5
  // pairs x 2 = 20 vertices. The radius is given as -2; the distance check below sees only its
  // size, 2.
  EXPECT_EQ(viewer_build_sphere(7, Text("ball.mox").s, -2, 3, 0, 0x00FF00), 0);
  // Two rings of five vertex pairs, each ring a strip (and a last, empty one).
  EXPECT_EQ(nodes(7), std::make_pair(20, 3));
  const std::vector<Corner> built = corners(7);
  ASSERT_FALSE(built.empty());
  for (const Corner& c : built) EXPECT_NEAR(std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z), 2, 1e-5);
  e3d_cmd_object_load(Text("ball.mox").s, 8);
  EXPECT_EQ(e3d_cmd_triangle_count(8), e3d_cmd_triangle_count(7));
}

TEST_F(UtilitiesTest, RoundTruncatesTowardZeroAndDistanceIsEuclidean) {
  // 123.456 to -1 decimals is scaled down to 12.3456, cut to 12 and scaled back to 120. 1e10 to 2
  // decimals would be 1e12, so it is held at the largest 32-bit integer before the division by
  // 100.
  struct Case {
    double value, decimals, expected;
  } cases[] = {{-2.567, 1, -2.5}, {2.999, 2, 2.99},   {-1.239, 2, -1.23},
               {7.9, 0, 7},       {123.456, -1, 120}, {1e10, 2, 2147483647.0 / 100}, {-1e10, 2, -2147483648.0 / 100}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(viewer_round(c.value, c.decimals), c.expected) << c.value << " to " << c.decimals;
  EXPECT_EQ(viewer_distance_3d(0, 0, 0, 3, 4, 0), 5);
  EXPECT_EQ(viewer_distance_3d(1, 2, 3, 1, 2, 3), 0);
  // Each axis differs by 2, so the sum of squares is 3 x 4 = 12.
  EXPECT_EQ(viewer_distance_3d(-1, -1, -1, 1, 1, 1), std::sqrt(12.0));
}

TEST_F(UtilitiesTest, GlStringWithoutAContextIsEmpty) {
  Text s;
  s.s = viewer_gl_string(0x8B8C);
  EXPECT_EQ(s.str(), "");
}

TEST(ProjectUnit, PlatformQueryAnswersTheBuildTexts) {
  // The answers are fixed texts compared whole, so a change to one in the project unit has to be
  // made here too.
  for (auto [key, expected] : {std::pair{"COMPILED", "Feb 13 2019-19:07:06"}, std::pair{"HOSTID", "5e0c9b12"},
                               std::pair{"VERSION", "000.001"}}) {
    Text answer;
    answer.s = sys_platform_info(Text(key).s);
    EXPECT_EQ(answer.str(), expected) << key;
  }
}

}  // namespace
}  // namespace viewer_test
