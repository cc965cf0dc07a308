// The action table without a window: every toggle and cycle with its status
// text, the mutual exclusions of the lights, the view reset, the zoom keys,
// the screenshot request, codes without an action, the panel's code winning
// over the key's, a key held down acting once, and the first mouse poll.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime_state.h"
#include "shell/input_context.h"
#include "globals_fixture.h"

namespace viewer_test {
namespace {


class ActionsTest : public ViewerGlobalsTest {};

struct Toggle {
  double code;
  double ViewerGlobals::*field;
  const char* message;
};

TEST_F(ActionsTest, TogglesSwitchOnAndOffWithTheirMessages) {
  const Toggle toggles[] = {
      {35, &ViewerGlobals::help_window, "USER: Help Window "},
      {50, &ViewerGlobals::bump_light, "USER: Bumpmapping SpotLight "},
      {46, &ViewerGlobals::cel_light, "USER: Cell Shading Spotlight "},
      {59, &ViewerGlobals::show_object, "USER: Show Object "},
      {60, &ViewerGlobals::show_texture, "USER: Show Texture "},
      {63, &ViewerGlobals::geometry_cull, "USER: Geometry CULL "},
      {64, &ViewerGlobals::show_vertices, "USER: Vertex "},
      {65, &ViewerGlobals::show_normals, "USER: Vector Normals "},
      {66, &ViewerGlobals::show_edges, "USER: Edges "},
      {67, &ViewerGlobals::show_surfaces, "USER: Surfaces "},
      {68, &ViewerGlobals::show_axes, "USER: Axes "},
      {87, &ViewerGlobals::occlusion_lights, "USER: Occlusion SpotLights "},
      {88, &ViewerGlobals::ambient_light, "USER: Ambient Spotlight "},
  };
  for (const Toggle& t : toggles) {
    SCOPED_TRACE(t.message);
    fresh_viewer_globals();
    g_viewer.*t.field = 0.5;  // anything but 1 turns on
    viewer_handle_action(t.code);
    EXPECT_EQ(g_viewer.*t.field, 1);
    EXPECT_EQ(status(), std::string(t.message) + "ON");
    viewer_handle_action(t.code);
    EXPECT_EQ(g_viewer.*t.field, 0);
    EXPECT_EQ(status(), std::string(t.message) + "OFF");
  }
}

TEST_F(ActionsTest, CyclesRunZeroOneMinusOneWithTheNumberInTheMessage) {
  for (auto [code, field, text] : {std::tuple{30.0, &ViewerGlobals::alpha_mode, "USER: ALPHA MODE "},
                                   std::tuple{62.0, &ViewerGlobals::cull_mode, "USER: CULLING MODE "}}) {
    SCOPED_TRACE(text);
    fresh_viewer_globals();
    std::vector<std::string> seen;
    for (int press = 0; press < 4; ++press) {
      g_viewer.show_object = 0;
      viewer_handle_action(code);
      EXPECT_EQ(g_viewer.show_object, 1);
      seen.push_back(status());
    }
    const std::string t = text;
    EXPECT_EQ(seen, (std::vector<std::string>{t + "1", t + "-1", t + "0", t + "1"}));
    EXPECT_EQ(g_viewer.*field, 1);
  }
}

TEST_F(ActionsTest, LightsThatExcludeEachOther) {
  ViewerGlobals& g = g_viewer;
  g.cel_light = 1;
  viewer_handle_action(50);  // M with the cel-shading light on
  EXPECT_EQ(g.bump_light, 1);
  EXPECT_EQ(g.cel_light, 0);
  EXPECT_EQ(g.show_object, 1);
  viewer_handle_action(50);
  EXPECT_EQ(g.bump_light, 0);
  EXPECT_EQ(g.cel_light, 0);

  g.bump_light = 1;
  g.show_object = 0;
  viewer_handle_action(46);  // C
  EXPECT_EQ(g.cel_light, 1);
  EXPECT_EQ(g.bump_light, 0);
  EXPECT_EQ(g.show_object, 1);
  g.bump_light = 1;
  viewer_handle_action(46);  // switching off leaves the other light alone
  EXPECT_EQ(g.cel_light, 0);
  EXPECT_EQ(g.bump_light, 1);

  g.ambient_light = 1;
  viewer_handle_action(87);  // F11
  EXPECT_EQ(g.occlusion_lights, 1);
  EXPECT_EQ(g.ambient_light, 0);
  viewer_handle_action(88);  // F12
  EXPECT_EQ(g.ambient_light, 1);
  EXPECT_EQ(g.occlusion_lights, 0);

  g.show_object = 0;
  viewer_handle_action(60);  // F2 on shows the object as well
  EXPECT_EQ(g.show_texture, 1);
  EXPECT_EQ(g.show_object, 1);
  viewer_handle_action(60);
  EXPECT_EQ(g.show_texture, 0);
  EXPECT_EQ(g.show_object, 1);
}

TEST_F(ActionsTest, SpaceResetsTheView) {
  ViewerGlobals& g = g_viewer;
  g.object_size = 7.5;
  for (double* f : {&g.alpha_mode, &g.cull_mode, &g.show_vertices, &g.show_normals, &g.show_edges, &g.show_surfaces,
                    &g.geometry_cull, &g.occlusion_lights, &g.ambient_light, &g.bump_light, &g.cel_light,
                    &g.help_window, &g.centring_applied})
    *f = 1;
  g.camera_azimuth = 10;
  g.camera_elevation = -100;
  g.camera_distance = 3;
  viewer_handle_action(57);
  EXPECT_EQ(status(), "USER: RESET");
  EXPECT_EQ(g.camera_azimuth, -135);
  EXPECT_EQ(g.camera_elevation, -45);
  EXPECT_EQ(g.camera_distance, 15);
  for (double f : {g.show_object, g.show_texture, g.show_axes}) EXPECT_EQ(f, 1);
  for (double f : {g.alpha_mode, g.cull_mode, g.show_vertices, g.show_normals, g.show_edges, g.show_surfaces,
                   g.geometry_cull, g.occlusion_lights, g.ambient_light, g.bump_light, g.cel_light, g.help_window,
                   g.centring_applied})
    EXPECT_EQ(f, 0);
}

TEST_F(ActionsTest, ZoomKeysAndScreenshotRequestShowNoMessage) {
  ViewerGlobals& g = g_viewer;
  g.camera_distance = 100;
  viewer_handle_action(78);  // keypad +
  EXPECT_EQ(g.camera_distance, 90);
  viewer_handle_action(74);  // keypad -
  viewer_handle_action(74);
  EXPECT_EQ(g.camera_distance, 110);
  viewer_handle_action(183);
  EXPECT_EQ(g.screenshot_request, 1);
  EXPECT_EQ(status(), "");
}

TEST_F(ActionsTest, CodesWithoutAnActionChangeNothing) {
  for (double code : {61.0, 0.0, -59.0, 59.5, 1.0, 220.0, 1e12}) {
    SCOPED_TRACE(code);
    fresh_viewer_globals();
    viewer_handle_action(code);
    EXPECT_EQ(status(), "");
    EXPECT_EQ(g_viewer.show_object, 0);
    EXPECT_EQ(g_viewer.camera_distance, 0);
  }
}

TEST_F(ActionsTest, NewPanelCodeReplacesTheKeyAndActsOnce) {
  ViewerGlobals& g = g_viewer;
  g.panel_code = 68;  // " Axes     " pressed in this frame
  g.panel_code_previous = 0;
  viewer_handle_action(59);  // F1 in the same frame
  EXPECT_EQ(g.show_axes, 1);
  EXPECT_EQ(g.show_object, 0);
  EXPECT_EQ(status(), "USER: Axes ON");
  g.panel_code_previous = 68;  // still held in the next frame
  viewer_handle_action(0);
  EXPECT_EQ(g.show_axes, 1);
  viewer_handle_action(64);  // a key acts while the held button does not
  EXPECT_EQ(g.show_vertices, 1);
  EXPECT_EQ(g.show_axes, 1);
}

// Keys through an input context whose states the test sets; no poll comes
// due while a test runs (its window is never the active one, and a poll of an
// inactive window reads every key up).
class KeyboardTest : public ViewerGlobalsTest {
 protected:
  InputContext context;

