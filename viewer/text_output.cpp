// The viewer's text output: the framed text panel that collects lines until
// it is drawn, the information panel with the key help, the status line that
// keeps a message for 5000 ms of frame time, the frame counter that measures
// each frame, the screenshot of the view area, and the ON/OFF and truncated
// number texts. Names are shown in the fonts' 8 bits. The panel's and the
// status line's cell sizes are measured once, in the font current at their
// first use.
#include "core/array_commands.h"
#include "core/maths.h"
#include "core/rt_array.h"
#include "gfx2d/device.h"
#include "gfx2d/fonts.h"
#include "gfx2d/primitives.h"
#include "gfx2d/screen_grab.h"
#include "gfx2d/sprite_saving.h"
#include "platform/windows_1252.h"
#include "services/clock.h"
#include "services/file_system.h"
#include "viewer/viewer.h"
#include "viewer/viewer_globals.h"

namespace __TORVANE__ {

namespace {

void append_number(RtString& target, double value) {
  RtString s;
  str_from_double(s, value);
  str_append(target, s);
  str_release(s);
}

void append_int(RtString& target, int32_t value) {
  RtString s;
  str_from_int(s, value);
  str_append(target, s);
  str_release(s);
}

// A name as the fonts show it: the file system's UTF-8 in Windows-1252, each
// character without a byte there (and each sequence that is none) as '?'. The
// name itself stays as the file system wrote it, for the loads.
RtString shown_name(const RtString& name) {
  const std::string shown = plat_utf8_to_cp1252(name.buf, name.length);
  return str_join_bytes(shown.data(), static_cast<uint32_t>(shown.size()), "", 0);
}

// Collects the line built in info_line.
void collect_info_line() { viewer_text_panel(130, 10, g_viewer.info_line); }

void collect_info_line(const char* line) {
  str_assign_cstr(g_viewer.info_line, line);
  collect_info_line();
}

// "<label><name> ( <size> Kb ) "
void collect_file_line(const char* label, const RtString& name, const RtString& kb_text) {
  RtString& line = g_viewer.info_line;
  str_assign_cstr(line, label);
  RtString shown = shown_name(name);
  str_append(line, shown);
  str_release(shown);
  str_append_cstr(line, " ( ");
  str_append(line, kb_text);
  str_append_cstr(line, " Kb ) ");
  collect_info_line();
}

// "<label><number><unit>"
void collect_number_line(const char* label, double value, const char* unit) {
  RtString& line = g_viewer.info_line;
  str_assign_cstr(line, label);
  append_number(line, value);
  str_append_cstr(line, unit);
  collect_info_line();
}

constexpr const char* HELP_LINES[] = {
    "___________________________________ ",
    "  ",
    "Camera Controls: ",
    "  Right Mouse Button - Move Camera",
    "  Mouse Scroller To Zoom Camera",
    "  ",
    "Program  Controls:",
    "  [PRINT SCREEN] = SAVE Screenshot",
    "  [SPACEBAR]     = RESET Camera",
    "  [H]            = This Help Window",
    "  [ENTER]        = LOAD Object",
    "  [T]            = LOAD Texture",
    "  [B]            = LOAD Bumpmap",
    "Object Visual Toggles: ",
    "  [F1] = Object",
    "  [F2] = Texture",
    "  [F3] = Bumpmap",
    "  [F4] = Cullmode",
    "Geometry Visual Toggles:",
    "  [F5] = Culling - Geometry Face",
    "  [F6] = Vertex XYZ",
    "  [F7] = Vector Normals",
    "  [F8] = Edges",
    "  [F9] = Surface Centers",
    "  [F10] = XYZ Axes",
    "Spot Lights:",
    "  [F11] = Occlusion SpotLights",
    "  [F12] = Ambient Spotlight",
};

// The second counters a frame counter keeps.
struct SecondCounters {
  double& elapsed;
  double& frames;
  double& fps;
};

// One frame of a frame counter that measured frame_time: the second's count,
// the slow font and the low-rate message, the counter text.
double count_frame(SecondCounters counters, double x, double y, double show, double font, double slow_font) {
  ViewerGlobals& v = g_viewer;
  counters.elapsed += v.frame_time;
  counters.frames += 1;
  if (counters.elapsed > 999) {
    counters.fps = counters.frames;
    counters.frames = 0;
    counters.elapsed -= 1000;
  }
  double text_font = font;
  if (counters.fps <= 20) {
    text_font = slow_font;
    v.low_rate_timer -= v.frame_time;
    if (v.low_rate_timer <= -8000) {
      v.low_rate_timer = 0;
      viewer_show_status("SYSTEM: Low Frame Rate!");
    }
  }
  font_select(static_cast<int32_t>(text_font), 1);
  if (show == 1) {
    RtString line = viewer_text("FPS: ");
    append_number(line, counters.fps);
    str_append_cstr(line, " : ");
    append_int(line, math_trunc_to_int(v.frame_time));
    font_print(line, x, y, 0);
    str_release(line);
  }
  return counters.fps;
}

}  // namespace

double viewer_text_panel(double x, double y, const RtString& line) {
  ViewerGlobals& v = g_viewer;
  if (v.text_panel_ready == 0) {
    arr_dim_string(v.panel_lines, 0, 0, 0, 0);
    font_char_size_f(v.panel_cell_width, v.panel_cell_height);
    v.text_panel_ready = 1;
  }
  if (line.length != 0) {
    if (v.panel_line_count == 0) arr_resize_keep_string(v.panel_lines, 0, 0, 0, 0);
    v.panel_line_count += 1;
    arr_string_push(v.panel_lines, line);
    return 0;
  }
  if (v.panel_line_count == 0) return 0;

  const int32_t n = static_cast<int32_t>(v.panel_line_count);
  for (int32_t i = 0; i < n; ++i)
    v.panel_widest = math_max_double(v.panel_widest, arr_at1<RtString>(v.panel_lines, i).length);
  const double cw = v.panel_cell_width, ch = v.panel_cell_height;
  const double w = cw * v.panel_widest + cw;
  const double h = ch * n + 2 * n;
  const int32_t outer = static_cast<int32_t>(v.panel_outer_colour);
  draw_rect(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w + cw), static_cast<int32_t>(h + ch),
            outer);
  draw_rect(static_cast<int32_t>(x + 2), static_cast<int32_t>(y + 2), static_cast<int32_t>(w + cw - 4),
            static_cast<int32_t>(h + ch - 4), static_cast<int32_t>(v.panel_inner_colour));
  draw_rect(static_cast<int32_t>(x + 4), static_cast<int32_t>(y + 4), static_cast<int32_t>(w + cw - 8),
            static_cast<int32_t>(ch), outer);
  for (int32_t i = 0; i < n; ++i) {
    const double yi = y + i * ch + 2 * i;
    const RtString& text = arr_at1<RtString>(v.panel_lines, i);
    font_select(1, 1);
    font_print(text, x + cw + 2, yi + 6, 0);
    font_select(0, 1);
    font_print(text, x + cw + 1, yi + 4, 0);
  }
  v.panel_line_count = 0;
  return 1;
}

