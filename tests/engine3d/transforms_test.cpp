// The transform stack through its commands (what a fold gives for moves,
// scales, rotations and given matrices, pushing and popping, the limits of a
// level), the matrix builders and the inverse, against matrices worked out by
// hand.
#include "engine3d/transforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/rt_array.h"
#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "gfx2d/device.h"
#include "matrix_fixtures.h"

namespace {

// These tests issue transform commands against the global engine, read the combined matrix back
// and compare it with sixteen hand-worked numbers. Moves, scales, rotations and given matrices
// wait on the current level until a read or an accepted push folds them into its matrix. Matrices
// are stored column by column, so elements 12 to 14 hold the translation. The fixture makes an
// engine without a device for each test and sets the pointer back to null afterwards, which the
// last test relies on. The builder and inverse tests need no engine and call the matrix functions
// directly.
class TransformTest : public ::testing::Test {
 protected:
  void SetUp() override { g_prisms3d = new Prisms3D(nullptr); }
  void TearDown() override {
    delete g_prisms3d;
    g_prisms3d = nullptr;
  }
  Prisms3D& engine() { return *g_prisms3d; }
  // Reading has a side effect: it folds whatever is pending on the current level, and several
  // tests call it for that alone. The command delivers doubles, which are narrowed to float here.
  Mat4 model() {
    RtArray a = {};
    e3d_cmd_get_model_matrix(a);
    Mat4 m;
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(static_cast<double*>(a.data)[i]);
    arr_release(a);
    return m;
  }
  void mult_matrix(const Mat4& m, int32_t count = 16) {
    RtArray a = {};
    arr_dim_double(a, count, 0, 0, 0);
    // A count above 16 pads with zeros and one below 16 drops the last elements, so only the
    // array's shape is wrong.
    for (int i = 0; i < count; ++i) static_cast<double*>(a.data)[i] = i < 16 ? m[i] : 0.0;
    e3d_cmd_mult_matrix(a);
    arr_release(a);
  }
};

// A vertex through a matrix.
std::array<float, 3> apply(const Mat4& m, float x, float y, float z) {
  // The fourth component is 1 so that the matrix's translation applies to the point.
  const float v[4] = {x, y, z, 1};
  float out[4];
  mat4_transform(m.data(), v, out);
  return {out[0], out[1], out[2]};
}

TEST_F(TransformTest, FoldsGiveTheHandWorkedMatrices) {
  const float s = 1.0f;  // sin 90
  struct Case {
    const char* what;
    std::function<void()> commands;
    // Four numbers to a column: the first three groups show where the x, y and z axes go, the last
    // one the move.
    Mat4 want;
  } cases[] = {
      {"move then scale: scaled, then moved",
       [] { e3d_cmd_move(1, 2, 3); e3d_cmd_scale(2, 2, 2); },
       {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}},
      {"scale then move: the same",
       [] { e3d_cmd_scale(2, 2, 2); e3d_cmd_move(1, 2, 3); },
       {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}},
      {"about z, then about x: x goes to y, then to z",
       [] { e3d_cmd_rotate_axis(90, 0, 0, 1); e3d_cmd_rotate_axis(90, 1, 0, 0); },
       {0, 0, s, 0, -s, 0, 0, 0, 0, -s, 0, 0, 0, 0, 0, 1}},
      {"the magnitude of a single axis does not matter",
       [] { e3d_cmd_rotate_axis(90, 0, 0, 5); },
       {0, s, 0, 0, -s, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"a negative axis turns the other way",
       [] { e3d_cmd_rotate_axis(90, 0, 0, -1); },
       {0, -s, 0, 0, s, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"a single tiny component still turns",
       [] { e3d_cmd_rotate_axis(90, 0, 0, 1e-6); },
       {0, s, 0, 0, -s, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"an axis of length 0.0001 or less does nothing",
       [] { e3d_cmd_rotate_axis(90, 0.00005, 0.00005, 0); e3d_cmd_rotate_axis(90, 0, 0, 0); },
       IDENTITY4},
      {"120 degrees about (1, 1, 1) cycles the axes",
       [] { e3d_cmd_rotate_axis(120, 1, 1, 1); },
       {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
      {"a second fold applies the pending move again, now with the rotation",
       [this] { e3d_cmd_move(1, 0, 0); model(); e3d_cmd_rotate_axis(90, 0, 1, 0); },
       {0, 0, -s, 0, 0, 1, 0, 0, s, 0, 0, 0, 2, 0, 0, 1}},
      {"given matrices come before the move: scaled, turned, moved, then the matrix",
       [this] {
         e3d_cmd_scale(2, 1, 1);
         e3d_cmd_move(0, 0, 5);
         e3d_cmd_rotate_axis(90, 0, 0, 1);
         mult_matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1});
         // A matrix given later acts on the vertex earlier. The point (1, 0, 0) is scaled to (2,
         // 0, 0), turned to (0, 2, 0), moved to (0, 2, 5), tripled to (0, 6, 15) and shifted to
         // (10, 6, 15), which is the first wanted column plus the last.
         mult_matrix({3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1});
       },
       // translate(10) x scale(3) x translate(0, 0, 5) x Rz x scale(2, 1, 1)
       {0, 6, 0, 0, -3, 0, 0, 0, 0, 0, 3, 0, 10, 0, 15, 1}},
  };
  for (const Case& c : cases) {
    // A pop on level 0 resets it, so no case inherits anything from the one before.
    e3d_cmd_pop_matrix();
    c.commands();
    // This read is the last fold of each case. The second-fold case has already folded once, so
    // its move by 1 counts twice and element 12 is 2.
    EXPECT_TRUE(matrices_near(model(), c.want)) << c.what;
  }
  e3d_cmd_pop_matrix();
  e3d_cmd_rotate_axis(90, 0, 0, 1);
  e3d_cmd_rotate_axis(90, 1, 0, 0);
  // The first command acts first: the turn about z takes (1, 0, 0) to (0, 1, 0), and the turn
  // about x takes that to (0, 0, 1).
  const auto v = apply(model(), 1, 0, 0);
  EXPECT_NEAR(v[0], 0, 1e-6);
  EXPECT_NEAR(v[1], 0, 1e-6);
  EXPECT_NEAR(v[2], 1, 1e-6);
}

TEST_F(TransformTest, AMoveOrScaleStartsTheLevelAgainFromItsParent) {
  e3d_cmd_move(1, 0, 0);
  e3d_cmd_push_matrix();
  e3d_cmd_rotate_axis(90, 0, 0, 1);
  mult_matrix(IDENTITY4);
  e3d_cmd_move(0, 2, 0);
  // The rotation and the matrix are dropped; the parent's move stays under it.
  EXPECT_TRUE(matrices_near(model(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 0, 1}));
  // Unlike the rotation and the matrix, the level's own move survives a scale, and it is not
  // multiplied by it: the translation stays (1, 2, 0).
  e3d_cmd_scale(3, 3, 3);
  EXPECT_TRUE(matrices_near(model(), {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 1, 2, 0, 1})) << "the move is kept";
  e3d_cmd_pop_matrix();
  EXPECT_EQ(engine().transform_index, 0);
  EXPECT_TRUE(matrices_near(model(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1})) << "the parent as pushed";
}

TEST_F(TransformTest, StackLimitsAndThePopOfLevelZero) {
  for (int i = 1; i <= 15; ++i) {
    e3d_cmd_move(i, 0, 0);
    // The push folds the move just given, and the new level builds on that result, which is how
    // the moves add up.
    e3d_cmd_push_matrix();
    EXPECT_EQ(engine().transform_index, i);
  }
  // Every level moved by its number: 1 + 2 + ... + 15.
  EXPECT_TRUE(matrices_near(model(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 120, 0, 0, 1}));
  // The move leaves the level unfolded, so a refused push that folded it anyway would show in
  // matrix_valid.
  e3d_cmd_move(1000, 0, 0);
  e3d_cmd_push_matrix();
  EXPECT_EQ(engine().transform_index, 15) << "a 16th push is refused";
  EXPECT_EQ(engine().transform_level().matrix_valid, 0) << "and folds nothing";

  while (engine().transform_index > 0) e3d_cmd_pop_matrix();
  e3d_cmd_move(5, 5, 5);
  e3d_cmd_pop_matrix();
  // A reference into the stack, so the checks below see the level's state as later commands change
  // it.
  const TransformLevel& level = engine().transform_stack[0];
  EXPECT_TRUE(matrices_near(model(), IDENTITY4)) << "a pop on level 0 resets it";
  EXPECT_EQ(level.scale_vector[0], 1.0f);
  EXPECT_EQ(level.move_vector[0], 0.0f);

  // The 17th rotation and the 17th matrix are ignored, but the level is no
  // longer folded.
  for (int i = 0; i < 16; ++i) e3d_cmd_rotate_axis(90, 0, 0, 1);
  for (int i = 0; i < 16; ++i) mult_matrix({2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  // Folds the full level so that matrix_valid is set; otherwise the 0 checked after the ignored
  // rotation would prove nothing. The same is done before the extra matrix.
  model();
  e3d_cmd_rotate_axis(45, 1, 0, 0);
  EXPECT_EQ(level.matrix_valid, 0);
  EXPECT_EQ(level.rotation_count, 16);
  model();
  mult_matrix(IDENTITY4);
  EXPECT_EQ(level.matrix_valid, 0);
  EXPECT_EQ(level.op_count, 16);
}

TEST_F(TransformTest, MatrixArraysOfTheWrongShape) {
  // The reset level counts as folded, with matrix_valid 1, so a wrongly accepted array would show
  // there as well as in op_count.
  e3d_cmd_pop_matrix();
  for (int32_t count : {15, 17}) {
    mult_matrix({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}, count);
    EXPECT_EQ(engine().transform_level().op_count, 0) << count << " elements";
    EXPECT_EQ(engine().transform_level().matrix_valid, 1) << count << " elements";
  }
  RtArray two = {};
  arr_dim_double(two, 16, 2, 0, 0);
  e3d_cmd_mult_matrix(two);
  EXPECT_EQ(engine().transform_level().op_count, 0) << "16 x 2 is no matrix";

  e3d_cmd_move(7, 8, 9);
  // Reuses the 16 x 2 array on purpose: the read has to dimension it again as a plain list of 16.
  e3d_cmd_get_model_matrix(two);
  EXPECT_EQ(two.dim0, 16);
  EXPECT_EQ(two.dim1, 0);
  EXPECT_EQ(two.count, 16);
  EXPECT_EQ(static_cast<double*>(two.data)[12], 7.0);
  EXPECT_EQ(static_cast<double*>(two.data)[15], 1.0);
  // Written straight into the engine. 0.5 is exact in both float and double, so the copy can be
  // compared without a tolerance.
  engine().view_matrix[13] = 0.5f;
  e3d_cmd_get_view_matrix(two);
  EXPECT_EQ(static_cast<double*>(two.data)[13], 0.5);
  arr_release(two);
}

TEST(MatrixBuilders, TheProjectionAndViewMatrices) {
  float m[16];
  dev_ortho_matrix(-1, 1, -1, 1, -1, 1, m);
  EXPECT_TRUE(matrices_near(mat4_of(m), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1})) << "ortho of the unit cube";
  dev_ortho_matrix(0, 4, 0, 2, 1, 3, m);
  // The scales are 2/4, 2/2 and -2/2; the offsets are -(0 + 4)/4 = -1, -(0 + 2)/2 = -1 and -(1 +
  // 3)/2 = -2.
  EXPECT_TRUE(matrices_near(mat4_of(m), {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, -1, -1, -2, 1}));
  e3d_frustum(-1, 1, -1, 1, 1, 3, m);
  // With near 1 and far 3, element 10 is -(3 + 1)/(3 - 1) = -2 and element 14 is -2 x 3 x 1/(3 -
  // 1) = -3.
  EXPECT_TRUE(matrices_near(mat4_of(m), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0}));
  e3d_frustum(0, 2, 0, 1, 1, 2, m);
  // The window is not centred, so elements 8 and 9 are filled: (2 + 0)/(2 - 0) = 1 and (1 + 0)/(1
  // - 0) = 1.
  EXPECT_TRUE(matrices_near(mat4_of(m), {1, 0, 0, 0, 0, 2, 0, 0, 1, 1, -3, -1, 0, 0, -4, 0})) << "off-centre";

  struct LookAt {
    const char* what;
    float eye[3], target[3], up[3];
    Mat4 want;
  } looks[] = {
      {"from +z at the origin: a move by -10", {0, 0, 10}, {0, 0, 0}, {0, 1, 0},
       {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -10, 1}},
      {"a longer up changes nothing", {1, 2, 3}, {1, 2, 0}, {0, 7, 0},
       {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1}},
      {"along +x from the origin", {0, 0, 0}, {1, 0, 0}, {0, 1, 0},
       {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
      {"eye on the target: degenerate, nothing divided by zero", {4, 5, 6}, {4, 5, 6}, {0, 1, 0},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const LookAt& l : looks) {
    // The view looks down -z. For the camera facing +x, the point (1, 0, 0) ahead of it lands on
    // (0, 0, -1).
    e3d_look_at(l.eye, l.target, l.up, m);
    EXPECT_TRUE(matrices_near(mat4_of(m), l.want)) << l.what;
  }
}

TEST(MatrixBuilders, TheInverse) {
  // Scale (2, 4, 8) then move (1, 2, 3): the inverse moves back, then scales down.
  const Mat4 m = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1};
  float inverse[16];
  ASSERT_TRUE(mat4_invert(m.data(), inverse));
  // The move is undone in scaled units: -1/2, -2/4 and -3/8.
  EXPECT_TRUE(matrices_near(mat4_of(inverse), {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, -0.5f, -0.5f, -0.375f, 1}));
  float p[16];
  e3d_frustum(-0.3f, 0.5f, -0.2f, 0.4f, 0.5f, 50, p);
  ASSERT_TRUE(mat4_invert(p, inverse));
  float product[16];
  mat4_multiply(p, inverse, product);
  // There is no hand-worked inverse here; multiplying back must give the identity, with 1e-4
  // allowed for float rounding.
  EXPECT_TRUE(matrices_near(mat4_of(product), IDENTITY4, 1e-4f)) << "a perspective matrix";
  const Mat4 singular = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};  // column 1 = 2 x column 0
  // Only the first element is 9, and it must survive: a failed inversion leaves the output as it
  // was.
  float untouched[16] = {9};
  EXPECT_FALSE(mat4_invert(singular.data(), untouched));
  EXPECT_EQ(untouched[0], 9);
}

TEST(MatrixBuilders, CommandsWithoutAnEngineDoNothing) {
  ASSERT_EQ(g_prisms3d, nullptr);
  e3d_cmd_move(1, 2, 3);
  e3d_cmd_scale(2, 2, 2);
  e3d_cmd_rotate_axis(90, 0, 0, 1);
  e3d_cmd_push_matrix();
  e3d_cmd_pop_matrix();
  RtArray a = {};
  e3d_cmd_mult_matrix(a);
  arr_dim_double(a, 3, 0, 0, 0);
  // A leftover value that must be gone below, which shows that dimensioning the array again also
  // clears it.
  static_cast<double*>(a.data)[0] = 5;
  e3d_cmd_get_model_matrix(a);
  EXPECT_EQ(a.count, 16) << "the array is dimensioned all the same";
  e3d_cmd_get_view_matrix(a);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<double*>(a.data)[i], 0.0) << "element " << i;
  arr_release(a);
}

}  // namespace
