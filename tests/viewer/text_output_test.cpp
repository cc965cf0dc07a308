// The viewer's texts, status line, frame counter and information panel, and
// its orbit camera, without a window: the drawing commands do nothing then,
// and the globals show what the routines did.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/rt_array.h"
#include "gfx2d/fonts.h"
#include "owned_text.h"
#include "platform/fake_clock.h"
#include "services/clock.h"
#include "globals_fixture.h"

namespace {

// Drives the viewer's routines one call per frame and checks the fields they leave in g_viewer,
// which the fixture names v for short. Frame time moves things on: the status tests write
// v.frame_time by hand, while FrameCounterTest advances a fake clock and lets viewer_fps_counter
// measure it. CameraTest fills in the mouse array and the zoom fields, and viewer_draw_scene turns
// them into angles, distance and position. State builds up from call to call within a test, so the
// order of calls is part of what is checked.
class TextOutputTest : public ViewerGlobalsTest {
 protected:
  ViewerGlobals& v = g_viewer;
};

TEST(ViewerTexts, NumberTextIsTruncatedTowardZeroThroughA32BitInteger) {
  // The value is scaled before it is cut: 2.999 with 2 decimals becomes 299.9, then 299, then
  // 2.99. The negative cases tell truncation from flooring, since -25.67 must give -25 and not
  // -26. 0.004 is cut to 0 and shown without decimals.
  const struct {
    double value, decimals;
    const char* text;
  } cases[] = {
      {2.999, 2, "2.99"},
      {-1.239, 2, "-1.23"},
      {-2.567, 1, "-2.5"},
      {9.9328, 2, "9.93"},
      {5, 0, "5"},
      {0.004, 2, "0"},
      // A hundredfold beyond the 32-bit range is held at the range's ends,
      // keeping its sign.
      {1e8, 2, "21474836.47"},
      {-3e7, 2, "-21474836.48"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(taken(viewer_number_text_rounded(c.value, c.decimals)), c.text)
        << "viewer_number_text_rounded(" << c.value << ", " << c.decimals << ")";
}

TEST(ViewerTexts, OnOnlyForOne) {
  EXPECT_EQ(taken(viewer_on_off_text(1)), "ON");
  // The comparison with 1 is exact: 0.5 and 2.0 rule out a test for nonzero, 1.0000001 one with a
  // tolerance.
  for (double value : {0.0, 0.5, -1.0, 2.0, 1.0000001})
    EXPECT_EQ(taken(viewer_on_off_text(value)), "OFF") << "value " << value;
}

TEST_F(TextOutputTest, StatusPromptIsSetWithoutAMessage) {
  // A last argument of 1 stores the text as the prompt and the two numbers as its place; with 0,
  // as further down, the text is a message.
  viewer_status_message(Text(">").s, 130, 744, 1);
  EXPECT_EQ(std::string(v.status_prompt.buf), ">");
  EXPECT_EQ(v.status_x, 130);
  EXPECT_EQ(v.status_y, 744);
  EXPECT_EQ(v.status_message.length, 0u);
}

TEST_F(TextOutputTest, StatusMessageIsClearedInTheFrameThatSums5000Ms) {
  viewer_status_message(Text(">").s, 130, 744, 1);
  // The 16 ms frames in which the messages arrive add nothing to the sum, or the message would
  // already be gone at the 4999 ms check.
  v.frame_time = 16;
  viewer_status_message(Text("SYSTEM: first").s, 0, 0, 0);
  viewer_status_message(Text("USER: second").s, 0, 0, 0);
  EXPECT_EQ(std::string(v.status_message.buf), "USER: second") << "a new message replaces the old one at once";
  v.frame_time = 1250;
  for (int frame = 1; frame <= 3; ++frame) {
    // An empty text is the plain per-frame call: it keeps the message and adds frame_time. Three
    // calls give 3750 ms, 1249 more make 4999, and the last 1 ms reaches the limit.
    viewer_status_message(Text("").s, 0, 0, 0);
    EXPECT_EQ(std::string(v.status_message.buf), "USER: second") << "after " << frame * 1250 << " ms";
  }
  v.frame_time = 1249;
  viewer_status_message(Text("").s, 0, 0, 0);
  EXPECT_EQ(std::string(v.status_message.buf), "USER: second") << "at 4999 ms";
  v.frame_time = 1;
  viewer_status_message(Text("").s, 0, 0, 0);
  EXPECT_EQ(v.status_message.length, 0u) << "at 5000 ms";
  EXPECT_EQ(v.status_elapsed, 0);
}

class FrameCounterTest : public TextOutputTest {
 protected:
  // The fake clock is in place before clock_init runs, so any time read there is already the fake
  // one.
  void SetUp() override {
    TextOutputTest::SetUp();
    fake_clock_install();
    g_clock_start_ms = 0;
    clock_init();
  }
  void TearDown() override {
    fake_clock_remove();
    g_clock_start_ms = 0;
    TextOutputTest::TearDown();
  }
  // One frame of that many nanoseconds, counted as viewer_main counts it.
  double frame(int64_t ns) {
    // The clock moves before the count, so the frame being counted is the one that lasted ns.
    fake_clock_advance_ns(ns);
    return viewer_fps_counter(1050, 10, 1, 0, 2);
  }
};

TEST_F(FrameCounterTest, MeasuresFramesAndCountsFullSeconds) {
  EXPECT_EQ(frame(0), 0);
  EXPECT_EQ(v.frame_time, 1) << "a frame time is at least 1 ms";
  // 200 frames of 16 ms last 3200 ms, enough for full seconds to be counted. 1000 / 16 is 62.5, so
  // a second holds 62 or 63 frames depending on where it begins.
  for (int i = 0; i < 200; ++i) frame(16'000'000);
  EXPECT_EQ(v.frame_time, 16);
  EXPECT_TRUE(v.fps == 62 || v.fps == 63) << "fps " << v.fps;
  EXPECT_EQ(g_current_font, 0);
}

TEST_F(FrameCounterTest, SlowFontAtTwentyFramesASecondNormalAtTwentyOne) {
  // Two neighbouring rates pin the limit: 20 frames of 50 ms fill a second exactly, and 21 frames
  // of 47,619,047 ns take 999,999,987 ns, just inside one.
  const struct {
    int64_t frame_ns;
    double fps;
    int32_t font;
  } cases[] = {{50'000'000, 20, 2}, {47'619'047, 21, 0}};
  for (const auto& c : cases) {
    // Clears the rate and timers of the case before; the fake clock itself runs on.
    fresh_viewer_globals();
    for (int i = 0; i < 100; ++i) frame(c.frame_ns);
    EXPECT_EQ(v.fps, c.fps) << "frames of " << c.frame_ns << " ns";
    EXPECT_EQ(g_current_font, c.font) << "at " << c.fps << " frames a second";
  }
}

TEST_F(FrameCounterTest, LowRateMessageAfter8000MsOfSlowFrames) {
  viewer_status_message(Text(">").s, 130, 744, 1);
  double slow_ms = 0;
  // Sums the measured frame times and stops one 100 ms frame short of the limit. With every frame
  // measured as 100 ms, the loop ends at 7900 and the frame after it makes 8000.
  while (slow_ms + 100 < 8000) {
    frame(100'000'000);
    slow_ms += v.frame_time;
    ASSERT_EQ(v.status_message.length, 0u) << "shown after " << slow_ms << " ms";
  }
  frame(100'000'000);
  EXPECT_EQ(std::string(v.status_message.buf), "SYSTEM: Low Frame Rate!") << "after " << slow_ms + 100 << " ms";
  EXPECT_EQ(v.low_rate_timer, 0);
}

TEST_F(TextOutputTest, InformationPanelHasTwelveLinesAndFortyWithTheHelp) {
  for (const auto& [help, lines] : {std::pair{0.0, 12}, {1.0, 40}}) {
    v.help_window = help;
    viewer_draw_info_and_help();
    EXPECT_EQ(v.panel_lines.dim0, lines) << "help " << help;
    EXPECT_EQ(v.panel_line_count, 0) << "drawing empties the collection";
  }
  // Only the line count goes back to 0 after drawing; the array keeps the texts, so tests can read
  // the lines afterwards. Index 39 is the last of the 40 lines from the pass with the help.
  EXPECT_EQ(std::string(arr_at1<RtString>(v.panel_lines, 39).buf), "  [F12] = Ambient Spotlight");
}

TEST_F(TextOutputTest, InformationLinesShowTheObjectData) {
  str_assign_cstr(v.object_data.version, "1.90212a");
  str_assign_cstr(v.object_data.object_name, "Sphere.mox");
  str_assign_cstr(v.object_kb_text, "9.93");
  v.object_data.triangle_count = 960;
  v.object_data.width = 2.5;
  viewer_draw_info_and_help();
  // A nullptr marks a line that is not checked. The texture name and its size are left unset,
  // which leaves only blanks between the fixed parts of that line.
  const char* want[] = {" VESKA 1.90212a ", "OpenGL Shader Ver: 0 ", nullptr, nullptr,
                        "Object Name    = Sphere.mox ( 9.93 Kb ) ", "Texture Name   =  (  Kb ) ", nullptr,
                        nullptr, "Triangle Count = 960 ", "Object Width   = 2.5m "};
  for (int i = 0; i < 10; ++i) {
    if (!want[i]) continue;
    EXPECT_EQ(std::string(arr_at1<RtString>(v.panel_lines, i).buf), want[i]) << "line " << i;
  }
}

TEST_F(TextOutputTest, NamesAreShownInWindows1252AndKeptAsTheFileSystemWroteThem) {
  // A character that Windows-1252 has becomes one byte, such as E2 82 AC to 80; any other becomes
  // one question mark, so four three-byte characters give four. Bytes that are not valid UTF-8
  // give one mark per broken sequence, and the stray pair 80 BF gives one together. That literal
  // is split because the a after it would be read as a further hex digit.
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"W\xC3\xBCrfel \xC3\xA9 \xC3\xBC.mox", "W\xFCrfel \xE9 \xFC.mox"},
      {"\xC2\xA0\xC2\xBF\xC3\x80\xC3\xBF", "\xA0\xBF\xC0\xFF"},
      {"\xC5\x93uvre \xE2\x80\x93 5 \xE2\x82\xAC.mox", "\x9Cuvre \x96 5 \x80.mox"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE7\xAE\xB1.mox", "????.mox"},
      {"\xC4\x80 \xF0\x9F\x98\x80 \xC2\x81", "? ? ?"},
      {"W\xFCrfel", "W?rfel"},
      {"\x80\xBF" "a \xC0\xAF \xE6\x97", "?a ? ?"},
      {"end\xC3", "end?"},
  };
  viewer_status_message(Text(">").s, 130, 744, 1);
  for (const auto& c : cases) {
    str_assign_cstr(v.object_data.object_name, c.name);
    viewer_show_status("SYSTEM: Object Loaded: ", v.object_data.object_name);
    EXPECT_EQ(std::string(v.status_message.buf), std::string("SYSTEM: Object Loaded: ") + c.shown) << c.name;
    viewer_draw_info_and_help();
    EXPECT_EQ(std::string(arr_at1<RtString>(v.panel_lines, 4).buf),
              std::string("Object Name    = ") + c.shown + " (  Kb ) ")
        << c.name;
    // Only the shown copies are converted; the stored name must keep its bytes, as it is the one
    // that matches the file.
    EXPECT_EQ(std::string(v.object_data.object_name.buf), c.name);
  }
}

TEST_F(TextOutputTest, PanelWidthOnlyGrows) {
  // A text with characters is collected as a line; an empty one draws what was collected and
  // returns 1, or 0 if there was nothing. The second panel has only 5 characters, yet the width
  // stays at 26.
  viewer_text_panel(0, 0, Text("a line of twenty-six chars").s);
  viewer_text_panel(0, 0, Text("").s);
  viewer_text_panel(0, 0, Text("short").s);
  EXPECT_EQ(viewer_text_panel(0, 0, Text("").s), 1);
  EXPECT_EQ(v.panel_widest, 26);
  EXPECT_EQ(viewer_text_panel(0, 0, Text("").s), 0) << "nothing collected";
}

// ---- Camera

class CameraTest : public TextOutputTest {
 protected:
  void SetUp() override {
    TextOutputTest::SetUp();
    // The size is set before the reset, which takes the camera distance from it: 2 x 10 = 20.
    v.object_size = 10;
    viewer_reset_camera();
  }
  // One frame with the right button held: elements 0 and 1 are the mouse movement, element 4 the
  // button. The default mouse_x lies left of the button strip.
  void drag(double dx, double dy, double mouse_x = 600) {
    v.mouse_x = mouse_x;
    arr_at1<double>(v.mouse, 0) = dx;
    arr_at1<double>(v.mouse, 1) = dy;
    arr_at1<double>(v.mouse, 4) = 1;
    viewer_draw_scene();
  }
};

TEST_F(CameraTest, AfterAResetTheCameraLooksFromTwiceTheObjectSize) {
  viewer_draw_scene();
  // The squares of the three factors, 0.25, 0.5 and 0.25, add up to 1, so the camera is exactly d
  // from the origin.
  const double d = 20;
  EXPECT_NEAR(v.camera_x, 0.5 * d, 1e-9);
  EXPECT_NEAR(v.camera_y, std::sqrt(0.5) * d, 1e-9);
  EXPECT_NEAR(v.camera_z, 0.5 * d, 1e-9);
  EXPECT_EQ(v.show_object, 1);
  EXPECT_EQ(v.show_texture, 1);
  EXPECT_EQ(v.show_axes, 1);
}

TEST_F(CameraTest, DragHoldsTheElevationBetweenMinus178AndMinus2) {
  // From -45 the fifth drag would reach 5 and is held at -2; on the way back the eighteenth would
  // reach -182 and is held at -178. The azimuth passes 360 without wrapping, so equal drags back
  // restore -135.
  for (int i = 0; i < 50; ++i) drag(10, 10);
  EXPECT_EQ(v.camera_elevation, -2);
  EXPECT_EQ(v.camera_azimuth, -135 + 500) << "the azimuth has no bound";
  for (int i = 0; i < 50; ++i) drag(-10, -10);
  EXPECT_EQ(v.camera_elevation, -178);
  EXPECT_EQ(v.camera_azimuth, -135);
  EXPECT_TRUE(std::isfinite(v.camera_x) && std::isfinite(v.camera_y) && std::isfinite(v.camera_z));
}

TEST_F(CameraTest, NoDragOverTheButtonStripOrWithoutTheRightButton) {
  drag(10, 10, 1152);
  drag(10, 10, 1200);
  EXPECT_EQ(v.camera_azimuth, -135);
  EXPECT_EQ(v.camera_elevation, -45);
  drag(10, 10, 1151);
  EXPECT_EQ(v.camera_azimuth, -125);
  // The movement of 10 and mouse_x 1151 are still set, so the released button alone stops the
  // drag.
  arr_at1<double>(v.mouse, 4) = 0;
  viewer_draw_scene();
  EXPECT_EQ(v.camera_azimuth, -125);
}

TEST_F(CameraTest, ZoomStaysWithin1Point1And6TimesTheObjectSize) {
  // With size 10 the bounds are 11 and 60. The step is subtracted, so -100 moves away: 20 + 100 =
  // 120, held at 60. The cases with step 0 show that the bounds apply in every frame, not only on
  // a zoom.
  const struct {
    double distance, zoom_step, want;
  } cases[] = {
      {20, 5, 15},          // the wheel
      {20, 15, 11},         // closer than 1.1 x size
      {20, -100, 60},       // farther than 6 x size
      {20 - 10, 0, 11},     // keypad + from 20 past the bound
      {60 + 10, 0, 60},     // keypad - beyond the far bound
  };
  for (const auto& c : cases) {
    v.camera_distance = c.distance;
    v.zoom_step = c.zoom_step;
    viewer_draw_scene();
    EXPECT_NEAR(v.camera_distance, c.want, 1e-9) << "distance " << c.distance << ", zoom " << c.zoom_step;
  }
}

}  // namespace
