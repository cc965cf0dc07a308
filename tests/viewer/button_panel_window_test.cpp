// The button strip in the viewer's window: where each button reacts (up to
// its label's last cell, which its face holds), that a held button gives its
// code in every frame, and the state texts beside the buttons as read back
// against the text printed alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "gfx2d/fonts.h"
#include "gfx2d/primitives.h"
#include "viewer_window_fixture.h"

namespace {

class ButtonPanelTest : public ViewerWindowTest {
 protected:
  // One panel frame with the mouse of the frame before at (x, y).
  double panel(double x, double y, double left_button) {
    v.mouse_x = x;
    v.mouse_y = y;
    arr_at1<double>(v.mouse, 3) = left_button;
    glClear(GL_COLOR_BUFFER_BIT);
    viewer_gui_panel(128, 0x987654, 22);
    return v.panel_code;
  }
};

constexpr struct {
  double code, y;
  const char* label;
} BUTTONS[] = {{28, 34, " Load Object "}, {20, 56, " Load Texture"}, {48, 78, " Load Bumpmap"},
               {59, 144, " Object   "},   {60, 166, " Texture  "},    {62, 188, " Cull-Face"},
               {30, 210, " Alphamode"},   {50, 232, " Bumpmap  "},    {46, 254, " CellShade"},
               {63, 320, " Cull-GEO "},   {64, 342, " Vertex   "},    {65, 364, " Vector   "},
               {66, 386, " Edges    "},   {67, 408, " Surface  "},    {68, 430, " Axes     "},
               {87, 496, " Occlusion"},   {88, 518, " Ambient  "},    {35, 584, " KEY HELP  "},
               {183, 606, " SCREENSHOT"}, {57, 628, " RESET GUI "}};
constexpr int BUTTON_X = 1154, LABEL_X = BUTTON_X + 6;

TEST_F(ButtonPanelTest, EachButtonGivesItsCodeInsideItsBorder) {
  for (const auto& b : BUTTONS) {
    EXPECT_EQ(panel(1155, b.y + 1, 1), b.code) << "inside the button at y " << b.y;
    EXPECT_EQ(panel(1154, b.y + 1, 1), 0) << "on the left border of " << b.code;
    EXPECT_EQ(panel(1155, b.y, 1), 0) << "on the top border of " << b.code;
    EXPECT_EQ(panel(1155, b.y + 1, 0), 0) << "hovered without the left button: " << b.code;
  }
  EXPECT_EQ(v.button_ready, 1);
  EXPECT_GT(v.button_cell_width, 0);
}

// The label's last character cell is the button's too, and every label's
// pixels lie inside its button's face.
TEST_F(ButtonPanelTest, EachButtonReachesPastItsLabelsLastCell) {
  panel(0, 0, 0);
  const Image drawn = window();
  const int cell = static_cast<int>(v.button_cell_width);
  ASSERT_GT(cell, 0);
  for (const auto& b : BUTTONS) {
    const int y = static_cast<int>(b.y);
    const int last_cell_end = LABEL_X + static_cast<int>(std::strlen(b.label)) * cell - 1;
    EXPECT_EQ(panel(last_cell_end, y + 1, 1), b.code) << "the last cell of \"" << b.label << "\"";
    // The face's right end, in its row above the text, against the label's
    // right-most pixel when the label is printed alone on the strip.
    const int32_t strip = at(drawn, BUTTON_X - 1, y + 1);
    int face_end = BUTTON_X;
    while (face_end < 1279 && at(drawn, face_end + 1, y + 1) != strip) ++face_end;
    glClear(GL_COLOR_BUFFER_BIT);
    draw_rect(1152, 0, 128, 768, 0x987654);
    font_select(6, 1);
    font_print(Text(b.label).s, LABEL_X, b.y + 3, 0);
    const Image alone = window();
    int label_end = 0;
    for (int row = y; row < y + 2 * cell + 8; ++row)
      for (int x = BUTTON_X; x < 1280; ++x)
        if (at(alone, x, row) != strip) label_end = std::max(label_end, x);
    EXPECT_GT(label_end, LABEL_X) << "\"" << b.label << "\" shows";
    EXPECT_LT(label_end, face_end) << "\"" << b.label << "\" runs past its button";
  }
}

TEST_F(ButtonPanelTest, AHeldButtonGivesItsCodeEveryFrame) {
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(panel(1160, 628 + 5, 1), 57) << "frame " << frame;
    EXPECT_EQ(v.panel_code_previous, frame == 0 ? 0 : 57) << "frame " << frame;
  }
  EXPECT_EQ(panel(1160, 606 + 5, 1), 183) << "moved to the next button with the button held";
  EXPECT_EQ(v.panel_code_previous, 57);
}

TEST_F(ButtonPanelTest, StateTextsBesideTheButtons) {
  // The state column right of x 1254, one text line high, against the text
  // printed alone on the strip in the button font.
  auto state_column = [&](int y) {
    const Image image = window();
    Image column;
    for (int row = y; row < y + 20; ++row)
      for (int x = 1254; x < 1280; ++x) column.push_back(at(image, x, row));
    return column;
  };
  auto printed_alone = [&](const char* text, int y) {
    glClear(GL_COLOR_BUFFER_BIT);
    draw_rect(1152, 0, 128, 768, 0x987654);
    font_select(6, 1);
    font_print(Text(text).s, 1254, y, 0);
    return state_column(y);
  };
  const struct {
    double ViewerGlobals::*state;
    double value;
    int y;
    const char* text;
  } cases[] = {
      {&ViewerGlobals::cull_mode, -1, 188, "BACK"},  {&ViewerGlobals::cull_mode, 0, 188, "OFF"},
      {&ViewerGlobals::cull_mode, 1, 188, "FRONT"},  {&ViewerGlobals::cull_mode, 2, 188, ""},
      {&ViewerGlobals::cull_mode, 0.5, 188, ""},     {&ViewerGlobals::alpha_mode, -1, 210, "-1"},
      {&ViewerGlobals::show_edges, 1, 386, "ON"},    {&ViewerGlobals::show_edges, 0, 386, "OFF"},
      {&ViewerGlobals::show_edges, 0.5, 386, "OFF"}, {&ViewerGlobals::help_window, 1, 584, "ON"},
  };
  ASSERT_NE(printed_alone("BACK", 188), printed_alone("", 188)) << "the text shows in the column";
  for (const auto& c : cases) {
    v.*c.state = c.value;
    panel(0, 0, 0);
    // The widest labels have 11 characters.
    ASSERT_LE(1154 + 12 * v.button_cell_width + 4, 1254) << "the buttons reach into the state column";
    const Image shown = state_column(c.y);
    EXPECT_EQ(shown, printed_alone(c.text, c.y)) << "state " << c.value << " at y " << c.y << ": \"" << c.text
                                                 << "\"";
    v.*c.state = 0;
  }
}

}  // namespace
