// The normal-mode command of the debug-drawing group: the remainder by 3 with
// the sign of the number.
#include <gtest/gtest.h>

#include "core/runtime_state.h"
#include "engine3d/engine.h"

namespace {

TEST(NormalMode, RemainderByThreeWithTheSignOfTheNumber) {
  g_prisms3d = new Prisms3D(nullptr);
  EXPECT_EQ(g_prisms3d->normal_mode, 2);
  const struct {
    int32_t n, stored;
  } cases[] = {{5, 2}, {-1, -1}, {4, 1}, {-4, -1}, {3, 0}, {1, 1}};
  for (const auto& c : cases) {
    e3d_cmd_set_normal_mode(c.n);
    EXPECT_EQ(g_prisms3d->normal_mode, c.stored) << "set_normal_mode (" << c.n << ")";
  }
  delete g_prisms3d;
  g_prisms3d = nullptr;
}

}  // namespace
