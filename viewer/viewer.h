// The viewer's routines, by the file that defines them. Arguments and results
// are the language's types: doubles for numbers, RtString for texts; a text
// result is a new string the caller releases.
#pragma once

#include <cstdint>

#include "core/rt_string.h"

namespace __TORVANE__ {

// project.cpp
void project_start_hook();

// main.cpp: viewer_main is viewer_start, then viewer_run_frame without end.
void viewer_start();
void viewer_run_frame();

// input_actions.cpp
double viewer_poll_keyboard();
void viewer_handle_action(double code);
void viewer_poll_mouse();

// loaders.cpp
void viewer_load_object();
void viewer_load_texture();
void viewer_load_bumpmap();

// scene.cpp
void viewer_draw_scene();
void viewer_setup_lights(double occlusion, double ambient, double bump, double cel);
void viewer_draw_geometry_overlays();
void viewer_draw_orientation_gizmo();
void viewer_reset_colours();
void viewer_reset_camera();

// button_panel.cpp
void viewer_gui_panel(double width, double colour, double row_height);
double viewer_button(double code, const RtString& label, double x, double y, double colour, double font,
                     double mouse_x, double mouse_y);
double viewer_toggle_button(double code, const RtString& label, double x, double y, double state);
void viewer_draw_quad(double sprite, double x, double y, double width, double height, double corner_colour,
                      double centre_colour);

// text_output.cpp
double viewer_text_panel(double x, double y, const RtString& line);
void viewer_draw_info_and_help();
void viewer_status_message(const RtString& text, double x, double y, double set_prompt);
double viewer_fps_counter(double x, double y, double show, double font, double slow_font);
double viewer_fps_counter_a(double x, double y, double show, double font, double slow_font);
void viewer_save_screenshot();
RtString viewer_on_off_text(double value);
RtString viewer_number_text_rounded(double value, double decimals);
// Helpers of the other files: a new string of a C text, and a status message
// of a text and the name or value that follows it (a name as the fonts show
// it, the name itself unchanged).
RtString viewer_text(const char* text);
void viewer_show_status(const char* text, const RtString& tail);
void viewer_show_status(const char* text);

// utilities.cpp
double viewer_build_floor(double colour, double size, double normal_mode);
double viewer_build_wall(double colour, double size, double normal_mode);
double viewer_build_sphere(double object, const RtString& file_name, double radius, double segments,
                           double normal_mode, double colour);
double viewer_draw_vector(double x, double dx, double y, double dy, double z, double dz, double width,
                          double colour);
double viewer_triangle_centre(double x1, double y1, double z1, double x2, double y2, double z2, double x3,
                              double y3, double z3, double size, double colour);
double viewer_round(double value, double decimals);
double viewer_distance_3d(double x1, double y1, double z1, double x2, double y2, double z2);
double viewer_water_shader_demo();
RtString viewer_pause_message(const RtString& text);
RtString viewer_gl_string(int32_t name);
void viewer_empty();

}  // namespace __TORVANE__
