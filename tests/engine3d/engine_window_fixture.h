// The fixture of the engine's window tests: the device's 320 x 240 window
// (Mesa under X), the engine on it, and a scratch folder as the current folder.
#pragma once

#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "gfx2d/device_fixture.h"
#include "object_fixtures.h"

class EngineDeviceTest : public DeviceTest {
 protected:
  ScratchWorkFolder folder;

  void SetUp() override {
    DeviceTest::SetUp();
    g_prisms3d = new Prisms3D(device);
  }
  void TearDown() override {
    delete g_prisms3d;
    g_prisms3d = nullptr;
    DeviceTest::TearDown();
  }
  Prisms3D& engine() { return *g_prisms3d; }
};
