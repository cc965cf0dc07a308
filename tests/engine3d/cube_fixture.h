// A cube of triangles for the collision and debug-drawing tests, built into an
// object slot vertex by vertex as separate triangles.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine3d/engine.h"

using P3 = std::array<double, 3>;
using Tri = std::array<P3, 3>;

// The cube of half side h about the origin, two triangles per face, faces in
// the order -x, +x, -y, +y, -z, +z: triangle 10 (vertices 30..32) is the +z
// face's half below its diagonal y = x; the first vertex is (-h, -h, -h).
inline std::vector<Tri> cube(double h) {
  std::vector<Tri> out;
  for (int axis = 0; axis < 3; ++axis) {
    for (double side : {-1.0, 1.0}) {
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      const double su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
      P3 c[4];
      for (int i = 0; i < 4; ++i) {
        c[i][axis] = side * h;
        c[i][u] = su[i] * h;
        c[i][v] = sv[i] * h;
      }
      out.push_back({c[0], c[1], c[2]});
      out.push_back({c[0], c[2], c[3]});
    }
  }
  return out;
}

// The triangles as one frame of separate triangles in the object; the
// builder's echo of every vertex is kept off the test's output.
inline void build_triangles(Prisms3D& engine, int32_t object, const std::vector<Tri>& triangles) {
  ::testing::internal::CaptureStdout();
  engine.build_start(object, 0);
  for (const Tri& t : triangles)
    for (const P3& p : t) engine.build_add_vertex(p[0], p[1], p[2], 0, 0, 0xFFFFFF);
  engine.build_end();
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(engine.object_slots.data[object].used);
}
