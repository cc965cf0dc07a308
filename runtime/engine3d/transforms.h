// The 4 x 4 matrices of the 3D engine, single precision and column-major
// (element (row r, column c) at index 4c + r, the order glLoadMatrixf takes):
// products, the cofactor inverse, axis-angle rotations, the perspective,
// orthographic and look-at builders, projection of points between world and
// screen, and the frustum test of a sphere. Also the record of one level of the
// engine's transform stack. Nothing here allocates; only the e3d_matrix_*
// builders call OpenGL (on the current matrix).
#pragma once

#include <cstdint>

// Degrees to radians as the engine converts them, in single precision.
constexpr float E3D_DEG_TO_RAD = 0.017453292f;

// out = a x b; out may be a or b.
void mat4_multiply(const float a[16], const float b[16], float out[16]);
void mat4_identity(float m[16]);
// out = m x (v0, v1, v2, v3).
void mat4_transform(const float m[16], const float v[4], float out[4]);
// The inverse by cofactors and determinant; false (out untouched) when the
// determinant is exactly 0.
bool mat4_invert(const float m[16], float out[16]);
// The rotation by angle degrees about the axis. An axis with one nonzero
// component turns about that coordinate axis by its sign; any other axis is
// normalised, and one no longer than 0.0001 gives no rotation (false).
bool mat4_rotation(float angle, float x, float y, float z, float out[16]);

// The matrices of glFrustum, glOrtho and gluLookAt, written to out; the
// e3d_matrix_* forms also multiply the first two onto, and load the third
// into, the current OpenGL matrix.
void e3d_frustum(float left, float right, float bottom, float top, float near_z, float far_z, float out[16]);
void e3d_look_at(const float eye[3], const float target[3], const float up[3], float out[16]);
void e3d_matrix_frustum(float left, float right, float bottom, float top, float near_z, float far_z, float out[16]);
void e3d_matrix_ortho(float left, float right, float bottom, float top, float near_z, float far_z, float out[16]);
void e3d_matrix_look_at(const float eye[3], const float target[3], const float up[3], float out[16]);

// Products of three-component vectors.
inline float e3d_dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void e3d_cross3(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Made a unit vector unless its squared length is at most 1e-7, when it stays
// as it is: the engine's rule for directions.
void e3d_normalise(float v[3]);

// The tangent's odd polynomial, good on 0..pi/2, by which the scene start
// sizes its view volume.
float e3d_poly_tan(float h);

// World point to screen: x, y in the units of the viewport rectangle (x, y, w,
// h; y down from the top), depth 0 at the near and 1 at the far plane. False,
// and nothing written, when the point's clip w is exactly 0.
bool e3d_project(float x, float y, float z, float& sx, float& sy, float& depth, const int32_t viewport[4],
                 const float projection[16], const float view[16]);
// The inverse, from a screen point with y up from the viewport's bottom edge
// (a singular projection x view counts as the identity). False, and nothing
// written, when the point's w is exactly 0.
bool e3d_unproject(float sx, float sy, float depth, float& x, float& y, float& z, const int32_t viewport[4],
                   const float projection[16], const float view[16]);
// False only when the sphere lies wholly outside one of the six planes.
bool e3d_frustum_sphere_test(const float planes[6][4], float x, float y, float z, float radius);

constexpr int TRANSFORM_LEVELS = 16;
constexpr int TRANSFORM_PENDING = 16;  // rotations, and matrices, a level records

struct TransformRotation {
  float angle;  // degrees
  float x, y, z;
};

// One level of the transform stack: the operations recorded since it was
// started, and its model matrix, which folding brings up to date.
struct TransformLevel {
  int32_t op_count;
  int32_t rotation_count;
  TransformRotation rotations[TRANSFORM_PENDING];
  float scale_vector[3];
  float move_vector[3];
  float matrix_ops[TRANSFORM_PENDING][16];
  float model_matrix[16];
  int32_t matrix_valid;
};
