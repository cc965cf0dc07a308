// The viewer's global variables, in the shape the language's compiler gives
// them: one process-wide record, zero at program load, whose strings and
// arrays project_globals_init_fini constructs and destroys. Numbers are
// doubles unless typed otherwise; a toggle is 1 for on and 0 for off.
#pragma once

#include <cstdint>

#include "core/rt_array.h"
#include "core/rt_string.h"

namespace __TORVANE__ {

// The viewer's one user-defined type: what the information panel shows of the
// loaded object and its pictures.
class tVESKA_Object_Data {
 public:
  virtual void empty_virtual();

  double width;
  double height;
  double depth;
  RtString version;
  double shader_version;
  int32_t triangle_count;
  RtString object_name;
  double object_kb;
  RtString texture_name;
  int32_t texture_kb;
  RtString bumpmap_name;
  int32_t bumpmap_kb;
};

struct ViewerGlobals {
  tVESKA_Object_Data object_data;

  // Display toggles and modes.
  double show_object;
  double show_texture;
  double cull_mode;
  double alpha_mode;
  double cel_light;
  double bump_light;
  double ambient_light;
  double occlusion_lights;
  double show_vertices;
  double show_normals;
  double show_edges;
  double show_surfaces;
  double show_axes;
  double geometry_cull;
  double help_window;
  double centring_applied;

  // Orbit camera and the gizmo's camera.
  double camera_distance;
  double camera_azimuth;
  double camera_elevation;
  double camera_x;
  double camera_y;
  double camera_z;
  double zoom_step;
  double gizmo_x;
  double gizmo_y;
  double gizmo_z;
  double gizmo_distance;

  // Bounding box of object 1, its centre and half its largest extent.
  double box_min_x;
  double box_min_y;
  double box_min_z;
  double box_max_x;
  double box_max_y;
  double box_max_z;
  double centre_x;
  double centre_y;
  double centre_z;
  double object_size;

  // Input.
  RtArray mouse;  // numbers: motion x, motion y, wheel, left button, right button
  RtArray keys;   // numbers 221 x 2: key down, key reported
  double keyboard_ready;
  double mouse_x;
  double mouse_y;
  double mouse_button1;
  double mouse_button2;
  double panel_code;
  double panel_code_previous;
  double screenshot_request;

  // Loaders.
  double object_loader_used;
  double texture_loader_used;
  double bumpmap_loader_used;
  RtString previous_object_name;
  RtString previous_texture_name;
  RtString previous_bumpmap_name;
  // The full paths of the files object 1, sprite 1 and sprite 2 hold, empty
  // when they hold none: a failed load brings the one shown before back.
  RtString object_path;
  RtString texture_path;
  RtString bumpmap_path;
  RtString dialog_answer;
  double path_part_count;
  RtString object_kb_text;
  RtString texture_kb_text;
  RtString bumpmap_kb_text;

  // Button panel.
  double button_result;
  double toggle_result;
  double button_ready;
  double button_cell_width;
  double button_cell_height;

  // Text panel, status line, frame counter and screenshots.
  RtArray panel_lines;  // texts, one dimension
  double panel_line_count;
  double panel_widest;
  double text_panel_ready;
  double panel_cell_width;
  double panel_cell_height;
  RtString info_line;
  RtString status_prompt;
  double status_x;
  double status_y;
  double status_cell_width;
  double status_cell_height;
  double status_font;
  RtString status_message;
  double status_message_font;
  double status_elapsed;
  double clock_previous;
  double clock_now;
  double frame_time;
  double fps_elapsed;
  double fps_frames;
  double fps;
  double fps_a_elapsed;  // the second counters of viewer_fps_counter_a
  double fps_a_frames;
  double fps_a;
  double low_rate_timer;
  double screenshot_counter;

  // Start-up's slots and colours.
  int32_t floor_object;
  int32_t click_sound;
  double screen_width;
  double screen_height;
  double background_colour;
  double inset_frame_colour;
  double black;
  double status_frame_colour;
  double panel_outer_colour;
  double panel_inner_colour;

  // Utility routines.
  double square_half_size;
  double water_ready;
  double water_ok;
  double water_time;
  double water_elapsed;
};

extern ViewerGlobals g_viewer;

// Constructs (1) or destroys (0) the strings and arrays of g_viewer.
void project_globals_init_fini(int construct);

}  // namespace __TORVANE__
