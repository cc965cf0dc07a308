// A test with the viewer's globals fresh before and after it, and a text
// field of theirs read as std::string.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "viewer_fixture.h"

inline std::string field_text(const RtString& s) { return std::string(s.buf, s.length); }

class ViewerGlobalsTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh_viewer_globals(); }
  void TearDown() override { fresh_viewer_globals(); }
  static std::string status() { return field_text(g_viewer.status_message); }
};
