// The viewer's globals as the program finds them at load, around each test,
// and their texts read back as std::string.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "viewer/viewer.h"
#include "viewer/viewer_globals.h"

namespace viewer_test {

using __TORVANE__::g_viewer;

inline std::string str(const RtString& s) { return std::string(s.buf, s.length); }

inline void reset_viewer_globals() {
  __TORVANE__::project_globals_init_fini(0);
  g_viewer = __TORVANE__::ViewerGlobals{};
  __TORVANE__::project_globals_init_fini(1);
}

class ViewerGlobalsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_viewer_globals(); }
  void TearDown() override { reset_viewer_globals(); }

  static std::string status() { return str(g_viewer.status_message); }
};

}  // namespace viewer_test