void viewer_draw_info_and_help() {
  ViewerGlobals& v = g_viewer;
  const tVESKA_Object_Data& d = v.object_data;
  str_assign_cstr(v.info_line, " VESKA ");
  str_append(v.info_line, d.version);
  str_append_cstr(v.info_line, " ");
  collect_info_line();
  collect_number_line("OpenGL Shader Ver: ", d.shader_version, " ");
  collect_info_line("________________________________ ");
  collect_info_line("  ");
  collect_file_line("Object Name    = ", d.object_name, v.object_kb_text);
  collect_file_line("Texture Name   = ", d.texture_name, v.texture_kb_text);
  collect_file_line("Bumpmap Name   = ", d.bumpmap_name, v.bumpmap_kb_text);
  collect_info_line("  ");
  str_assign_cstr(v.info_line, "Triangle Count = ");
  append_int(v.info_line, d.triangle_count);
  str_append_cstr(v.info_line, " ");
  collect_info_line();
  collect_number_line("Object Width   = ", d.width, "m ");
  collect_number_line("Object Height  = ", d.height, "m ");
  collect_number_line("Object Depth   = ", d.depth, "m ");
  if (v.help_window == 1)
    for (const char* line : HELP_LINES) collect_info_line(line);
  str_assign_cstr(v.info_line, "");
  collect_info_line();
}

