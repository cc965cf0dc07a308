// The viewer's routines on a real device and engine: the device's window,
// the engine on it, a scratch folder as the program folder, and the viewer's
// globals fresh before and after each test.
#pragma once

#include <string>

#include "engine3d/engine_window_fixture.h"
#include "globals_fixture.h"

class ViewerEngineTest : public EngineDeviceTest {
 protected:
  void SetUp() override {
    EngineDeviceTest::SetUp();
    fresh_viewer_globals();
  }
  void TearDown() override {
    fresh_viewer_globals();
    EngineDeviceTest::TearDown();
  }
  static std::string status() { return field_text(g_viewer.status_message); }
};
