// The engine's 4 x 4 matrix work and its transform stack: levels record a
// translation, a scale, rotations and whole matrices, and fold them into the
// level's model matrix only when a user of the level asks for it. The language's
// transform commands. Single precision throughout; nothing allocates.
#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "core/rt_array.h"
#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "engine3d/transforms.h"
#include "gfx2d/device.h"

namespace {

constexpr float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Divided by its length unless that is 0.
void normalise3(float v[3]) {
  const float length = std::sqrt(e3d_dot3(v, v));
  // Only an exact 0 is left alone, unlike in e3d_normalise: (0.0001, 0, 0) becomes (1, 0, 0) here
  // and stays unchanged there.
  if (length == 0.0f) return;
  for (int i = 0; i < 3; ++i) v[i] /= length;
}

// A one-dimensional array of exactly 16 numbers.
bool is_matrix_array(const RtArray& a) { return a.dim0 == 16 && a.dim1 == 0; }

// An array that already has the right shape is overwritten in place; any other is redimensioned
// first. The numbers keep the column-major order, so a translation lands in elements 12 to 14.
void store_matrix(RtArray& a, const float m[16]) {
  if (!is_matrix_array(a)) arr_dim_double(a, 16, 0, 0, 0);
  for (int32_t i = 0; i < 16; ++i) arr_at1<double>(a, i) = m[i];
}

// A level with nothing pending on the base matrix.
void start_level(TransformLevel& level, const float base[16]) {
  // Zero counts are enough to drop old entries, since folding reads only below them.
  level.op_count = 0;
  level.rotation_count = 0;
  level.scale_vector[0] = level.scale_vector[1] = level.scale_vector[2] = 1.0f;
  level.move_vector[0] = level.move_vector[1] = level.move_vector[2] = 0.0f;
  std::memcpy(level.model_matrix, base, sizeof level.model_matrix);
  level.matrix_valid = 1;
}

// The current level starts again from its parent's matrix, keeping its move
// and scale.
void restart_level(Prisms3D& e) {
  // Rotations and recorded matrices are dropped here, so they have to be given after the move and
  // scale they belong with. The parent's matrix is up to date because e3d_cmd_push_matrix folds it
  // before the child starts.
  TransformLevel& level = e.transform_level();
  std::memcpy(level.model_matrix, e.transform_index > 0 ? e.transform_stack[e.transform_index - 1].model_matrix : IDENTITY,
              sizeof level.model_matrix);
  // The fresh copy lacks the move and scale that were kept, so it must still be folded.
  level.matrix_valid = 0;
  level.rotation_count = 0;
  level.op_count = 0;
}

}  // namespace

void e3d_normalise(float v[3]) {
  const float squared = e3d_dot3(v, v);
  // Compared before taking the root: 1e-7 squared corresponds to a length of about 0.000316.
  if (squared <= 1e-7f) return;
  const float length = std::sqrt(squared);
  for (int i = 0; i < 3; ++i) v[i] /= length;
}

void mat4_identity(float m[16]) { std::memcpy(m, IDENTITY, sizeof IDENTITY); }

// Each column of the result is a times that column of b, so a point meets b first and then a. The
// scratch array lets fold_transform multiply in place, where writing straight to out would destroy
// values still to be read.
void mat4_multiply(const float a[16], const float b[16], float out[16]) {
  float r[16];
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row)
      r[4 * c + row] = a[row] * b[4 * c] + a[4 + row] * b[4 * c + 1] + a[8 + row] * b[4 * c + 2] +
                       a[12 + row] * b[4 * c + 3];
  std::memcpy(out, r, sizeof r);
}