  void SetUp() override {
    ViewerGlobalsTest::SetUp();
    inp_context_construct(context);
    context.keyboard_present = true;
    context.window = 1;
    g_input = &context;
  }
  void TearDown() override {
    g_input = nullptr;
    ViewerGlobalsTest::TearDown();
  }
  void key(int code, bool down) {
    context.key_states[code] = down ? 0x80 : 0;
    context.poll_counter = std::numeric_limits<int32_t>::min();
  }

  // One frame's key handling as the frame loop does it.
  double frame() {
    const double code = viewer_poll_keyboard();
    viewer_handle_action(code);
    return code;
  }
};

TEST_F(KeyboardTest, AHeldKeyGivesItsCodeOncePerPress) {
  key(59, true);
  EXPECT_EQ(frame(), 59);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(frame(), 0);
  EXPECT_EQ(g_viewer.show_object, 1) << "one toggle for the whole hold";
  key(59, false);
  EXPECT_EQ(frame(), 0);
  key(59, true);
  EXPECT_EQ(frame(), 59);
  EXPECT_EQ(g_viewer.show_object, 0);
}

TEST_F(KeyboardTest, KeysPressedTogetherComeLowestFirstOnePerFrame) {
  key(66, true);
  key(30, true);
  key(220, true);
  EXPECT_EQ(frame(), 30);
  EXPECT_EQ(frame(), 66);
  EXPECT_EQ(frame(), 220);
  EXPECT_EQ(frame(), 0);
}

TEST_F(KeyboardTest, APanelButtonInTheKeysFrameWinsAndTheKeyDoesNotActLater) {
  key(59, true);  // F1
  g_viewer.panel_code = 66;  // " Edges    "
  EXPECT_EQ(frame(), 59);
  EXPECT_EQ(g_viewer.show_edges, 1);
  EXPECT_EQ(g_viewer.show_object, 0);
  g_viewer.panel_code_previous = 66;
  g_viewer.panel_code = 0;
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(g_viewer.show_object, 0);
  EXPECT_EQ(g_viewer.show_edges, 1);
}

TEST_F(ActionsTest, FirstMousePollBeforeAnyFrameTimeGivesNumbers) {
  arr_dim_double(g_viewer.mouse, 5, 0, 0, 0);
  g_viewer.frame_time = 0;
  g_viewer.object_size = 4;
  viewer_poll_mouse();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(std::isnan(arr_at1<double>(g_viewer.mouse, i))) << "element " << i;
  EXPECT_EQ(g_viewer.zoom_step, 0);
}

}  // namespace
}  // namespace viewer_test
