// The viewer's small routines: the floor it builds at start-up and, without
// a caller in the program, the wall and sphere builders that save their
// object, a vector and a triangle-centre marker, two number routines, the
// water shader demonstration, a pause message and the OpenGL string query.
#include <GL/gl.h>

#include <cstdint>

#include "core/call_by_name.h"
#include "core/maths.h"
#include "engine3d/engine.h"
#include "engine3d/shaders.h"
#include "gfx2d/device.h"
#include "gfx2d/fonts.h"
#include "gfx2d/render_state.h"
#include "services/clock.h"
#include "shell/input_commands.h"
#include "shell/show_screen.h"
#include "viewer/viewer.h"
#include "viewer/viewer_globals.h"

namespace __TORVANE__ {

namespace {

// One row of a builder's corner table. Positions are multiplied by the half side, while u and v
// are passed on unscaled, so the texture spans the square once at any size.
struct SquareCorner {
  double x, y, z, u, v;  // position in half sides
};

// Object 0 as a square of two triangles, a strip of its own each.
void build_square(double colour, double size, double normal_mode, const SquareCorner (&corners)[6]) {
  // The half side also stays in the global record. A size of 100 gives 50, so corner (1, 0, 1) is
  // built at (50, 0, 50).
  const double h = g_viewer.square_half_size = size * 0.5;
  e3d_cmd_set_normal_mode(math_trunc_to_int(normal_mode));
  e3d_cmd_build_start(0);
  for (int i = 0; i < 6; ++i) {
    // The second triangle begins at corner 3. Without a new strip its corners would continue the
    // first one, which is why the tables repeat the two shared corners.
    if (i == 3) e3d_cmd_build_strip();
    const SquareCorner& c = corners[i];
    e3d_cmd_build_vertex(c.x * h, c.y * h, c.z * h, c.u, c.v, math_trunc_to_int(colour));
  }
  e3d_cmd_build_end();
}

}  // namespace

// The square lies flat in the plane y = 0 and faces no particular height; viewer_draw_scene moves
// it below the object.
double viewer_build_floor(double colour, double size, double normal_mode) {
  build_square(colour, size, normal_mode,
               {{1, 0, 1, 1, 0}, {-1, 0, 1, 0, 0}, {-1, 0, -1, 0, 1}, {-1, 0, -1, 0, 1}, {1, 0, -1, 1, 1}, {1, 0, 1, 1, 0}});
  return 0;
}

// The same square upright in the plane x = 0. It is built in object 0, the number the floor
// builder also uses, and then saved under a relative file name.
double viewer_build_wall(double colour, double size, double normal_mode) {
  build_square(colour, size, normal_mode,
               {{0, 1, -1, 1, 0}, {0, -1, -1, 0, 0}, {0, -1, 1, 0, 1}, {0, -1, 1, 0, 1}, {0, 1, 1, 1, 1}, {0, 1, -1, 1, 0}});
  RtString name = viewer_text("wall.mox");
  e3d_cmd_object_save(name, 0);
  str_release(name);
  return 0;
}

// Builds the sphere from rings stacked along y, each a strip of its own, and saves it under
// file_name. A negative radius is taken as positive and fewer than 4 segments become 4.
double viewer_build_sphere(double object, const RtString& file_name, double radius, double segments,
                           double normal_mode, double colour) {
  if (radius < 0) radius = -radius;
  if (segments < 4) segments = 4;
  const double n = segments;
  // The arc cosine of 0 is 90 degrees, so this is 180.
  const double half_turn = 2 * math_acos_deg(0);
  const int32_t word = math_trunc_to_int(colour);
  e3d_cmd_set_normal_mode(math_trunc_to_int(normal_mode));
  e3d_cmd_build_start(math_trunc_to_int(object));
  const int32_t rings = math_trunc_to_int(n * 0.5);
  for (int32_t i = 0; i < rings; ++i) {
    // Latitudes of the ring's lower and upper edge. With 8 segments there are 4 rings, starting at
    // -90, -45, 0 and 45, and the last one ends at 90.
    const double a = 2 * half_turn * i / n - 90, a_next = 2 * half_turn * (i + 1) / n - 90;
    // The end is included so that the first column is repeated at the seam with u = 1 instead of
    // 0. With 8 segments a ring has 9 columns, 18 vertices.
    for (int32_t j = 0; j <= n; ++j) {
      const double b = 2 * half_turn * j / n;
      e3d_cmd_build_vertex(math_cos_deg(a_next) * radius * math_cos_deg(b), math_sin_deg(a_next) * radius,
                           math_cos_deg(a_next) * radius * math_sin_deg(b), j / n, 2 * (i + 1) / n, word);
      e3d_cmd_build_vertex(math_cos_deg(a) * radius * math_cos_deg(b), math_sin_deg(a) * radius,
                           math_cos_deg(a) * radius * math_sin_deg(b), j / n, 2 * i / n, word);
    }
    e3d_cmd_build_strip();
  }
  e3d_cmd_build_end();
  e3d_cmd_object_save(file_name, math_trunc_to_int(object));
  return 0;
}

// Start and offset alternate in the parameter list, axis by axis, and all are doubles, so a
// swapped pair still compiles. x = 1 with dx = 2 draws from 1 to 3.
double viewer_draw_vector(double x, double dx, double y, double dy, double z, double dz, double width,
                          double colour) {
  e3d_cmd_draw_line(x, y, z, x + dx, y + dy, z + dz, width, colour);
  return 0;
}

double viewer_triangle_centre(double x1, double y1, double z1, double x2, double y2, double z2, double x3,
                              double y3, double z3, double size, double colour) {
  e3d_cmd_draw_point((x1 + x2 + x3) / 3, (y1 + y2 + y3) / 3, (z1 + z2 + z3) / 3, size, math_trunc_to_int(colour));
  return 0;
}

// Truncated through a 32-bit integer held at the range's ends, so that a
// value beyond it keeps its sign.
double viewer_round(double value, double decimals) {
  // With 2 decimals 3.149 becomes 314.9, then 314, then 3.14: digits are cut, not rounded up. The
  // scaled value has to fit 32 bits, so 2 decimals reach to about 21474836.47.
  const double scale = math_pow(10, decimals);
  return math_trunc_to_int(value * scale) / scale;
}

double viewer_distance_3d(double x1, double y1, double z1, double x2, double y2, double z2) {
  const double dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
  return math_sqrt(dx * dx + dy * dy + dz * dz);
}

double viewer_water_shader_demo() {
  ViewerGlobals& g = g_viewer;
  // The flag is set before the load, so loading is tried once and later calls return the stored
  // result.
  if (g.water_ready == 0) {
    g.water_ready = 1;
    RtString vertex = viewer_text(""), fragment = viewer_text("./Media/water.frag");
    g.water_ok = e3d_cmd_shader_load(1, vertex, fragment) ? 1 : 0;
    str_release(vertex);
    str_release(fragment);
    if (g.water_ok == 0) {
      draw_set_clear_colour(0xDE16FF);
      app_show_screen();
      inp_wait_mouse();
      rt_end_named_loop();
    }
  }
  g.water_time = clock_since_start_ms() * 0.001;
  // The uniform call below carries no shader number, so shader 1 is selected before it.
  e3d_cmd_shader_use(1);
  g.water_elapsed += scr_last_frame_time();
  // The time is passed on once 60 ms of frames have added up: at 16 ms a frame, on every fourth
  // one (64). The surplus is dropped, as the sum restarts at 0.
  if (g.water_elapsed >= 60) {
    g.water_elapsed = 0;
    RtString name = viewer_text("time");
    e3d_cmd_shader_uniform(name, g.water_time);
    str_release(name);
  }
  return g.water_ok;
}

// Ends the 3D scene before it prints, then blocks the program for two seconds. The result is a new
// string of the number 0, which the caller releases.
RtString viewer_pause_message(const RtString& text) {
  draw_set_alpha_mode(1);
  draw_set_clear_colour(0x202020);
  e3d_cmd_end_3d();
  font_select(0, 1);
  RtString open = str_concat_cstr_str("> ", text);
  str_append_cstr(open, " <");
  font_print(open, 100, 300, 0);
  str_release(open);
  app_show_screen();
  scr_sleep_ms(2000);
  RtString zero;
  str_from_double(zero, 0);
  return zero;
}

// Needs a current OpenGL context and a name glGetString accepts. OpenGL owns the text it returns;
// the caller releases only the RtString.
RtString viewer_gl_string(int32_t name) {
  RtString s;
  str_from_cstr(s, reinterpret_cast<const char*>(glGetString(static_cast<GLenum>(name))));
  return s;
}

void viewer_empty() {}

}  // namespace __TORVANE__
