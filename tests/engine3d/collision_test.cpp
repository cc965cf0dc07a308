// Collision and picking through the engine and its commands, on objects built
// vertex by vertex: tables of hand-worked cases for spheres, boxes, rays, cones
// and the box-sphere test (touching and parallel cases, the first-vertex
// shortcut, frames and slots without triangles, several meshes, objects moved,
// turned, scaled and sheared through the transform stack, a tiny triangle
// scaled up as the full-size one), and random probes against a cube under
// random affine placements, checked against double-precision references written
// here (closest points on triangles, separating axes, Moller-Trumbore) and, for
// cones, against the plain loop over the placed triangles without the bounds.
// Random cases within a tolerance of a boundary are skipped: there single
// precision decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/rt_array.h"
#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "engine3d/intersection.h"
#include "cube_fixture.h"

namespace {

using Mat = std::array<double, 16>;  // column-major

P3 operator+(P3 a, P3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
P3 operator-(P3 a, P3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 operator*(P3 a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(P3 a, P3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
P3 cross(P3 a, P3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
double len(P3 a) { return std::sqrt(dot(a, a)); }

P3 apply(const Mat& m, P3 p) {
  P3 out;
  for (int r = 0; r < 3; ++r) out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
  return out;
}

const std::vector<Tri> UNIT_TRIANGLE = {{P3{0, 0, 0}, P3{1, 0, 0}, P3{0, 1, 0}}};

// How the current level places the object in a table case.
using Placement = std::function<void()>;
void no_placement() {}

void mult_matrix(const Mat& m) {
  RtArray a = {};
  arr_dim_double(a, 16, 0, 0, 0);
  for (int i = 0; i < 16; ++i) arr_at1<double>(a, i) = m[i];
  e3d_cmd_mult_matrix(a);
  arr_release(a);
}

// x += 0.5 z
const Mat SHEAR = {1, 0, 0, 0, 0, 1, 0, 0, 0.5, 0, 1, 0, 0, 0, 0, 1};

class CollisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_prisms3d = new Prisms3D(nullptr);
    g_coll_hit_vertex = -1;
  }
  void TearDown() override {
    delete g_prisms3d;
    g_prisms3d = nullptr;
    g_build_object = -1;
  }
  Prisms3D& engine() { return *g_prisms3d; }
  ObjectSlot& slot(int32_t n) { return engine().object_slots.data[n]; }

  void build(int32_t object, const std::vector<Tri>& triangles) { build_triangles(engine(), object, triangles); }
  // The level placed anew for a case.
  void place(const Placement& placement) {
    engine().reset_transforms();
    placement();
  }
};

TEST_F(CollisionTest, SphereAgainstTheCube) {
  build(1, cube(1));
  struct Case {
    const char* what;
    Placement placement;
    double x, y, z, r;
    int32_t hit, vertex;
  } cases[] = {
      {"into the top face", no_placement, 0.3, 0.2, 1.2, 0.5, 1, 30},
      {"touching the top face from outside", no_placement, 0.3, 0.2, 2, 1, 0, -1},
      {"inside, clear of every face", no_placement, 0, 0, 0, 0.5, 0, -1},
      {"holding the first vertex: a hit without triangle", no_placement, -1.2, -1, -1, 0.5, 1, -1},
      {"far away", no_placement, 50, 0, 0, 1, 0, -1},
      {"moved: the world point over the moved face", [] { e3d_cmd_move(10, 0, 0); }, 10.3, 0.2, 1.2, 0.5, 1, 30},
      {"moved: the old place is empty", [] { e3d_cmd_move(10, 0, 0); }, 0.3, 0.2, 1.2, 0.5, 0, -1},
      {"moved: (10, 0, 0) is the object's origin", [] { e3d_cmd_move(10, 0, 0); }, 10, 0, 0, 1.2, 1, 0},
      {"turned 90 degrees about x: the top face faces -y", [] { e3d_cmd_rotate_axis(90, 1, 0, 0); }, 0.3, -1.2,
       0.2, 0.5, 1, 30},
      {"scaled 3 along z: the top face at z = 3", [] { e3d_cmd_scale(1, 1, 3); }, 0.3, 0.2, 3.2, 0.5, 1, 30},
      {"scaled 3 along z: z = 1.2 is inside", [] { e3d_cmd_scale(1, 1, 3); }, 0.3, 0.2, 1.2, 0.5, 0, -1},
      {"sheared: the top face moved by 0.5 along x", [] { mult_matrix(SHEAR); }, 0.8, 0.2, 1.2, 0.5, 1, 30},
  };
  for (const Case& c : cases) {
    place(c.placement);
    g_coll_hit_vertex = 99;
    EXPECT_EQ(e3d_cmd_collide_sphere(1, 0, c.r, c.x, c.y, c.z), c.hit) << c.what;
    EXPECT_EQ(g_coll_hit_vertex, c.vertex) << c.what;
    EXPECT_EQ(e3d_cmd_hit_triangle(), c.vertex / 3) << c.what;
  }
}

TEST_F(CollisionTest, BoxAgainstTheCube) {
  build(1, cube(1));
  struct Case {
    const char* what;
    Placement placement;
    double x, y, z, width, height, depth;
    int32_t hit, vertex;
  } cases[] = {
      {"touching the top face", no_placement, 0.3, 0.2, 1.2, 0.4, 0.4, 0.4, 1, 30},
      {"just above it", no_placement, 0.3, 0.2, 1.3, 0.4, 0.4, 0.4, 0, -1},
      {"the height is along y, the depth along z", no_placement, 0.3, 0.2, 1.3, 0.4, 0.4, 0.8, 1, 30},
      {"around the whole cube", no_placement, 0, 0, 0, 3, 3, 3, 1, 0},
      {"inside, clear of every face", no_placement, 0, 0, 0, 1, 1, 1, 0, -1},
      {"moved with the cube", [] { e3d_cmd_move(10, 0, 0); }, 10.3, 0.2, 1.2, 0.4, 0.4, 0.4, 1, 30},
      {"scaled with the cube", [] { e3d_cmd_scale(1, 1, 3); }, 0.3, 0.2, 3.2, 0.4, 0.4, 0.4, 1, 30},
      {"sheared with the cube", [] { mult_matrix(SHEAR); }, 0.8, 0.2, 1.2, 0.4, 0.4, 0.4, 1, 30},
  };
  for (const Case& c : cases) {
    place(c.placement);
    EXPECT_EQ(e3d_cmd_collide_box(1, 0, c.x, c.y, c.z, c.width, c.height, c.depth), c.hit) << c.what;
    EXPECT_EQ(g_coll_hit_vertex, c.vertex) << c.what;
  }
  // A flat box of slanted half axes from x = 0.5 to 4.5: the bounding test
  // reaches its farthest corner, not only the corner at a + b + c.
  engine().reset_transforms();
  const float centre[3] = {2.5f, 0, 0}, a[3] = {1, 0, 0}, b[3] = {-1, 0.01f, 0}, c[3] = {0, 0, 0.01f};
  EXPECT_TRUE(engine().collide_object_box(1, 0, centre, a, b, c));
}

TEST_F(CollisionTest, RayAgainstTheCube) {
  build(1, cube(1));
  struct Case {
    const char* what;
    Placement placement;
    double x, y, z, dx, dy, dz;
    double distance;
    int32_t vertex;
  } cases[] = {
      {"down onto the top face", no_placement, 0.3, 0.2, 5, 0, 0, -1, 4, 30},
      {"a longer direction gives the same distance", no_placement, 0.3, 0.2, 5, 0, 0, -2, 4, 30},
      {"from inside: the wall in front", no_placement, 0.3, 0.2, 0, 0, 0, 1, 1, 30},
      {"pointing away: the nearest triangle behind", no_placement, 0.3, 0.2, 5, 0, 0, 1, -4, 30},
      {"through a corner", no_placement, 1, 1, 5, 0, 0, -1, 4, 30},
      {"parallel to the top face, above it", no_placement, 0.3, 0.2, 5, 1, 0, 0, 0, -1},
      {"no direction", no_placement, 0.3, 0.2, 5, 0, 0, 0, 0, -1},
      {"moved", [] { e3d_cmd_move(10, 0, 0); }, 10.3, 0.2, 5, 0, 0, -1, 4, 30},
      {"turned: the top face faces -y", [] { e3d_cmd_rotate_axis(90, 1, 0, 0); }, 0.3, -5, 0.2, 0, 1, 0, 4, 30},
      {"scaled: world units", [] { e3d_cmd_scale(1, 1, 3); }, 0.3, 0.2, 5, 0, 0, -1, 2, 30},
      {"sheared", [] { mult_matrix(SHEAR); }, 0.8, 0.2, 5, 0, 0, -1, 4, 30},
  };
  for (const Case& c : cases) {
    place(c.placement);
    EXPECT_NEAR(e3d_cmd_collide_ray(1, 0, c.x, c.y, c.z, c.dx, c.dy, c.dz), c.distance, 1e-5) << c.what;
    EXPECT_EQ(g_coll_hit_vertex, c.vertex) << c.what;
  }
}

TEST_F(CollisionTest, ScaledTriangleIsHitWhereItsWorldTrianglesAre) {
  // Stretched 4 along x: the world triangle (0, 0, 0), (4, 0, 0), (0, 1, 0).
  build(1, UNIT_TRIANGLE);
  e3d_cmd_scale(4, 1, 1);
  EXPECT_NEAR(e3d_cmd_collide_ray(1, 0, 3, 0.1, 5, 0, 0, -1), 5, 1e-5);
  EXPECT_EQ(e3d_cmd_collide_sphere(1, 0, 0.05, 2, 0.2, 0), 1);
  EXPECT_EQ(e3d_cmd_collide_sphere(1, 0, 0.05, 0.9, 0.9, 0), 0) << "beyond the long edge";
  EXPECT_EQ(e3d_cmd_collide_box(1, 0, 3.5, 0.05, 0, 0.2, 0.2, 0.2), 1);
  // A ray through the vertex at the bounding sphere's radius, tangent to it.
  engine().reset_transforms();
  EXPECT_NEAR(e3d_cmd_collide_ray(1, 0, 1, 0, 5, 0, 0, -1), 5, 1e-5);
  EXPECT_EQ(g_coll_hit_vertex, 0);
}

// A mesh whose corners lie within 3e-4 of its centre keeps its true bounding
// radius: placed 10,000 times larger it is hit as the same triangle built at
// full size.
TEST_F(CollisionTest, ATinyTriangleScaledUpIsHitAsTheFullSizeOne) {
  build(1, {{P3{0, 0, 0}, P3{2e-4, 0, 0}, P3{0, 2e-4, 0}}});
  build(2, {{P3{0, 0, 0}, P3{2, 0, 0}, P3{0, 2, 0}}});
  EXPECT_NEAR(slot(1).meshes.data[0].frames.data[0].radius, 2e-4 * std::sqrt(5.0) / 3, 1e-9);
  const Placement scaled = [] { e3d_cmd_scale(10000, 10000, 10000); };
  struct Case {
    const char* what;
    std::function<double(int32_t object)> probe;
  } cases[] = {
      {"a ray near the far corner", [](int32_t o) { return e3d_cmd_collide_ray(o, 0, 1.8, 0.1, 5, 0, 0, -1); }},
      {"a ray from below", [](int32_t o) { return e3d_cmd_collide_ray(o, 0, 0.1, 1.7, -3, 0, 0, 1); }},
      {"a ray beside the long edge", [](int32_t o) { return e3d_cmd_collide_ray(o, 0, 1.5, 1.5, 5, 0, 0, -1); }},
      {"a sphere at the far corner", [](int32_t o) { return e3d_cmd_collide_sphere(o, 0, 0.35, 1.9, 0.05, 0.3); }},
      {"a sphere above the middle", [](int32_t o) { return e3d_cmd_collide_sphere(o, 0, 0.25, 0.5, 0.5, 0.3); }},
      {"a box at the upper corner", [](int32_t o) { return e3d_cmd_collide_box(o, 0, 0.1, 1.8, 0, 0.2, 0.2, 0.2); }},
      {"a box beside the long edge", [](int32_t o) { return e3d_cmd_collide_box(o, 0, 1.5, 1.5, 0, 0.2, 0.2, 0.2); }},
  };
  for (const Case& c : cases) {
    place(no_placement);
    const double full = c.probe(2);
    const int32_t full_vertex = g_coll_hit_vertex;
    place(scaled);
    EXPECT_NEAR(c.probe(1), full, 1e-5) << c.what;
    EXPECT_EQ(g_coll_hit_vertex, full_vertex) << c.what;
  }
  place(no_placement);
  EXPECT_NEAR(e3d_cmd_collide_ray(2, 0, 1.8, 0.1, 5, 0, 0, -1), 5, 1e-5) << "the full-size triangle is hit";
  EXPECT_EQ(e3d_cmd_collide_sphere(2, 0, 0.35, 1.9, 0.05, 0.3), 1);
  EXPECT_EQ(e3d_cmd_collide_box(2, 0, 0.1, 1.8, 0, 0.2, 0.2, 0.2), 1);
}

TEST_F(CollisionTest, ConeAgainstTheCube) {
  build(1, cube(1));
  struct Case {
    const char* what;
    Placement placement;
    float apex[3], direction[3], angle;
    float hit;
  } cases[] = {
      {"pointing at it", no_placement, {0, 0, 5}, {0, 0, -1}, 10, 1},
      {"pointing away", no_placement, {0, 0, 5}, {0, 0, 1}, 10, 0},
      {"passing beside it", no_placement, {5, 0, 0}, {0, 0, -1}, 10, 0},
      // The edge x = y = 1 at 59 degrees off the axis: the cone reaches
      // farther from its axis than the frame's radius plus its own radius.
      {"wide, its edge through the cube's", no_placement, {6, -2, 0}, {0, 1, 0}, 60, 1},
      // The frame's centre behind the apex, the corner (1, 1, 0) 67 degrees off the axis.
      {"wide, the apex ahead of the frame's centre", no_placement, {0.5f, 2.2f, 0}, {1, 0, 0}, 80, 1},
      {"moved with the cube", [] { e3d_cmd_move(10, 0, 0); }, {10, 0, 5}, {0, 0, -1}, 5, 1},
      {"the cube moved away", [] { e3d_cmd_move(10, 0, 0); }, {0, 0, 5}, {0, 0, -1}, 5, 0},
      // Level with the apex 0.5 above the top face: its edge (1, y, 3) at 27
      // degrees off the axis when scaled, the edge (1, y, 1) at 68 when not.
      {"scaled: the top face within reach", [] { e3d_cmd_scale(1, 1, 3); }, {0, 0, 3.5f}, {1, 0, 0}, 30, 1},
      {"not scaled: out of reach", no_placement, {0, 0, 3.5f}, {1, 0, 0}, 30, 0},
  };
  for (const Case& c : cases) {
    place(c.placement);
    EXPECT_EQ(engine().collide_object_cone(1, 0, c.apex, c.direction, c.angle), c.hit) << c.what;
  }
}

TEST_F(CollisionTest, BoxSphereWithTheLevelsBox) {
  struct Case {
    const char* what;
    Placement placement;
    double x, y, z, r;
    int32_t hit;
  } cases[] = {
      {"centred", no_placement, 0, 0, 0, 1, 1},
      {"apart", no_placement, 2.5, 0, 0, 1, 0},
      {"touching", no_placement, 2, 0, 0, 1, 1},
      {"on a corner with no radius", no_placement, 1, 1, 1, 0, 1},
      {"moved", [] { e3d_cmd_move(10, 0, 0); }, 12, 0, 0, 1, 1},
      {"moved away", [] { e3d_cmd_move(10, 0, 0); }, 2, 0, 0, 1, 0},
      {"turned 45 degrees: the corner at x = 1.414", [] { e3d_cmd_rotate_axis(45, 0, 0, 1); }, 2.3, 0, 0, 1, 1},
      {"turned 45 degrees: beyond the corner", [] { e3d_cmd_rotate_axis(45, 0, 0, 1); }, 2.5, 0, 0, 1, 0},
      {"scaled 3 along x", [] { e3d_cmd_scale(3, 1, 1); }, 3.9, 0, 0, 1, 1},
      {"scaled 3 along x: beyond", [] { e3d_cmd_scale(3, 1, 1); }, 4.1, 0, 0, 1, 0},
      // x += z: the edge (2, y, 1) is 0.5 from the centre.
      {"sheared: near the slanted edge", [] { mult_matrix({1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1}); }, 2.5,
       0, 1, 0.6, 1},
      {"sheared: clear of it", [] { mult_matrix({1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1}); }, 2.5, 0, 1, 0.45,
       0},
      {"flattened to a square: the sphere above it", [] { e3d_cmd_scale(1, 1, 0); }, 0, 0, 0.5, 0.45, 0},
      {"flattened to a square: reaching it", [] { e3d_cmd_scale(1, 1, 0); }, 0, 0, 0.5, 0.55, 1},
  };
  for (const Case& c : cases) {
    place(c.placement);
    EXPECT_EQ(e3d_cmd_collide_box_sphere(c.x, c.y, c.z, c.r, 2, 2, 2), c.hit) << c.what;
  }
}

TEST_F(CollisionTest, FramesSlotsAndMeshesWithoutTriangles) {
  build(1, cube(1));
  // Object 2: a mesh without frames (too few vertices); object 3: no mesh.
  engine().build_start(2, 0);
  engine().build_end();
  ASSERT_EQ(slot(2).meshes.size, 1);
  const float origin[3] = {0.3f, 0.2f, 5}, down[3] = {0, 0, -1};
  for (int32_t frame : {-1, 1}) {
    const std::string what = "frame " + std::to_string(frame);
    EXPECT_EQ(e3d_cmd_collide_sphere(1, frame, 1, 0.3, 0.2, 1.2), 0) << what;
    EXPECT_EQ(e3d_cmd_collide_box(1, frame, 0.3, 0.2, 1.2, 1, 1, 1), 0) << what;
    EXPECT_EQ(engine().collide_object_cone(1, frame, origin, down, 10), 0) << what;
    g_coll_hit_vertex = 7;
    EXPECT_EQ(e3d_cmd_collide_ray(1, frame, 0.3, 0.2, 5, 0, 0, -1), 0) << what;
    EXPECT_EQ(g_coll_hit_vertex, 7) << what << ": a ray's failed frame check leaves the hit vertex";
  }
  for (int32_t object : {2, 3, -1, 4096}) {
    const std::string what = "object " + std::to_string(object);
    EXPECT_EQ(e3d_cmd_collide_sphere(object, 0, 100, 0, 0, 0), 0) << what;
    EXPECT_EQ(e3d_cmd_collide_box(object, 0, 0, 0, 0, 100, 100, 100), 0) << what;
    EXPECT_EQ(e3d_cmd_collide_ray(object, 0, 0, 0, 5, 0, 0, -1), 0) << what;
    EXPECT_EQ(engine().collide_object_cone(object, 0, origin, down, 10), 0) << what;
  }
  // A triangle list of 12 triangles: a hit on vertices 9..11 is triangle 3.
  EXPECT_NEAR(e3d_cmd_collide_ray(1, 0, -0.2, 5, 0.3, 0, -1, 0), 4, 1e-5) << "the +y face";
  EXPECT_EQ(g_coll_hit_vertex, 18);
  EXPECT_EQ(e3d_cmd_hit_triangle(), 6);
  g_coll_hit_vertex = 9;
  EXPECT_EQ(e3d_cmd_hit_triangle(), 3);
}

TEST_F(CollisionTest, SeveralMeshesTheFirstThatCollidesTheNearestRay) {
  build(1, cube(1));
  build(2, {{P3{-5, -5, 3}, P3{5, -5, 3}, P3{-5, 5, 3}}});  // a roof at z = 3 over x + y < 0
  // Object 3: the cube's mesh, then the roof's.
  ObjectSlot& both = slot(3);
  mesh_reserve(both.meshes, 2);
  both.meshes.size = 2;
  both.meshes.data[0] = slot(1).meshes.data[0];
  both.meshes.data[1] = slot(2).meshes.data[0];
  both.used = true;
  struct Case {
    const char* what;
    double x, y;
    double distance;
    int32_t vertex;
  } cases[] = {
      {"only the cube: its distance and its triangle", 0.3, 0.2, 4, 30},
      {"the roof nearer", -0.3, -0.2, 2, 0},
      {"only the roof", -3, -1, 2, 0},
      {"neither", 4, 4, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(e3d_cmd_collide_ray(3, 0, c.x, c.y, 5, 0, 0, -1), c.distance, 1e-5) << c.what;
    EXPECT_EQ(g_coll_hit_vertex, c.vertex) << c.what;
  }
  EXPECT_EQ(e3d_cmd_collide_sphere(3, 0, 0.5, -3, -1, 3.2), 1) << "the roof";
  EXPECT_EQ(g_coll_hit_vertex, 0);
  EXPECT_EQ(e3d_cmd_collide_box(3, 0, 0.3, 0.2, 1.2, 0.4, 0.4, 0.4), 1) << "the cube";
  EXPECT_EQ(g_coll_hit_vertex, 30);
  const float apex[3] = {-3, -1, 10}, down[3] = {0, 0, -1};
  EXPECT_EQ(engine().collide_object_cone(3, 0, apex, down, 1), 1) << "the roof";
}

// ---------------------------------------------------------------- random placements

struct Rng {
  std::mt19937 gen{20240718};
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
  P3 point(double lo, double hi) { return {uniform(lo, hi), uniform(lo, hi), uniform(lo, hi)}; }
  // Scaled, sheared and turned, far from flat; the values floats hold.
  Mat affine() {
    Mat m = {};
    do {
      for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) m[4 * c + r] = static_cast<float>((r == c ? 1.2 : 0.0) + uniform(-1, 1));
    } while (std::fabs(dot(cross(P3{m[0], m[1], m[2]}, P3{m[4], m[5], m[6]}), P3{m[8], m[9], m[10]})) < 0.3);
    for (int r = 0; r < 3; ++r) m[12 + r] = static_cast<float>(uniform(-2, 2));
    m[15] = 1;
    return m;
  }
};

// A triangle's classification against a probe: hit, miss, or too near the
// boundary to say.
enum Verdict { MISS, HIT, UNSURE };

// The first vertex of the first triangle that the probe hits; -1 for none;
// -2 when an unsure triangle comes first.
int32_t first_hit(const std::vector<Verdict>& verdicts) {
  for (size_t i = 0; i < verdicts.size(); ++i) {
    if (verdicts[i] == UNSURE) return -2;
    if (verdicts[i] == HIT) return static_cast<int32_t>(3 * i);
  }
  return -1;
}

double segment_distance(P3 s, P3 a, P3 b) {
  const P3 e = b - a;
  const double t = std::clamp(dot(s - a, e) / dot(e, e), 0.0, 1.0);
  return len(s - (a + e * t));
}

// The triangle's distance from s, and whether the projection onto its plane
// lies near enough an edge for the angle-sum test (which counts up to about 1 %
// of an edge's length outside as inside) to decide otherwise.
Verdict sphere_verdict(const Tri& t, P3 s, double r) {
  P3 n = cross(t[1] - t[0], t[2] - t[0]);
  n = n * (1 / len(n));
  const double d = dot(s - t[0], n);
  const P3 x = s - n * d;
  bool inside = true;
  double edge = 1e30, longest = 0;
  for (int i = 0; i < 3; ++i) {
    const P3 a = t[i], b = t[(i + 1) % 3];
    inside &= dot(cross(b - a, x - a), n) >= 0;
    edge = std::min(edge, segment_distance(x, a, b));
    longest = std::max(longest, len(b - a));
  }
  const double distance = std::hypot(d, inside ? 0.0 : edge);
  if (std::fabs(distance - r) < 1e-4) return UNSURE;
  if (distance > r && std::fabs(d) < r && !inside && edge <= 0.01 * longest) return UNSURE;
  return distance < r ? HIT : MISS;
}

// Separating axes of the world-aligned box (half extents h about c) and the
// triangle, each gap measured along the unit axis.
Verdict box_verdict(const Tri& t, P3 c, P3 h) {
  const P3 e[3] = {t[1] - t[0], t[2] - t[1], t[0] - t[2]};
  std::vector<P3> axes = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, cross(e[0], e[1])};
  for (int a = 0; a < 3; ++a)
    for (const P3& edge : e) axes.push_back(cross(axes[a], edge));
  double widest = -1e30;
  for (const P3& l : axes) {
    const double length = len(l);
    if (length < 1e-9) continue;
    const double r = std::fabs(l[0]) * h[0] + std::fabs(l[1]) * h[1] + std::fabs(l[2]) * h[2];
    const double m = dot(l, c), p0 = dot(l, t[0]), p1 = dot(l, t[1]), p2 = dot(l, t[2]);
    const double gap = std::max(std::min({p0, p1, p2}) - (m + r), (m - r) - std::max({p0, p1, p2}));
    widest = std::max(widest, gap / length);
  }
  if (std::fabs(widest) < 1e-4) return UNSURE;
  return widest <= 0 ? HIT : MISS;
}

// Moller-Trumbore: the signed distance along the unit direction, 0 for none,
// NAN when the ray grazes the triangle's plane or passes near its edges.
double ray_distance(const Tri& t, P3 o, P3 u) {
  const P3 e1 = t[1] - t[0], e2 = t[2] - t[0], pv = cross(u, e2);
  const double det = dot(e1, pv);
  if (std::fabs(det) < 1e-3 * len(cross(e1, e2))) return NAN;
  const P3 tv = o - t[0], qv = cross(tv, e1);
  const double b = dot(tv, pv) / det, g = dot(u, qv) / det;
  auto within = [&](double m) { return b > m && g > m && b + g < 1 - m; };
  if (within(-1e-4) && !within(1e-4)) return NAN;
  return within(0) ? dot(e2, qv) / det : 0;
}

TEST_F(CollisionTest, RandomPlacementsAgainstDoublePrecision) {
  const std::vector<Tri> object = cube(1);
  build(1, object);
  Rng rng;
  int checked[3] = {}, hits[3] = {};
  for (int i = 0; i < 400; ++i) {
    const Mat m = rng.affine();
    engine().reset_transforms();
    mult_matrix(m);
    std::vector<Tri> world;
    for (const Tri& t : object) world.push_back({apply(m, t[0]), apply(m, t[1]), apply(m, t[2])});
    const std::string what = "case " + std::to_string(i);

    // A sphere: the first-vertex shortcut, else the first triangle it touches.
    const P3 s = rng.point(-4, 4);
    const double r = rng.uniform(0.1, 2);
    const double to_first = len(s - world[0][0]);
    std::vector<Verdict> verdicts;
    for (const Tri& t : world) verdicts.push_back(sphere_verdict(t, s, r));
    const int32_t want_sphere = to_first <= r ? -1 : first_hit(verdicts);
    if (std::fabs(to_first - r) > 1e-4 && want_sphere != -2) {
      const bool hit = to_first <= r || want_sphere >= 0;
      ASSERT_EQ(e3d_cmd_collide_sphere(1, 0, r, s[0], s[1], s[2]), hit) << what;
      ASSERT_EQ(g_coll_hit_vertex, want_sphere) << what;
      ++checked[0];
      hits[0] += hit;
    }

    // A world-aligned box.
    const P3 c = rng.point(-4, 4), h = rng.point(0.1, 1.5);
    verdicts.clear();
    for (const Tri& t : world) verdicts.push_back(box_verdict(t, c, h));
    const int32_t want_box = first_hit(verdicts);
    if (want_box != -2) {
      ASSERT_EQ(e3d_cmd_collide_box(1, 0, c[0], c[1], c[2], 2 * h[0], 2 * h[1], 2 * h[2]), want_box >= 0) << what;
      ASSERT_EQ(g_coll_hit_vertex, want_box) << what;
      ++checked[1];
      hits[1] += want_box >= 0;
    }

    // A ray: the nearest hit in front, else the nearest behind.
    const P3 o = rng.point(-4, 4);
    P3 u = rng.point(-1, 1);
    u = u * (1 / len(u));
    double front = 0, back = 0;
    int32_t front_vertex = -1, back_vertex = -1;
    bool sure = true;
    std::vector<double> distances;
    for (size_t k = 0; k < world.size(); ++k) {
      const double d = ray_distance(world[k], o, u);
      sure &= !std::isnan(d);
      if (d > 0 && (front == 0 || d < front)) front = d, front_vertex = static_cast<int32_t>(3 * k);
      if (d < 0 && (back == 0 || d > back)) back = d, back_vertex = static_cast<int32_t>(3 * k);
      if (d != 0) distances.push_back(d);
    }
    std::sort(distances.begin(), distances.end());
    for (size_t k = 1; k < distances.size(); ++k) sure &= distances[k] - distances[k - 1] > 1e-4;
    if (sure) {
      const double want = front != 0 ? front : back;
      ASSERT_NEAR(e3d_cmd_collide_ray(1, 0, o[0], o[1], o[2], u[0], u[1], u[2]), want, 1e-4 * (1 + std::fabs(want)))
          << what;
      ASSERT_EQ(g_coll_hit_vertex, front != 0 ? front_vertex : back_vertex) << what;
      ++checked[2];
      hits[2] += want != 0;
    }
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_GT(checked[k], 300) << "probe kind " << k;
    EXPECT_GT(hits[k], 40) << "probe kind " << k;
    EXPECT_LT(hits[k], checked[k] - 40) << "probe kind " << k;
  }
}

// The bounding test of the cone rejects nothing the triangles reach: the same
// answer as the plain loop over the placed triangles, wide cones included.
TEST_F(CollisionTest, RandomConesAgreeWithThePlainLoop) {
  const std::vector<Tri> object = cube(1);
  build(1, object);
  Rng rng;
  int hits = 0;
  for (int i = 0; i < 2000; ++i) {
    const Mat m = rng.affine();
    engine().reset_transforms();
    mult_matrix(m);
    const float* placed = engine().folded_model_matrix();
    const P3 k = rng.point(-6, 6), d = rng.point(-1, 1);
    const float apex[3] = {static_cast<float>(k[0]), static_cast<float>(k[1]), static_cast<float>(k[2])};
    const float direction[3] = {static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])};
    const float angle = static_cast<float>(rng.uniform(1, 89));
    float axis[3] = {direction[0], direction[1], direction[2]};
    e3d_normalise(axis);
    const float c = std::cos(angle * E3D_DEG_TO_RAD);
    bool want = false;
    for (const Tri& t : object) {
      float w[3][3];
      for (int v = 0; v < 3; ++v)
        for (int r = 0; r < 3; ++r)
          w[v][r] = placed[r] * static_cast<float>(t[v][0]) + placed[4 + r] * static_cast<float>(t[v][1]) +
                    placed[8 + r] * static_cast<float>(t[v][2]) + placed[12 + r];
      want |= coll_cone_triangle(axis, apex, c, w[0], w[1], w[2]);
    }
    ASSERT_EQ(engine().collide_object_cone(1, 0, apex, direction, angle), want ? 1.0f : 0.0f)
        << "case " << i << ", angle " << angle;
    hits += want;
  }
  EXPECT_GT(hits, 200);
  EXPECT_LT(hits, 1800);
}

}  // namespace
