// Tests of the single-precision intersection tests: tables of hand-computed cases,
// and random cases checked against plain double-precision references written
// here (Moller-Trumbore for rays and segments, closest points for spheres,
// clipping the triangle by the box's slabs for boxes, the largest axis cosine
// over the triangle for cones). Random cases that lie within a tolerance of the
// boundary are skipped: there single precision decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine3d/intersection.h"

namespace {

using P3 = std::array<float, 3>;
using Tri = std::array<float, 9>;

// Packs the three points vertex after vertex into nine floats, the layout that vtx steps through
// in threes and that the polygon tests read through t.data().
Tri tri(P3 a, P3 b, P3 c) { return {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]}; }
// Points into the triangle itself, so the Tri must outlive the pointer. The index runs from 0 to
// 2.
const float* vtx(const Tri& t, int i) { return t.data() + 3 * i; }

// Right angle at the origin, in the plane z = 0, hypotenuse x + y = 1. In the tables below a point
// of that plane with positive x and y is therefore inside while its coordinates add up to less
// than 1: (0.2, 0.2) is in, (0.6, 0.6) is out.
const Tri UNIT_TRI = tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0});

// ---------------------------------------------------------------- tables

TEST(SegmentPlane, MeetsThePlaneOrKeepsTheStartWhenParallel) {
  struct Case {
    P3 n;
    float dist;
    P3 p1, p2, expected;
  };
  // The plane is n . x + dist = 0, so a dist of -2 along +z means z = 2. The meeting point is not
  // clamped to the segment: in the third case the parameter from p1 is -0.5, which leads back from
  // (-1, 0, 0) to (0, -1, 0).
  const Case cases[] = {
      {{0, 0, 1}, 0, {1, 2, 3}, {1, 2, -1}, {1, 2, 0}},
      {{0, 0, 1}, -2, {1, 2, 3}, {1, 2, -1}, {1, 2, 2}},   // plane z = 2
      {{1, 0, 0}, 0, {-1, 0, 0}, {-3, 2, 0}, {0, -1, 0}},  // beyond the segment's end
      {{0, 0, 1}, 0, {1, 2, 3}, {4, 5, 3}, {1, 2, 3}},     // parallel
      {{0, 0, 1}, 0, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},     // no direction
  };
  for (const Case& c : cases) {
    float x[3];
    coll_segment_plane(x, c.n.data(), c.p1.data(), c.p2.data(), c.dist);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], c.expected[i], 1e-6) << "coordinate " << i;
  }
}

TEST(PointInPolygon, AngleSumWithBoundaryPointsInside) {
  const std::vector<float> square = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0};
  struct Case {
    const char* what;
    P3 x;
    bool inside;
  };
  // The boundary rows are the hard ones for a sum of angles: on a vertex one direction has no
  // length and so no angle, and in the middle of an edge the two directions are opposite, with a
  // cosine of exactly -1.
  const Case cases[] = {
      {"centre", {1, 1, 0}, true},
      {"well outside", {5, 1, 0}, false},
      {"beyond a corner", {-1, -1, 0}, false},
      {"a vertex", {2, 2, 0}, true},
      {"middle of an edge", {1, 0, 0}, true},
      {"1e-4 from a vertex, inside", {1e-4f, 1e-4f, 0}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coll_point_in_polygon(c.x.data(), square.data(), 4), c.inside) << c.what;
  }
  // The midpoint of the diagonal: the cosine rounds to below -1 here.
  const Tri upper = tri({0, 0, 0}, {1, 1, 0}, {0, 1, 0});
  // The directions to (0, 0, 0) and (1, 1, 0) are opposite. An arc cosine of a value below -1 is
  // NaN, and a sum holding NaN passes no comparison, so the cosine has to be held in range for
  // this point to count as inside.
  const P3 mid = {0.5f, 0.5f, 0};
  EXPECT_TRUE(coll_point_in_polygon(mid.data(), upper.data(), 3));
  EXPECT_FALSE(coll_point_in_polygon(mid.data(), square.data(), 0)) << "no points";
}