void viewer_status_message(const RtString& text, double x, double y, double set_prompt) {
  ViewerGlobals& v = g_viewer;
  if (set_prompt == 1) {
    font_char_size_f(v.status_cell_width, v.status_cell_height);
    v.status_font = 0;
    v.status_x = x;
    v.status_y = y;
    str_assign(v.status_prompt, text);
    return;
  }
  draw_rect(static_cast<int32_t>(v.status_x), static_cast<int32_t>(v.status_y), 500,
            static_cast<int32_t>(2 * v.status_cell_height + 4), static_cast<int32_t>(v.status_frame_colour));
  draw_rect(static_cast<int32_t>(v.status_x + 2), static_cast<int32_t>(v.status_y + 2), 496,
            static_cast<int32_t>(2 * v.status_cell_height), 0x101010);
  if (text.length != 0) {
    str_assign(v.status_message, text);
    v.status_elapsed = 0;
    v.status_message_font = v.status_font;
  } else {
    if (v.status_message.length == 0) return;
    v.status_elapsed += v.frame_time;
    if (v.status_elapsed >= 5000) {
      str_assign_cstr(v.status_message, "");
      v.status_elapsed = 0;
    }
  }
  if (v.status_message.length != 0) {
    RtString line;
    str_init(line);
    str_copy(line, v.status_prompt);
    str_append_cstr(line, " ");
    str_append(line, v.status_message);
    font_select(static_cast<int32_t>(v.status_message_font), 1);
    font_print(line, v.status_x + 10, v.status_y + 8, 0);
    str_release(line);
  }
}

double viewer_fps_counter(double x, double y, double show, double font, double slow_font) {
  ViewerGlobals& v = g_viewer;
  v.clock_previous = v.clock_now;
  v.clock_now = clock_elapsed_ms();
  v.frame_time = math_max_double(v.clock_now - v.clock_previous, 1);
  return count_frame({v.fps_elapsed, v.fps_frames, v.fps}, x, y, show, font, slow_font);
}

double viewer_fps_counter_a(double x, double y, double show, double font, double slow_font) {
  ViewerGlobals& v = g_viewer;
  v.frame_time = math_max_double(scr_last_frame_time(), 1);
  return count_frame({v.fps_a_elapsed, v.fps_a_frames, v.fps_a}, x, y, show, font, slow_font);
}

// Written into ScreenShots/ below the current folder, made when missing, under
// the first number whose file does not exist yet, and under the next free one
// when a file (another viewer's) appears there during the save: nothing is ever
// replaced. The current folder is the one the save began in afterwards. A file
// that could not be written is said so on the status line.
void viewer_save_screenshot() {
  ViewerGlobals& v = g_viewer;
  spr_grab(100, 128, 0, 1024, static_cast<int32_t>(v.screen_height));
  RtString start = fs_current_dir();
  RtString folder;
  str_init(folder);
  str_copy(folder, start);
  str_append_cstr(folder, "ScreenShots");
  if (fs_is_dir(folder) == 0) fs_make_dir(folder);
  const bool in_folder = fs_change_dir(folder) == 1;
  RtString name;
  str_init(name);
  PlatPlaced placed = PlatPlaced::NAME_TAKEN;
  while (placed == PlatPlaced::NAME_TAKEN) {
    do {
      str_assign_cstr(name, "Screenshots");
      append_number(name, v.screenshot_counter);
      str_append_cstr(name, ".png");
      v.screenshot_counter += 1;
    } while (in_folder && fs_file_exists(name) == 1);
    placed = in_folder ? spr_save_new_file(name, 100) : PlatPlaced::FAILED;
  }
  const bool saved = placed == PlatPlaced::PLACED;
  RtString message = viewer_text(saved ? "SYSTEM: '" : "SYSTEM: Could not save: './ScreenShots/");
  str_append(message, name);
  str_append_cstr(message, saved ? "' Saved To './ScreenShots/' " : "' ");
  viewer_status_message(message, 0, 0, 0);
  fs_change_dir(start);
  str_release(message);
  str_release(name);
  str_release(folder);
  str_release(start);
}

RtString viewer_text(const char* text) {
  RtString s;
  str_from_cstr(s, text);
  return s;
}

void viewer_show_status(const char* text, const RtString& tail) {
  RtString shown = shown_name(tail);
  RtString message = str_concat_cstr_str(text, shown);
  viewer_status_message(message, 0, 0, 0);
  str_release(message);
  str_release(shown);
}

void viewer_show_status(const char* text) {
  RtString message = viewer_text(text);
  viewer_status_message(message, 0, 0, 0);
  str_release(message);
}

RtString viewer_on_off_text(double value) { return viewer_text(value == 1 ? "ON" : "OFF"); }

RtString viewer_number_text_rounded(double value, double decimals) {
  RtString s;
  str_from_double(s, viewer_round(value, decimals));
  return s;
}

}  // namespace __TORVANE__
