// The button strip along the right edge of the 1280 x 768 screen: twenty
// buttons in five groups, each giving the action code of its key while the
// left button is held over it, the toggles' states beside them. The mouse
// position and buttons are those read in the frame before; the first button
// drawn measures the cell size of the font then current, once.
#include "core/rt_array.h"
#include "gfx2d/fonts.h"
#include "gfx2d/polygon_batch.h"
#include "gfx2d/primitives.h"
#include "viewer/viewer.h"
#include "viewer/viewer_globals.h"

namespace __TORVANE__ {

namespace {

// With the 128 pixel width the frame loop passes, the strip starts at 1280 - 128 = 1152, so
// buttons begin 2 pixels inside it. STATE_X is PANEL_X + 100, the same column viewer_toggle_button
// reaches with its own x + 100; move them together.
constexpr double PANEL_X = 1154;
constexpr double STATE_X = 1254;

// What a row shows beside its button.
enum class State { NONE, ON_OFF, CULL, NUMBER, HEADING };

// The row is a multiple of the row height, not a pixel position, and may be fractional. A button's
// code has to match a case in viewer_handle_action, or pressing it only plays the click.
struct PanelRow {
  double row;
  const char* label;  // the heading's text for a heading
  double code;
  State state;
  // Points to the setting within ViewerGlobals. ON_OFF, CULL and NUMBER rows dereference it
  // without a check, so only NONE and HEADING rows may leave it null.
  double ViewerGlobals::*value;
};

// Top to bottom, as drawn. The DOT3 group has no free row above it: its
// heading stands at the y of row 23, under the " Ambient  " button drawn later.
constexpr PanelRow PANEL_ROWS[] = {
    {1, " Load Object ", 28, State::NONE, nullptr},
    {2, " Load Texture", 20, State::NONE, nullptr},
    {3, " Load Bumpmap", 48, State::NONE, nullptr},
    {5, "Object Controls:", 0, State::HEADING, nullptr},
    {6, " Object   ", 59, State::ON_OFF, &ViewerGlobals::show_object},
    {7, " Texture  ", 60, State::ON_OFF, &ViewerGlobals::show_texture},
    {8, " Cull-Face", 62, State::CULL, &ViewerGlobals::cull_mode},
    {9, " Alphamode", 30, State::NUMBER, &ViewerGlobals::alpha_mode},
    {23, "DOT3 Lights:", 0, State::HEADING, nullptr},
    {10, " Bumpmap  ", 50, State::ON_OFF, &ViewerGlobals::bump_light},
    {11, " CellShade", 46, State::ON_OFF, &ViewerGlobals::cel_light},
    {13, "Viewer Geometry:", 0, State::HEADING, nullptr},
    {14, " Cull-GEO ", 63, State::ON_OFF, &ViewerGlobals::geometry_cull},
    {15, " Vertex   ", 64, State::ON_OFF, &ViewerGlobals::show_vertices},
    {16, " Vector   ", 65, State::ON_OFF, &ViewerGlobals::show_normals},
    {17, " Edges    ", 66, State::ON_OFF, &ViewerGlobals::show_edges},
    {18, " Surface  ", 67, State::ON_OFF, &ViewerGlobals::show_surfaces},
    {19, " Axes     ", 68, State::ON_OFF, &ViewerGlobals::show_axes},
    {21, "Spot Lights:", 0, State::HEADING, nullptr},
    {22, " Occlusion", 87, State::ON_OFF, &ViewerGlobals::occlusion_lights},
    {23, " Ambient  ", 88, State::ON_OFF, &ViewerGlobals::ambient_light},
    {25, "Program Controls:", 0, State::HEADING, nullptr},
    {26, " KEY HELP  ", 35, State::ON_OFF, &ViewerGlobals::help_window},
    {27, " SCREENSHOT", 183, State::NONE, nullptr},
    {28, " RESET GUI ", 57, State::NONE, nullptr},
};

// The three values are those the action table's cycle steps through: 0, 1, -1. Anything else
// prints as empty text.
const char* cull_text(double mode) {
  if (mode == -1) return "BACK";
  if (mode == 0) return "OFF";
  if (mode == 1) return "FRONT";
  return "";
}

void print_at(const RtString& text, double x, double y) { font_print(text, x, y, 0); }

void print_cstr_at(const char* text, double x, double y) {
  RtString s;
  str_from_cstr(s, text);
  print_at(s, x, y);
  str_release(s);
}

}  // namespace

// Runs once per frame, before viewer_handle_action, which acts only when panel_code is at least 1
// and differs from panel_code_previous. A held button therefore acts once, and sliding onto
// another button with the mouse still down triggers that one too.
void viewer_gui_panel(double width, double colour, double row_height) {
  ViewerGlobals& v = g_viewer;
  draw_rect(static_cast<int32_t>(1280 - width), 0, static_cast<int32_t>(width), 768, static_cast<int32_t>(colour));
  // Last frame's code must be saved before it is cleared, otherwise a held button would look newly
  // pressed in every frame.
  v.panel_code_previous = v.panel_code;
  v.panel_code = 0;
  for (const PanelRow& r : PANEL_ROWS) {
    // With a row height of 22, row 6 lands at 6 * 22 + 12 = 144.
    const double y = r.row * row_height + 12;
    RtString label;
    str_from_cstr(label, r.label);
    double result = -1;
    switch (r.state) {
      case State::HEADING:
        // Buttons leave font 6 selected, so each heading has to choose font 0 again.
        font_select(0, 1);
        print_at(label, PANEL_X, y);
        break;
      case State::ON_OFF:
        result = viewer_toggle_button(r.code, label, PANEL_X, y, v.*r.value);
        break;
      case State::NONE:
        result = viewer_button(r.code, label, PANEL_X, y, v.black, 6, v.mouse_x, v.mouse_y);
        break;
      case State::CULL:
        result = viewer_button(r.code, label, PANEL_X, y, v.black, 6, v.mouse_x, v.mouse_y);
        print_cstr_at(cull_text(v.*r.value), STATE_X, y);
        break;
      case State::NUMBER: {
        result = viewer_button(r.code, label, PANEL_X, y, v.black, 6, v.mouse_x, v.mouse_y);
        RtString number;
        str_from_double(number, v.*r.value);
        print_at(number, STATE_X, y);
        str_release(number);
        break;
      }
    }
    str_release(label);
    // Headings and idle buttons give -1 and leave the code alone; if two buttons overlapped under
    // the mouse, the later row would win.
    if (result > 0) v.panel_code = result;
  }
}

double viewer_button(double code, const RtString& label, double x, double y, [[maybe_unused]] double colour,
                     double font, double mouse_x, double mouse_y) {
  ViewerGlobals& v = g_viewer;
  if (v.button_ready == 0) {
    font_char_size_f(v.button_cell_width, v.button_cell_height);
    v.button_ready = 1;
  }
  // One cell more than the label plus 4 pixels: 13 characters in cells 8 wide give 13 * 8 + 8 + 4
  // = 116.
  const double w = label.length * v.button_cell_width + v.button_cell_width + 4;
  const double h = v.button_cell_height * 1.6;
  // The comparisons are strict, so a mouse exactly on the border does not count as over the
  // button.
  const bool hovered = x < mouse_x && mouse_x < x + w && y < mouse_y && mouse_y < y + h;
  viewer_draw_quad(-1, x, y, w, h, 0x333333, 0xEEEEEE);
  double result = -1;
  if (hovered) {
    if (arr_at1<double>(v.mouse, 3) == 1) {
      result = code;
      viewer_draw_quad(-1, x, y, w, h, 0x406060, 0x333333);
    } else {
      viewer_draw_quad(-1, x, y, w, h, 0x406060, 0xEEEEEE);
    }
  }
  // Keeps -1 when the button is not pressed, overwriting the result of the button drawn before.
  v.button_result = result;
  font_select(static_cast<int32_t>(font), 1);
  font_print(label, x + 6, y + 3, 0);
  return result;
}

// The state text relies on viewer_button having left its font selected. It shows the value before
// this frame's press is handled, so a change appears one frame later.
double viewer_toggle_button(double code, const RtString& label, double x, double y, double state) {
  ViewerGlobals& v = g_viewer;
  v.toggle_result = viewer_button(code, label, x, y, v.black, 6, v.mouse_x, v.mouse_y);
  RtString text = viewer_on_off_text(state);
  font_print(text, x + 100, y, 0);
  str_release(text);
  return v.toggle_result;
}

// Draws four triangles that meet at the centre, so the colour blends from the centre outwards to
// the corners.
void viewer_draw_quad(double sprite, double x, double y, double width, double height, double corner_colour,
                      double centre_colour) {
  const int32_t corner = static_cast<int32_t>(corner_colour);
  const int32_t centre = static_cast<int32_t>(centre_colour);
  const double cx = x + width / 2, cy = y + height / 2;
  struct Corner {
    double x, y, u, v;
  };
  const Corner top_left{x, y, 0, 0}, top_right{x + width, y, 1, 0}, bottom_left{x, y + height, 0, 1},
      bottom_right{x + width, y + height, 1, 1};
  // The top right corner stands at both ends so that the fourth triangle, fan[3] to fan[4], closes
  // the rectangle.
  const Corner fan[5] = {top_right, top_left, bottom_left, bottom_right, top_right};
  draw_poly_begin(static_cast<int32_t>(sprite), 1);
  for (int i = 0; i < 4; ++i) {
    draw_poly_vertex(cx, cy, 0.5, 0.5, centre);
    draw_poly_vertex(fan[i].x, fan[i].y, fan[i].u, fan[i].v, corner);
    draw_poly_vertex(fan[i + 1].x, fan[i + 1].y, fan[i + 1].u, fan[i + 1].v, corner);
  }
  draw_poly_end();
}

}  // namespace __TORVANE__