TEST(SegmentTriangle, CrossesOnlyWithEndsOnBothSides) {
  struct Case {
    const char* what;
    P3 p1, p2;
    bool crosses;
  };
  // A crossing needs the ends strictly on opposite sides of the plane, so an end with z = 0 is no
  // crossing even over the middle of the face. The slanted segment meets the plane half way, at
  // (0.25, 0.25, 0), which is inside.
  const Case cases[] = {
      {"through the middle", {0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, true},
      {"slanted", {0, 0, 1}, {0.5f, 0.5f, -1}, true},
      {"an end on the plane", {0.2f, 0.2f, 1}, {0.2f, 0.2f, 0}, false},
      {"both ends above", {0.2f, 0.2f, 1}, {0.2f, 0.2f, 0.5f}, false},
      {"beside the triangle", {0.8f, 0.8f, 1}, {0.8f, 0.8f, -1}, false},
      {"in the plane", {-1, 0.2f, 0}, {2, 0.2f, 0}, false},
      {"1e-4 from the corner", {1e-4f, 1e-4f, 1}, {1e-4f, 1e-4f, -1}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coll_segment_triangle(UNIT_TRI.data(), c.p1.data(), c.p2.data(), 3), c.crosses) << c.what;
  }
}

TEST(SegmentTriangle, NoGapAlongASharedEdgeOrAtASharedVertex) {
  // A square of two triangles; a segment through the middle of their common
  // edge, and one through their common corner.
  const Tri lower = tri({0, 0, 0}, {1, 0, 0}, {1, 1, 0});
  // Both triangles have the diagonal y = x as an edge and (1, 1, 0) as a corner. Since boundary
  // points count as inside, each of the two reports the crossing: the sum is 2, and code that
  // counts crossings sees such a segment twice.
  const Tri upper = tri({0, 0, 0}, {1, 1, 0}, {0, 1, 0});
  for (P3 at : {P3{0.5f, 0.5f, 0}, P3{1, 1, 0}}) {
    const P3 p1 = {at[0], at[1], 1}, p2 = {at[0], at[1], -1};
    int hits = coll_segment_triangle(lower.data(), p1.data(), p2.data(), 3) +
               coll_segment_triangle(upper.data(), p1.data(), p2.data(), 3);
    EXPECT_EQ(hits, 2) << "segment through (" << at[0] << ", " << at[1] << ") crossed " << hits << " triangles";
  }
}

TEST(ClassifySphere, StrictBoundsOnBothSides) {
  // The plane is y = 2. The centre and q differ in x and z as well, which must not matter: only
  // the part along n enters d.
  const P3 n = {0, 1, 0}, q = {5, 2, -3};
  struct Case {
    float y, r;
    int32_t expected;
  };
  // The codes: 2 when d > r, 1 when |d| < r, and 0 for the rest, which covers both a sphere wholly
  // behind the plane and one that exactly touches it from either side.
  const Case cases[] = {
      {3, 1, 0},       // d equal to r
      {3.001f, 1, 2},  // just in front
      {2.5f, 1, 1},
      {1.5f, 1, 1},
      {1, 1, 0},  // d = -r
      {-4, 1, 0},
      {2, 0, 0},  // on the plane with no radius
  };
  for (const Case& c : cases) {
    const P3 s = {7, c.y, 1};
    // A start value that no case expects, so a call that returns early without writing d fails the
    // check below. The distance is required for code 0 too, as with centre y -4, where d is -6.
    float d = 99;
    EXPECT_EQ(coll_classify_sphere(s.data(), n.data(), q.data(), c.r, &d), c.expected) << "centre y " << c.y;
    EXPECT_FLOAT_EQ(d, c.y - 2);
  }
}

TEST(PolygonEdgeDistance, NearestPointOfEachEdge) {
  struct Case {
    const char* what;
    Tri t;
    P3 s;
    float r;
    bool expected;
  };
  // For the point beside its first edge the edge's middle is 2e-5 away but the corners about
  // 5.4e-5, so with a radius of 2.1e-5 the case fails if so short an edge is treated as a single
  // point.
  const Tri tiny = tri({0, 0, 0}, {1e-4f, 0, 0}, {0, 1e-4f, 0});
  // Its first edge has squared length 0, by which a projection onto the edge would divide. The hit
  // has to come from the other edges, 0.2 away along x = 0.
  const Tri repeated = tri({0, 0, 0}, {0, 0, 0}, {0, 1, 0});
  // The two cases past an end tell a clamped projection from an unclamped one: (1.3, -0.4) is 0.5
  // from the corner (1, 0) but only 0.4 from the edge's line, so a radius of 0.49 must miss.
  const Case cases[] = {
      {"beside the middle of an edge", UNIT_TRI, {0.5f, -0.3f, 0}, 0.31f, true},
      {"just too far", UNIT_TRI, {0.5f, -0.3f, 0}, 0.29f, false},
      {"past an end: the corner is nearest", UNIT_TRI, {1.3f, -0.4f, 0}, 0.49f, false},
      {"past an end, reaching the corner", UNIT_TRI, {1.3f, -0.4f, 0}, 0.51f, true},
      {"a repeated point", repeated, {0.2f, 0.5f, 0}, 0.21f, true},
      {"edges of 1e-4, middle", tiny, {5e-5f, -2e-5f, 0}, 2.1e-5f, true},
      {"edges of 1e-4, past the far end", tiny, {2e-4f, 0, 0}, 9e-5f, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coll_polygon_edge_distance(c.s.data(), c.t.data(), 3, c.r), c.expected) << c.what;
  }
}

TEST(SphereTriangle, FaceEdgesAndDistanceFromThePlane) {
  struct Case {
    const char* what;
    Tri t;
    P3 s;
    float r;
    bool expected;
  };
  // The cross product of its edges is only 1e-4 long. A plane distance taken without normalising
  // it would read 5e-8 in place of 5e-4, and the sphere 5 radii above would seem to touch.
  const Tri small = tri({0, 0, 0}, {0.01f, 0, 0}, {0, 0.01f, 0});
  const Case cases[] = {
      {"above the face", UNIT_TRI, {0.2f, 0.2f, 0.5f}, 0.6f, true},
      {"above the face, out of reach", UNIT_TRI, {0.2f, 0.2f, 0.5f}, 0.4f, false},
      {"touches the middle of an edge", UNIT_TRI, {0.5f, -0.2f, 0.1f}, 0.25f, true},
      {"near the plane, far from the edges", UNIT_TRI, {2, 2, 0.1f}, 0.5f, false},
      {"on the plane beyond the hypotenuse", UNIT_TRI, {0.8f, 0.8f, 0}, 0.5f, true},
      {"a triangle of 0.01, 5 radii above it", small, {0.002f, 0.002f, 5e-4f}, 1e-4f, false},
      {"a triangle of 0.01, within reach", small, {0.002f, 0.002f, 5e-5f}, 1e-4f, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coll_sphere_triangle(c.t.data(), c.s.data(), 3, c.r), c.expected) << c.what;
  }
}

TEST(BoxTriangle, SeparatingAxes) {
  const P3 X = {1, 0, 0}, Y = {0, 1, 0}, Z = {0, 0, 1}, O = {0, 0, 0};
  struct Case {
    const char* what;
    P3 m, a0, a1, a2;
    Tri t;
    bool expected;
  };
  // m is the centre and a0, a1, a2 are half axes, so the unit box at z = 1 spans z from 0 to 2 and
  // touching counts as overlap. With a zero half axis some cross products vanish; on such an axis
  // everything projects to 0, so it can separate nothing and the other axes must decide.
  const Case cases[] = {
      {"centred on a vertex", {1, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}, UNIT_TRI, true},
      {"unit box at z = 2.5", {0, 0, 2.5f}, X, Y, Z, UNIT_TRI, false},
      {"unit box at z = 1 (touching)", {0, 0, 1}, X, Y, Z, UNIT_TRI, true},
      {"beyond the hypotenuse", {1, 1, 0}, {0.2f, 0, 0}, {0, 0.2f, 0}, {0, 0, 0.2f}, UNIT_TRI, false},
      {"across the hypotenuse", {1, 1, 0}, {0.6f, 0, 0}, {0, 0.6f, 0}, {0, 0, 0.6f}, UNIT_TRI, true},
      {"rotated 45 degrees about z, off the corner", {-0.6f, -0.6f, 0}, {0.5f, 0.5f, 0}, {-0.05f, 0.05f, 0},
       {0, 0, 0.05f}, UNIT_TRI, false},
      // No height: the square y = 0, |x| <= 1, |z| <= 1, whose normal is a0 x a1.
      {"flat box under a slanted triangle", O, X, Z, O,
       tri({-0.5f, 0.5f, 0.5f}, {0, 1.5f, -0.5f}, {-0.5f, 2.5f, -1.5f}), false},
      {"flat box through a slanted triangle", O, X, Z, O, tri({0, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0.3f}),
       true},
      // Flat and in the triangle's plane: only the edges' normals decide.
      {"flat box in the plane, off the hypotenuse", {1, 1, 0}, {0.2f, 0, 0}, {0, 0.2f, 0}, O, UNIT_TRI, false},
      {"flat box in the plane, over the hypotenuse", {0.6f, 0.6f, 0}, {0.2f, 0, 0}, {0, 0.2f, 0}, O, UNIT_TRI,
       true},
      {"a point in the plane, outside", {0.6f, 0.6f, 0}, O, O, O, UNIT_TRI, false},
      {"a point in the triangle", {0.2f, 0.2f, 0}, O, O, O, UNIT_TRI, true},
      // Sheared: the parallelogram (1, -0.5), (2, -0.5), (3, 0.5), (2, 0.5) in z = 0, whose slanted
      // side x - y = 1.5 has the normal a1 x a2, not a0 or a1.
      {"sheared box beside its slanted side", {2, 0, 0}, {0.5f, 0, 0}, {0.5f, 0.5f, 0}, {0, 0, 0.5f},
       tri({1.6f, 0.3f, 0}, {-0.3f, 0.6f, 0}, {0, 0.7f, 0}), false},
      {"sheared box over its slanted side", {2, 0, 0}, {0.5f, 0, 0}, {0.5f, 0.5f, 0}, {0, 0, 0.5f},
       tri({1.9f, 0.3f, 0}, {-0.3f, 0.6f, 0}, {0, 0.7f, 0}), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coll_box_triangle_overlap(c.m.data(), c.a0.data(), c.a1.data(), c.a2.data(), vtx(c.t, 0),
                                        vtx(c.t, 1), vtx(c.t, 2)),
              c.expected)
        << c.what;
  }
}

TEST(RayTriangle, ParameterOfTheHit) {
  struct Case {
    const char* what;
    Tri t;
    P3 o, p;
    float expected;
  };
  // Edges 1 and (1, 1e-5): the determinant rounds to 0.
  const Tri sliver = tri({0, 0, 0}, {1, 0, 0}, {1, 1e-5f, 0});
  // The hit is o + t (p - o), with t unbounded in both directions: from z = 1 towards z = 3 the
  // plane z = 0 lies at t = -0.5. A result of 0 also stands for no hit, so a hit exactly at o
  // cannot be told from a miss.
  const Case cases[] = {
      {"down onto the face", UNIT_TRI, {0.2f, 0.2f, 1}, {0.2f, 0.2f, 0}, 1},
      {"from the face up: a hit at o", UNIT_TRI, {0.2f, 0.2f, 0}, {0.2f, 0.2f, 1}, 0},
      {"behind the origin", UNIT_TRI, {0.2f, 0.2f, 1}, {0.2f, 0.2f, 3}, -0.5f},
      {"half way", UNIT_TRI, {0.2f, 0.2f, 4}, {0.2f, 0.2f, -4}, 0.5f},
      {"a corner", UNIT_TRI, {1, 0, 2}, {1, 0, 0}, 1},
      {"an edge", UNIT_TRI, {0.5f, 0.5f, 2}, {0.5f, 0.5f, 0}, 1},
      {"beside", UNIT_TRI, {0.6f, 0.6f, 1}, {0.6f, 0.6f, 0}, 0},
      {"parallel", UNIT_TRI, {0.2f, 0.2f, 1}, {1.2f, 0.2f, 1}, 0},
      {"zero triangle", tri({1, 1, 1}, {1, 1, 1}, {1, 1, 1}), {0, 0, 0}, {1, 1, 1}, 0},
      {"a sliver, far beside it", sliver, {100, 0, 1}, {100, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(coll_ray_triangle(c.t.data(), c.o.data(), c.p.data()), c.expected) << c.what;
  }
}

TEST(ConeTriangle, VerticesEdgesAndFace) {
  // The cone test takes the cosine of the half angle, here 10 degrees. At z = 5 such a cone is
  // about 0.88 wide from its axis, which is why the edge at y = 0.1 below is hit and the one at y
  // = 1 is not.
  const float c10 = std::cos(10 * 0.017453292f);
  struct Case {
    const char* what;
    P3 a, k;
    Tri t;
    bool expected;
  };
  const P3 Z = {0, 0, 1}, O = {0, 0, 0};
  // a is the unit axis and k the apex. In the two cases with the face around the axis every edge
  // stays outside the cone, so only the crossing of axis and face can find them, and it must do so
  // for either winding, which flips the normal.
  const Case cases[] = {
      {"a vertex on the axis", Z, O, tri({0, 0, 5}, {3, 0, 5}, {0, 3, 5}), true},
      {"all behind the apex", Z, O, tri({0, 0, -5}, {3, 0, -1}, {0, 3, -1}), false},
      {"all behind, the axis line through it", Z, {0, 0, 1}, tri({-1, -1, 0}, {1, -1, 0}, {0, 1, 0}), false},
      {"an edge across the axis", Z, O, tri({-3, 0.1f, 5}, {3, 0.1f, 5}, {0, 9, 5}), true},
      {"an edge just outside", Z, O, tri({-3, 1, 5}, {3, 1, 5}, {0, 9, 5}), false},
      {"the face around the axis", Z, O, tri({-3, -3, 5}, {3, -3, 5}, {0, 3, 5}), true},
      {"the face, wound the other way", Z, O, tri({-3, -3, 5}, {0, 3, 5}, {3, -3, 5}), true},
      {"an edge from the front to behind the apex", Z, O, tri({-3, 0.1f, 5}, {6, 0.1f, -1}, {9, 9, -5}), true},
      {"an edge from behind the apex to the front", Z, O, tri({6, 0.1f, -1}, {-3, 0.1f, 5}, {9, 9, -5}), true},
      {"an edge from the front to behind, missing", Z, O, tri({-3, 1, 5}, {6, 1, -1}, {9, 9, -5}), false},
      // The axis line crosses the face behind the apex.
      {"the face behind the apex", Z, O, tri({-1, -1, -1}, {1, -1, -1}, {0, 5, 0.5f}), false},
      // Apex on the floor y = 0, axis along it.
      {"a floor triangle off the axis", Z, O, tri({10, 0, 0}, {11, 0, 0}, {10, 0, 1}), false},
      {"a floor triangle across the axis", {1, 0, 0}, O, tri({10, 0, -5}, {10, 0, 5}, {30, 0, -30}), true},
      {"zero area, in front", Z, O, tri({5, 0, 5}, {6, 0, 5}, {7, 0, 5}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coll_cone_triangle(c.a.data(), c.k.data(), c10, vtx(c.t, 0), vtx(c.t, 1), vtx(c.t, 2)), c.expected)
        << c.what;
  }
}

TEST(SphereBox, SquaredDistanceToTheBox) {
  struct Case {
    P3 s;
    float rr;
    bool expected;
  };
  // The centre is given in the box's own coordinates, with half sizes 2, 3 and 4, and rr is the
  // squared radius. (3, 4, 5) is 1 outside on each axis, hence a squared distance of 3; equality
  // counts as touching.
  const Case cases[] = {
      {{2, 3, 4}, 0, true},  {{-2, 3, -4}, 0, true},    // corners, any radius
      {{3, 0, 0}, 1, true},  {{3, 0, 0}, 0.99f, false},  // touching at hx + 1
      {{0, 0, 0}, 0, true},  {{3, 4, 5}, 3, true},      {{3, 4, 5}, 2.99f, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coll_sphere_box_overlap(c.s.data(), c.rr, 2, 3, 4), c.expected)
        << "centre (" << c.s[0] << ", " << c.s[1] << ", " << c.s[2] << ") rr " << c.rr;
  }
}

// ---------------------------------------------------------------- double-precision references

struct D3 {
  // clip_overlap reaches a coordinate by its axis number, counting from the address of x, so the
  // three doubles must stay together in this order.
  double x, y, z;
};
D3 d3(const float* p) { return {p[0], p[1], p[2]}; }
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double len(D3 a) { return std::sqrt(dot(a, a)); }

// The seed is fixed and each test makes its own generator, so a case number in a failure message
// leads to the same case on the next run with the same library. The distribution's values may
// differ between standard libraries, which is why the tests below ask for minimum counts only.
struct Rng {
  std::mt19937 gen{20240613};
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
  P3 point(float lo, float hi) { return {uniform(lo, hi), uniform(lo, hi), uniform(lo, hi)}; }
  Tri triangle() { return tri(point(-1, 1), point(-1, 1), point(-1, 1)); }
};

// Moller-Trumbore: o + t w = v0 + b e1 + g e2.
struct RayHit {
  // t runs along w in units of its length, b and g are the weights of the second and third vertex,
  // and the first has 1 - b - g. When solved is false the numbers are placeholders and must not be
  // read.
  double t, b, g;
  bool solved;
};
RayHit solve_ray(const Tri& t, D3 o, D3 w) {
  D3 v0 = d3(vtx(t, 0)), e1 = d3(vtx(t, 1)) - v0, e2 = d3(vtx(t, 2)) - v0;
  D3 pv = cross(w, e2);
  // Its size is |w| times |e1 x e2| times the sine of the angle between ray and plane. The
  // threshold below is scaled by the same lengths, so it drops rays within about 0.001 radians of
  // the plane whatever the size of the triangle.
  double det = dot(e1, pv);
  // Grazing rays decide their hits in the last bits.
  if (std::fabs(det) < 1e-3 * len(w) * len(cross(e1, e2))) return {0, 0, 0, false};
  D3 tv = o - v0, qv = cross(tv, e1);
  // For UNIT_TRI, o = (0.2, 0.2, 1) and w = (0, 0, -1): pv = (1, 0, 0), det = 1 and qv = (0, 1,
  // -0.2), which gives t = 1 and b = g = 0.2.
  return {dot(e2, qv) / det, dot(tv, pv) / det, dot(w, qv) / det, true};
}

double segment_distance(D3 s, D3 a, D3 b) {
  D3 e = b - a;
  // Clamping makes the nearest end count for points past the segment. The ends must differ, or the
  // division is 0 / 0.
  double t = std::clamp(dot(s - a, e) / dot(e, e), 0.0, 1.0);
  return len(s - (a + e * t));
}

double edge_distance(const Tri& t, D3 x) {
  double d = 1e30;
  for (int i = 0; i < 3; ++i) d = std::min(d, segment_distance(x, d3(vtx(t, i)), d3(vtx(t, (i + 1) % 3))));
  return d;
}

// Distance from a point of the triangle's plane to the triangle: 0 inside.
double distance_in_plane(const Tri& t, D3 x) {
  D3 v[3] = {d3(vtx(t, 0)), d3(vtx(t, 1)), d3(vtx(t, 2))};
  D3 n = cross(v[1] - v[0], v[2] - v[0]);
  bool inside = true;
  // The normal n turns round with the winding just as these cross products do, so the signs hold
  // for either order of the vertices. Points on an edge give 0 and count as inside.
  for (int i = 0; i < 3; ++i) inside &= dot(cross(v[(i + 1) % 3] - v[i], x - v[i]), n) >= 0;
  return inside ? 0 : edge_distance(t, x);
}

double longest_edge(const Tri& t) {
  D3 v[3] = {d3(vtx(t, 0)), d3(vtx(t, 1)), d3(vtx(t, 2))};
  return std::max({len(v[1] - v[0]), len(v[2] - v[1]), len(v[0] - v[2])});
}

// The angle-sum test counts a point of the plane as inside up to about 0.8 % of
// an edge's length outside that edge (the sum passes 0.99 x 2 pi there).
double angle_sum_slack(const Tri& t) { return 0.01 * longest_edge(t); }

TEST(RandomCrossCheck, RayTriangleAgainstMollerTrumbore) {
  Rng rng;
  int hits = 0, misses = 0;
  for (int i = 0; i < 20000; ++i) {
    Tri t = rng.triangle();
    P3 o = rng.point(-3, 3);
    // Aim near the triangle, from either side and at any distance.
    float b = rng.uniform(-0.3f, 1.3f), g = rng.uniform(-0.3f, 1.3f);
    D3 target = d3(vtx(t, 0)) + (d3(vtx(t, 1)) - d3(vtx(t, 0))) * b + (d3(vtx(t, 2)) - d3(vtx(t, 0))) * g;
    // The factor puts the hit at t = 1 / factor: negative factors place the triangle behind the
    // origin, and small ones far beyond p.
    D3 w = (target - d3(o.data())) * rng.uniform(-2, 2);
    P3 p = {float(o[0] + w.x), float(o[1] + w.y), float(o[2] + w.z)};
    // Taken again from the rounded p, so that the reference solves the very ray the
    // single-precision code is given.
    D3 wf = d3(p.data()) - d3(o.data());
    RayHit ref = solve_ray(t, d3(o.data()), wf);
    if (!ref.solved) continue;
    double margin = 1e-4;
    // Cases between in and out, within the margin of an edge, satisfy neither and are not
    // asserted.
    bool in = ref.b > margin && ref.g > margin && ref.b + ref.g < 1 - margin;
    bool out = ref.b < -margin || ref.g < -margin || ref.b + ref.g > 1 + margin;
    if (std::fabs(ref.t) < 1e-4) continue;  // a hit at the origin reads as none
    float got = coll_ray_triangle(t.data(), o.data(), p.data());
    if (in) {
      ++hits;
      ASSERT_NEAR(got, ref.t, 1e-3 * std::max(1.0, std::fabs(ref.t))) << "case " << i;
    } else if (out) {
      ++misses;
      ASSERT_EQ(got, 0) << "case " << i << ": expected no hit, reference t " << ref.t;
    }
  }
  // The minimum counts keep the test from passing with nearly all its cases skipped.
  EXPECT_GT(hits, 2000);
  EXPECT_GT(misses, 8000);
}

TEST(RandomCrossCheck, SegmentTriangleAgainstMollerTrumbore) {
  Rng rng;
  int crossing = 0, apart = 0;
  for (int i = 0; i < 20000; ++i) {
    Tri t = rng.triangle();
    P3 p1 = rng.point(-2, 2), p2 = rng.point(-2, 2);
    D3 a = d3(p1.data()), w = d3(p2.data()) - a;
    RayHit ref = solve_ray(t, a, w);
    if (!ref.solved) continue;
    D3 x = a + w * ref.t;
    double outside = distance_in_plane(t, x);
    bool on_segment = ref.t > 1e-4 && ref.t < 1 - 1e-4;
    bool off_segment = ref.t < -1e-4 || ref.t > 1 + 1e-4;
    // A distance of 0 only says inside or on an edge, so the distance to the edges is needed as
    // well to keep clear of the boundary.
    bool in = outside == 0 && edge_distance(t, x) > 1e-4;
    bool out = outside > angle_sum_slack(t) + 1e-4;
    bool got = coll_segment_triangle(t.data(), p1.data(), p2.data(), 3);
    if (on_segment && in) {
      ++crossing;
      ASSERT_TRUE(got) << "case " << i << ": the segment crosses at t " << ref.t;
    } else if (off_segment || (on_segment && out)) {
      ++apart;
      ASSERT_FALSE(got) << "case " << i << ": t " << ref.t << ", " << outside << " outside";
    }
  }
  EXPECT_GT(crossing, 300);
  EXPECT_GT(apart, 8000);
}

TEST(RandomCrossCheck, SphereTriangleAgainstClosestPoint) {
  Rng rng;
  int touching = 0, apart = 0;
  for (int i = 0; i < 20000; ++i) {
    Tri t = rng.triangle();
    P3 s = rng.point(-1.5f, 1.5f);
    float r = rng.uniform(0.05f, 1);
    D3 c = d3(s.data()), v0 = d3(vtx(t, 0));
    D3 n = cross(d3(vtx(t, 1)) - v0, d3(vtx(t, 2)) - v0);
    // n is twice the area long here; for a sliver its direction is too uncertain to set the plane.
    if (len(n) < 1e-3) continue;
    n = n * (1 / len(n));
    double d = dot(c - v0, n);
    // The foot of the perpendicular from the centre. Its distance to the triangle and d are at
    // right angles, so hypot gives the true distance to the closest point.
    double in_plane = distance_in_plane(t, c - n * d);
    double dist = std::hypot(d, in_plane);
    if (std::fabs(dist - r) < 1e-4) continue;
    // The sphere misses by a little, yet the angle sum may take the foot for inside. With r = 0.5,
    // d = 0.4999 and the foot 0.02 outside, the distance is 0.5003, but a triangle whose longest
    // edge is 2.5 has a slack of 0.025: either answer is allowed.
    if (dist > r && std::fabs(d) < r && in_plane <= angle_sum_slack(t)) continue;
    bool got = coll_sphere_triangle(t.data(), s.data(), 3, r);
    if (dist < r) ++touching; else ++apart;
    ASSERT_EQ(got, dist < r) << "case " << i << ": distance " << dist << ", radius " << r;
  }
  EXPECT_GT(touching, 1500);
  EXPECT_GT(apart, 8000);
}

// Overlap of the triangle with the box scaled by `scale` about its centre: the
// triangle in the box's coordinates, clipped by the six slabs.
bool clip_overlap(const Tri& t, D3 m, D3 a0, D3 a1, D3 a2, double scale) {
  // Dotting with these and dividing by det gives coordinates along the half axes even when those
  // are not perpendicular, and the box becomes the cube from -1 to 1. For the first sheared box of
  // the table, vertex (1.6, 0.3, 0) gets -1.4 along a0 and so lies outside. A flat box has det 0
  // and cannot be used here.
  D3 r0 = cross(a1, a2), r1 = cross(a2, a0), r2 = cross(a0, a1);
  double det = dot(a0, r0);
  std::vector<D3> poly;
  for (int i = 0; i < 3; ++i) {
    D3 q = d3(vtx(t, i)) - m;
    poly.push_back({dot(q, r0) / det, dot(q, r1) / det, dot(q, r2) / det});
  }
  for (int axis = 0; axis < 3; ++axis) {
    for (double side : {1.0, -1.0}) {
      // Returns a signed distance, not a yes or no: 0 or less is within the slab's side.
      auto inside = [&](D3 p) { return side * (&p.x)[axis] - scale; };
      std::vector<D3> out;
      for (size_t j = 0; j < poly.size(); ++j) {
        D3 p = poly[j], q = poly[(j + 1) % poly.size()];
        double fp = inside(p), fq = inside(q);
        if (fp <= 0) out.push_back(p);
        // Adds the crossing only when the signs strictly differ, so a corner on the slab is not
        // added twice. With fp = -1 and fq = 3 the cut is a quarter of the way from p to q.
        if ((fp < 0 && fq > 0) || (fp > 0 && fq < 0)) out.push_back(p + (q - p) * (fp / (fp - fq)));
      }
      poly = out;
      if (poly.empty()) return false;
    }
  }
  return true;
}

TEST(RandomCrossCheck, BoxTriangleAgainstClipping) {
  Rng rng;
  int overlapping = 0, apart = 0;
  for (int i = 0; i < 20000; ++i) {
    Tri t = rng.triangle();
    P3 m = rng.point(-1.5f, 1.5f);
    // Every third box is sheared: its axes at any angle and length.
    P3 a[3];
    if (i % 3 == 0) {
      for (P3& axis : a) axis = rng.point(-0.7f, 0.7f);
    } else {
      D3 u = {rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
      D3 v = {rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
      // e0 and e1 are made unit and perpendicular, so their cross product e2 already has length 1;
      // each axis then gets a half size of its own.
      D3 e0 = u * (1 / len(u)), e1 = cross(e0, v), e2;
      e1 = e1 * (1 / len(e1));
      e2 = cross(e0, e1);
      D3 axes[3] = {e0 * rng.uniform(0.05f, 0.7f), e1 * rng.uniform(0.05f, 0.7f), e2 * rng.uniform(0.05f, 0.7f)};
      for (int j = 0; j < 3; ++j) a[j] = {float(axes[j].x), float(axes[j].y), float(axes[j].z)};
    }
    D3 b0 = d3(a[0].data()), b1 = d3(a[1].data()), b2 = d3(a[2].data());
    // The ratio is 1 for perpendicular axes and falls to 0 as they flatten, so this drops only
    // sheared boxes, whose det would make the clipping unreliable.
    if (std::fabs(dot(b0, cross(b1, b2))) < 0.05 * len(b0) * len(b1) * len(b2)) continue;
    D3 c = d3(m.data());
    // If the slightly smaller box overlaps, so does the slightly larger one. The two answers
    // differ only when the triangle passes within that thin shell, where the case is skipped.
    bool surely = clip_overlap(t, c, b0, b1, b2, 1 - 1e-4);
    bool possibly = clip_overlap(t, c, b0, b1, b2, 1 + 1e-4);
    if (surely != possibly) continue;
    bool got = coll_box_triangle_overlap(m.data(), a[0].data(), a[1].data(), a[2].data(), vtx(t, 0), vtx(t, 1),
                                         vtx(t, 2));
    if (surely) ++overlapping; else ++apart;
    ASSERT_EQ(got, surely) << "case " << i << (i % 3 == 0 ? " (sheared)" : "");
  }
  EXPECT_GT(overlapping, 1500);
  EXPECT_GT(apart, 8000);
}

// The largest cosine between the axis and a direction from the apex to a point
// of the triangle, clipped to the apex's front side (0 when nothing is in front).
double largest_axis_cosine(const Tri& t, D3 a, D3 k) {
  D3 v[3] = {d3(vtx(t, 0)), d3(vtx(t, 1)), d3(vtx(t, 2))};
  RayHit axis = solve_ray(t, k, a);
  // Where the axis itself meets the triangle the cosine is at its greatest, 1. Otherwise the
  // largest value is reached on the outline, so the search along the edges below is enough.
  if (axis.solved && axis.t >= 0 && axis.b >= 0 && axis.g >= 0 && axis.b + axis.g <= 1) return 1;
  auto cosine = [&](D3 x) { return dot(a, x - k) / len(x - k); };
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    D3 p = v[i], q = v[(i + 1) % 3];
    double sp = dot(a, p - k), sq = dot(a, q - k);
    // With both ends behind the apex nothing of the edge counts. If that holds for all three
    // edges, best stays 0, below the cosine of any cone used here.
    if (sp < 0 && sq < 0) continue;
    // The front part of the edge, on which the cosine has a single peak.
    D3 cut = p + (q - p) * (sp / (sp - sq));
    // The end behind the apex moves to the point level with it, where the cosine is 0. With both
    // ends in front, cut goes unused.
    if (sp < 0) p = cut;
    if (sq < 0) q = cut;
    double lo = 0, hi = 1;
    // Each step keeps two thirds of the range around the peak, so 200 steps narrow it far below
    // what a double can resolve.
    for (int step = 0; step < 200; ++step) {
      double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
      if (cosine(p + (q - p) * m1) < cosine(p + (q - p) * m2)) lo = m1; else hi = m2;
    }
    best = std::max({best, cosine(p), cosine(q), cosine(p + (q - p) * lo)});
  }
  return best;
}

TEST(RandomCrossCheck, ConeTriangleAgainstTheLargestAxisCosine) {
  Rng rng;
  int inside = 0, outside = 0, face_only = 0;
  for (int i = 0; i < 20000; ++i) {
    Tri t = rng.triangle();
    P3 k = rng.point(-2, 2);
    D3 dir = {rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
    if (len(dir) < 0.1) continue;
    dir = dir * (1 / len(dir));
    P3 a = {float(dir.x), float(dir.y), float(dir.z)};
    float c = std::cos(rng.uniform(3, 60) * 0.017453292f);
    double best = largest_axis_cosine(t, d3(a.data()), d3(k.data()));
    if (std::fabs(best - c) < 1e-4) continue;
    bool got = coll_cone_triangle(a.data(), k.data(), c, vtx(t, 0), vtx(t, 1), vtx(t, 2));
    if (best > c) ++inside; else ++outside;
    // Exactly 1 is what the branch for an axis meeting the triangle returns. An edge may lie in
    // the cone as well, so these are not only cases that the face alone decides.
    if (best == 1) ++face_only;
    ASSERT_EQ(got, best > c) << "case " << i << ": largest cosine " << best << ", cone cosine " << c;
  }
  EXPECT_GT(inside, 1500);
  EXPECT_GT(outside, 8000);
  EXPECT_GT(face_only, 100);
}

TEST(RandomCrossCheck, SphereBoxAgainstClosestPoint) {
  Rng rng;
  int overlapping = 0, apart = 0;
  for (int i = 0; i < 20000; ++i) {
    P3 s = rng.point(-4, 4);
    P3 h = rng.point(0, 2);
    float r = rng.uniform(0, 2);
    double q = 0;
    for (int j = 0; j < 3; ++j) {
      // How far the centre lies outside the box on this axis, 0 when it is between the two faces.
      // A centre inside the box thus has distance 0 and overlaps at any radius above the margin.
      double out = std::max(0.0, std::fabs(double(s[j])) - h[j]);
      q += out * out;
    }
    double dist = std::sqrt(q);
    if (std::fabs(dist - r) < 1e-4) continue;
    bool got = coll_sphere_box_overlap(s.data(), r * r, h[0], h[1], h[2]);
    if (dist < r) ++overlapping; else ++apart;
    ASSERT_EQ(got, dist < r) << "case " << i << ": distance " << dist << ", radius " << r;
  }
  EXPECT_GT(overlapping, 1500);
  EXPECT_GT(apart, 8000);
}

}  // namespace