void mat4_transform(const float m[16], const float v[4], float out[4]) {
  float r[4];
  for (int row = 0; row < 4; ++row) r[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
  std::memcpy(out, r, sizeof r);
}

// Fills inv with the transposed cofactors, then divides by the determinant. For a diagonal of 2,
// 2, 2, 1, inv[0] is 4 and the determinant 8, so out[0] is 0.5. As out is written only at the end,
// it may be m itself.
bool mat4_invert(const float m[16], float out[16]) {
  float inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // Expands along the first column of m, reusing cofactors already computed.
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  // Only an exact 0 is refused; a nearly singular matrix passes and gives very large elements.
  if (det == 0.0f) return false;
  for (int i = 0; i < 16; ++i) out[i] = inv[i] / det;
  return true;
}

bool mat4_rotation(float angle, float x, float y, float z, float out[16]) {
  const int nonzero = (x != 0.0f) + (y != 0.0f) + (z != 0.0f);
  // Taking just the sign keeps a coordinate axis exact and accepts very short ones: (0, 0,
  // 0.00001) becomes (0, 0, 1), though the length test below would reject it. An all-zero axis
  // goes to that test and fails.
  if (nonzero == 1) {
    x = x > 0.0f ? 1.0f : x < 0.0f ? -1.0f : 0.0f;
    y = y > 0.0f ? 1.0f : y < 0.0f ? -1.0f : 0.0f;
    z = z > 0.0f ? 1.0f : z < 0.0f ? -1.0f : 0.0f;
  } else {
    const float length = std::sqrt(x * x + y * y + z * z);
    if (length <= 0.0001f) return false;
    x /= length;
    y /= length;
    z /= length;
  }
  const float radians = angle * E3D_DEG_TO_RAD;
  const float c = std::cos(radians), s = std::sin(radians), t = 1.0f - c;
  // Each line written here is a column. For 90 degrees about z the first is about (0, 1, 0, 0), so
  // the x axis turns to the y axis.
  const float m[16] = {x * x * t + c,     y * x * t + z * s, x * z * t - y * s, 0,
                       x * y * t - z * s, y * y * t + c,     y * z * t + x * s, 0,
                       x * z * t + y * s, y * z * t - x * s, z * z * t + c,     0,
                       0,                 0,                 0,                 1};
  std::memcpy(out, m, sizeof m);
  return true;
}

// Each pair l and r, b and t, n and f must differ, since the differences are divisors. With n = 1
// and f = 3, elements 10 and 14 are -2 and -3: z = -1 gives depth -1 / 1 = -1, and z = -3 gives 3
// / 3 = 1.
void e3d_frustum(float l, float r, float b, float t, float n, float f, float out[16]) {
  const float m[16] = {2 * n / (r - l),   0,                 0,                    0,
                       0,                 2 * n / (t - b),   0,                    0,
                       (r + l) / (r - l), (t + b) / (t - b), -(f + n) / (f - n),   -1,
                       0,                 0,                 -2 * f * n / (f - n), 0};
  std::memcpy(out, m, sizeof m);
}

// The caller gets only this factor in out, not the product left on the current OpenGL matrix.
void e3d_matrix_frustum(float l, float r, float b, float t, float n, float f, float out[16]) {
  e3d_frustum(l, r, b, t, n, f, out);
  glMultMatrixf(out);
}

void e3d_matrix_ortho(float l, float r, float b, float t, float n, float f, float out[16]) {
  dev_ortho_matrix(l, r, b, t, n, f, out);
  glMultMatrixf(out);
}

// The z axis runs from target to eye because the view looks along -z. Eye (0, 0, 5), target at the
// origin and up (0, 1, 0) give x = (1, 0, 0), y = (0, 1, 0) and a z translation of -5, so the
// target lands at z = -5.
void e3d_look_at(const float eye[3], const float target[3], const float up[3], float out[16]) {
  float z[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
  normalise3(z);
  float x[3], y[3];
  e3d_cross3(up, z, x);
  // y from x before x is made a unit vector: the same direction.
  e3d_cross3(z, x, y);
  normalise3(x);
  normalise3(y);
  // The axes lie along the rows, which inverts the camera's rotation, and the last column then
  // brings the eye to the origin.
  const float m[16] = {x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0,
                       -e3d_dot3(x, eye), -e3d_dot3(y, eye), -e3d_dot3(z, eye), 1};
  std::memcpy(out, m, sizeof m);
}

void e3d_matrix_look_at(const float eye[3], const float target[3], const float up[3], float out[16]) {
  e3d_look_at(eye, target, up, out);
  glLoadMatrixf(out);
}

// Deeper levels need no clearing, because e3d_cmd_push_matrix starts each one afresh.
void Prisms3D::reset_transforms() {
  transform_index = 0;
  start_level(transform_stack[0], IDENTITY);
}

// Pending operations stay recorded: a later fold applies them again, together
// with whatever was added since, to the matrix already folded.
void Prisms3D::fold_transform() {
  // Every factor is multiplied on the right, so a point meets them in reverse: scale, rotations,
  // move, recorded matrices, then the starting matrix. From an identity start, scale (2, 1, 1) and
  // move (5, 0, 0) take (1, 0, 0) to 2 + 5 = 7 on x.
  TransformLevel& level = transform_level();
  if (level.matrix_valid) return;
  float* m = level.model_matrix;
  for (int32_t i = 0; i < level.op_count; ++i) mat4_multiply(m, level.matrix_ops[i], m);
  const float* move = level.move_vector;
  if (move[0] != 0.0f || move[1] != 0.0f || move[2] != 0.0f) {
    float t[16];
    mat4_identity(t);
    t[12] = move[0];
    t[13] = move[1];
    t[14] = move[2];
    mat4_multiply(m, t, m);
  }
  // Running from last to first puts the earliest rotation nearest the point, so rotations act in
  // the order they were given.
  for (int32_t i = level.rotation_count; i-- > 0;) {
    const TransformRotation& r = level.rotations[i];
    float rotation[16];
    // An axis too short to give a rotation is passed over and the rest still apply.
    if (mat4_rotation(r.angle, r.x, r.y, r.z, rotation)) mat4_multiply(m, rotation, m);
  }
  const float* scale = level.scale_vector;
  if (scale[0] != 1.0f || scale[1] != 1.0f || scale[2] != 1.0f) {
    // Scaling the first three columns equals multiplying by a scale matrix on the right; the
    // translation column stays as it is.
    for (int c = 0; c < 3; ++c)
      for (int row = 0; row < 4; ++row) m[4 * c + row] *= scale[c];
  }
  level.matrix_valid = 1;
}

// Multiplies onto the current OpenGL matrix, so the view must already be there. Folding first
// matters because the commands only record.
void Prisms3D::apply_transform() {
  fold_transform();
  glMultMatrixf(transform_level().model_matrix);
}

// Sets the move rather than adding to it: moves of 1 and then 2 along x leave 2. The restart also
// discards the level's rotations and matrices but keeps its scale.
void e3d_cmd_move(double x, double y, double z) {
  Prisms3D* e = g_prisms3d;
  if (!e) return;
  restart_level(*e);
  float* move = e->transform_level().move_vector;
  move[0] = static_cast<float>(x);
  move[1] = static_cast<float>(y);
  move[2] = static_cast<float>(z);
}

// The counterpart of e3d_cmd_move: the scale is replaced, the move kept, and rotations and
// matrices given earlier are lost.
void e3d_cmd_scale(double x, double y, double z) {
  Prisms3D* e = g_prisms3d;
  if (!e) return;
  restart_level(*e);
  float* scale = e->transform_level().scale_vector;
  scale[0] = static_cast<float>(x);
  scale[1] = static_cast<float>(y);
  scale[2] = static_cast<float>(z);
}

void e3d_cmd_rotate_axis(double angle, double x, double y, double z) {
  Prisms3D* e = g_prisms3d;
  if (!e) return;
  TransformLevel& level = e->transform_level();
  level.matrix_valid = 0;
  // The arrays have a fixed size, so a 17th rotation is dropped without a message.
  if (level.rotation_count >= TRANSFORM_PENDING) return;
  level.rotations[level.rotation_count++] = {static_cast<float>(angle), static_cast<float>(x), static_cast<float>(y),
                                             static_cast<float>(z)};
}

// Arrays of any other shape are ignored. Matrices are recorded apart from the move and rotations,
// so folding multiplies them in first even when they were given last.
void e3d_cmd_mult_matrix(RtArray& matrix) {
  Prisms3D* e = g_prisms3d;
  if (!e || !is_matrix_array(matrix)) return;
  TransformLevel& level = e->transform_level();
  level.matrix_valid = 0;
  if (level.op_count >= TRANSFORM_PENDING) return;
  float* m = level.matrix_ops[level.op_count++];
  for (int32_t i = 0; i < 16; ++i) m[i] = static_cast<float>(arr_at1<double>(matrix, i));
}

// The parent is folded first because the child copies its matrix now, and restart_level reads it
// again later. On the deepest level, index 15, nothing happens.
void e3d_cmd_push_matrix() {
  Prisms3D* e = g_prisms3d;
  if (!e || e->transform_index >= TRANSFORM_LEVELS - 1) return;
  e->fold_transform();
  const float* parent = e->transform_level().model_matrix;
  ++e->transform_index;
  start_level(e->transform_level(), parent);
}

void e3d_cmd_pop_matrix() {
  Prisms3D* e = g_prisms3d;
  if (!e) return;
  // Nothing needs recomputing for the parent, which was folded at the push. On level 0 there is
  // nothing to return to, so the level goes back to the identity.
  if (e->transform_index > 0) --e->transform_index;
  else e->reset_transforms();
}

// Without an engine the array still becomes 16 numbers, all 0.
void e3d_cmd_get_view_matrix(RtArray& matrix) {
  Prisms3D* e = g_prisms3d;
  if (!e) return arr_dim_double(matrix, 16, 0, 0, 0);
  store_matrix(matrix, e->view_matrix);
}

void e3d_cmd_get_model_matrix(RtArray& matrix) {
  Prisms3D* e = g_prisms3d;
  if (!e) return arr_dim_double(matrix, 16, 0, 0, 0);
  // Without this the array could receive a matrix that lacks the operations recorded last.
  e->fold_transform();
  store_matrix(matrix, e->transform_level().model_matrix);
}
