// The viewer's start-up and frame passes on a real device and engine in a
// scratch program folder: what start-up sets, the start with and without the
// default object, and the frame loop running on with the key that asks for
// a screenshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/runtime_state.h"
#include "engine_globals_fixture.h"
#include "gfx2d/device.h"

namespace viewer_test {
namespace {

using StartTest = ViewerEngineTest;

TEST_F(StartTest, StartUpSetsTheViewerUpAndFramesRunWithoutTheDefaultObject) {
  folder.write("System/Texture/Prism1.png", bmp_two_colours(8, 8, 0x0000FF, 0x00FF00));
  folder.write("System/Bumpmap/Bumpmap1.png", bmp_two_colours(8, 8, 0x808080, 0xFFFFFF));
  viewer_start();
  const ViewerGlobals& g = g_viewer;
  EXPECT_EQ(field_text(g.object_data.version), "1.90212a");
  EXPECT_EQ(field_text(g.object_data.texture_name), "Prism1.png");
  EXPECT_EQ(field_text(g.object_data.bumpmap_name), "Bumpmap1.png");
  EXPECT_GT(g.object_data.shader_version, 0) << "Mesa reports a shading-language version";
  EXPECT_EQ((std::vector<double>{g.background_colour, g.inset_frame_colour, g.black, g.status_frame_colour,
                                 g.panel_outer_colour, g.panel_inner_colour}),
            (std::vector<double>{0x202020, 0x808080, 0, 0x808080, 0x108080, 0x204040}));
  EXPECT_EQ(g.floor_object, 0);
  EXPECT_EQ(e3d_cmd_triangle_count(0), 2);
  EXPECT_EQ(field_text(g.status_prompt), ">");
  EXPECT_EQ((std::pair{g.status_x, g.status_y}), (std::pair{130.0, 744.0}));
  EXPECT_EQ(status(), "SYSTEM: System object missing, please reinstall.");
  EXPECT_EQ((std::pair{g.screen_width, g.screen_height}), (std::pair{1280.0, 768.0}));
  EXPECT_EQ(g.mouse.dim0, 5);
  EXPECT_EQ((std::pair{device->width, device->height}), (std::pair{1280, 768}));

  for (int i = 0; i < 3; ++i) viewer_run_frame();
  EXPECT_GE(g.frame_time, 1);
  EXPECT_EQ(g.keyboard_ready, 1);
}

TEST_F(StartTest, TheDefaultObjectIsShownAndAScreenshotFrameSavesTheView) {
  folder.write("system/object/Sphere.mox", quad_mox({{0, 0, 2}}));
  viewer_start();
  EXPECT_EQ(status(), "SYSTEM: Object Loaded: Sphere.mox");
  EXPECT_EQ(g_viewer.show_object, 1);
  viewer_run_frame();
  viewer_handle_action(183);
  viewer_run_frame();
  EXPECT_EQ(g_viewer.screenshot_request, 0);
  EXPECT_TRUE(std::filesystem::exists(folder.root + "/ScreenShots/Screenshots0.png")) << status();
  EXPECT_EQ(std::filesystem::current_path().string(), folder.root);
}

}  // namespace
}  // namespace viewer_test
