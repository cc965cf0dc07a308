// Column-major 4 x 4 matrices for the engine's tests: written out by hand,
// compared element by element with the whole of both printed on a mismatch.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>

using Mat4 = std::array<float, 16>;

inline const Mat4 IDENTITY4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

inline Mat4 mat4_of(const float* m) {
  Mat4 out;
  for (int i = 0; i < 16; ++i) out[i] = m[i];
  return out;
}

inline std::string mat4_text(const Mat4& m) {
  std::ostringstream os;
  for (int row = 0; row < 4; ++row) {
    os << "\n  ";
    for (int c = 0; c < 4; ++c) os << m[4 * c + row] << (c < 3 ? ", " : "");
  }
  return os.str();
}

inline ::testing::AssertionResult matrices_near(const Mat4& got, const Mat4& want, float tolerance = 1e-5f) {
  for (int i = 0; i < 16; ++i) {
    if (!(std::fabs(got[i] - want[i]) <= tolerance * std::fmax(1.0f, std::fabs(want[i]))))
      return ::testing::AssertionFailure() << "element " << i << " (row " << i % 4 << ", column " << i / 4
                                           << ")\nexpected:" << mat4_text(want) << "\ngot:" << mat4_text(got);
  }
  return ::testing::AssertionSuccess();
}
