// The viewer's 3D content of a frame: the orbit camera about the origin, the
// floor, object 1 centred with the lights, blending, culling and textures the
// toggles select, the geometry overlays read back from its triangles, and the
// axes gizmo grabbed into sprite 6 for the inset. Called between the frame's
// 3D scene start and end, which reset the engine's state every frame.
#include "core/maths.h"
#include "core/rt_array.h"
#include "engine3d/engine.h"
#include "gfx2d/fonts.h"
#include "gfx2d/render_state.h"
#include "gfx2d/screen_grab.h"
#include "viewer/viewer.h"
#include "viewer/viewer_globals.h"

namespace __TORVANE__ {

namespace {

// The engine call takes an RtString, so the C text is wrapped for this one call and released
// straight after it.
void print_3d(const char* label, double x, double y, double z, double size) {
  RtString text;
  str_from_cstr(text, label);
  e3d_cmd_print_3d(text, x, y, z, size, 0);
  str_release(text);
}

}  // namespace

void viewer_draw_scene() {
  ViewerGlobals& v = g_viewer;
  // The distance is held between 1.1 and 6 object sizes: for a size of 100 it stays within 110 and
  // 600. With size 0 both bounds are 0, so the distance becomes 0 whatever the zoom step.
  v.camera_distance = v.camera_distance - v.zoom_step;
  if (v.camera_distance < 1.1 * v.object_size) v.camera_distance = 1.1 * v.object_size;
  if (v.camera_distance > 6 * v.object_size) v.camera_distance = 6 * v.object_size;

  // Elements 0 and 1 of the mouse array are added to the angles as degrees while element 4 is 1
  // and the pointer is left of x = 1152.
  if (arr_at1<double>(v.mouse, 4) == 1 && v.mouse_x < 1152) {
    v.camera_azimuth = v.camera_azimuth + arr_at1<double>(v.mouse, 0);
    v.camera_elevation = v.camera_elevation + arr_at1<double>(v.mouse, 1);
    // Elevation stays within -178 and -2 degrees, so its sine does not reach 0 and the camera
    // cannot come to stand on the y axis, where it would look straight along it at the origin.
    if (v.camera_elevation > -2) v.camera_elevation = -2;
    if (v.camera_elevation < -178) v.camera_elevation = -178;
  }

  // Spherical angles to a position about the origin. With the reset angles, azimuth -135 and
  // elevation -45, a distance of 200 gives about (100, 141.4, 100): both sines are negative, so x
  // and z come out positive.
  v.camera_x = math_cos_deg(v.camera_azimuth) * math_sin_deg(v.camera_elevation) * v.camera_distance;
  v.camera_y = math_cos_deg(v.camera_elevation) * v.camera_distance;
  v.camera_z = math_sin_deg(v.camera_azimuth) * math_sin_deg(v.camera_elevation) * v.camera_distance;
  // Without an object (size 0) the camera sits on its target, where a look-at
  // has no direction; the scene start's own view stands then.
  if (v.camera_x != 0 || v.camera_y != 0 || v.camera_z != 0)
    e3d_cmd_camera(v.camera_x, v.camera_y, v.camera_z, 0, 0, 0);

  // The floor gets fixed blending and culling and is drawn before the lights are set, so the
  // toggles below act on object 1 and not on it.
  draw_set_alpha_mode(-1);
  e3d_cmd_scale(1, 1, 1);
  e3d_cmd_set_cull_face(1);
  // The floor lies 0.6 heights below the origin. An object of height 10 spread evenly about the
  // origin reaches down to -5 and the floor is at -6, which leaves a gap of a tenth of the height.
  e3d_cmd_move(0, -0.6 * v.object_data.height, 0);
  e3d_cmd_set_textures(3, -1);
  e3d_cmd_draw_object(v.floor_object, 0);

  if (v.show_object == 1) {
    viewer_setup_lights(v.occlusion_lights, v.ambient_light, v.bump_light, v.cel_light);
    draw_set_alpha_mode(v.alpha_mode);
    e3d_cmd_scale(1, 1, 1);
    e3d_cmd_set_cull_face(static_cast<int32_t>(v.cull_mode));
    // Centred in every frame, also when only the z of the centre is off the
    // origin: the overlays subtract the whole centre in every frame.
    if (v.centre_x != 0 || v.centre_y != 0 || v.centre_z != 0) {
      // The other branch leaves this flag as it is; viewer_reset_camera sets it back to 0.
      v.centring_applied = 1;
      e3d_cmd_move(-v.centre_x, -v.centre_y, -v.centre_z);
      e3d_cmd_push_matrix();
    } else {
      e3d_cmd_move(0, 0, 0);
    }
    // A slot whose toggle is off gets -1. The bump texture follows bump_light, the same value that
    // switches its light on in viewer_setup_lights.
    e3d_cmd_set_textures(v.show_texture == 1 ? 1 : -1, v.bump_light == 1 ? 2 : -1);
    e3d_cmd_draw_object(1, 0);
  }

  // Alpha mode 0 keeps the object's blending out of the overlays. The call stands outside the
  // show_object test, so edges, points and axes can be drawn while the object itself is hidden.
  draw_set_alpha_mode(0);
  viewer_draw_geometry_overlays();
}

// Reads the camera position, so viewer_draw_scene computes that first. The four switches are
// tested independently. Occlusion and ambient both use light 1, and ambient is set last: with both
// on, light 1 is set a second time, at the camera, while 2 to 5 keep their occlusion values.
void viewer_setup_lights(double occlusion, double ambient, double bump, double cel) {
  const ViewerGlobals& v = g_viewer;
  if (bump != 0)
    e3d_cmd_light(-1, 0x808080, v.camera_x, v.camera_y, v.camera_z, -v.camera_x, -v.camera_y, -v.camera_z, 360);
  if (occlusion != 0) {
    e3d_cmd_light(1, 0x808070, 0, 32768, 0, 0, 1, 0, 360);
    e3d_cmd_light(2, 0x303028, 0, 16384, 32768, 0, 0.5, 1, 360);
    e3d_cmd_light(3, 0x303028, 0, 16384, -32768, 0, 0.5, -1, 360);
    e3d_cmd_light(4, 0x303028, 32768, 16384, 0, 1, 0.5, 0, 360);
    e3d_cmd_light(5, 0x303028, -32768, 16384, 0, -1, 0.5, 0, 360);
  }
  if (ambient != 0)
    e3d_cmd_light(1, 0xFFFFFF, v.camera_x, v.camera_y, v.camera_z, -v.camera_x, -v.camera_y, -v.camera_z, 360);
  if (cel != 0) e3d_cmd_light(-2, 0x808080, v.camera_x, v.camera_y, v.camera_z, 0, 0, 0, 360);
}

// Reads each triangle of object 1 back into one reused array, a row per corner: columns 0 to 2 are
// the position, 5 the colour and 6 to 8 the normal. The marks are drawn between e3d_begin_marks
// and e3d_end_marks, so a skipped triangle must use continue and not leave the function.
void viewer_draw_geometry_overlays() {
  ViewerGlobals& v = g_viewer;
  RtArray corners{};
  e3d_begin_marks();
  for (int32_t i = 0; i < v.object_data.triangle_count; ++i) {
    e3d_cmd_get_vertex(1, 0, i, corners);
    double p[3][3];
    for (int32_t k = 0; k < 3; ++k) {
      // The vertices come back in the object's own coordinates, while the object is drawn moved by
      // minus its centre; the same shift puts the marks on its surface.
      p[k][0] = arr_double_at2(corners, k, 0) - v.centre_x;
      p[k][1] = arr_double_at2(corners, k, 1) - v.centre_y;
      p[k][2] = arr_double_at2(corners, k, 2) - v.centre_z;
    }
    // This compares distances, not facing: a triangle is dropped as soon as one corner is farther
    // from the camera than the origin is. At a camera distance of 200, corners at 180, 190 and 201
    // drop it; a corner at exactly 200 does not.
    if (v.geometry_cull == 1) {
      const double d = viewer_distance_3d(v.camera_x, v.camera_y, v.camera_z, 0, 0, 0);
      bool far_side = false;
      for (const auto& q : p)
        if (viewer_distance_3d(v.camera_x, v.camera_y, v.camera_z, q[0], q[1], q[2]) > d) far_side = true;
      if (far_side) continue;
    }
    if (v.show_edges == 1) {
      for (int32_t k = 0; k < 3; ++k) {
        const double* a = p[k];
        // The modulo closes the outline: 0 to 1, 1 to 2, 2 to 0.
        const double* b = p[(k + 1) % 3];
        e3d_cmd_draw_line(a[0], a[1], a[2], b[0], b[1], b[2], 1.75, 0x101010);
      }
    }
    if (v.show_surfaces == 1) {
      e3d_cmd_draw_point((p[0][0] + p[1][0] + p[2][0]) / 3, (p[0][1] + p[1][1] + p[2][1]) / 3,
                         (p[0][2] + p[1][2] + p[2][2]) / 3, 4, 0x80FF80);
    }
    if (v.show_normals == 1) {
      for (int32_t k = 0; k < 3; ++k) {
        // The normal is added unscaled, so the line is as long as the stored normal.
        e3d_cmd_draw_line(p[k][0], p[k][1], p[k][2], p[k][0] + arr_double_at2(corners, k, 6),
                          p[k][1] + arr_double_at2(corners, k, 7), p[k][2] + arr_double_at2(corners, k, 8), 1,
                          0x00EEEE);
      }
    }
    if (v.show_vertices == 1) {
      for (int32_t k = 0; k < 3; ++k)
        e3d_cmd_draw_point(p[k][0], p[k][1], p[k][2], 6, math_trunc_to_int(arr_double_at2(corners, k, 5)));
    }
  }
  e3d_end_marks();
  arr_release(corners);

  if (v.show_axes == 1) {
    // Each axis ends 8% beyond the centred box but at least 16 units from the origin. A box
    // maximum of 100 with centre 20 gives 86.4; a maximum of 5 with centre 0 gives 5.4, raised to
    // 16. The minus ends mirror this with the minimum and -16.
    const double x_plus = math_max_double(16, (v.box_max_x - v.centre_x) * 1.08);
    const double x_minus = math_min_double(-16, (v.box_min_x - v.centre_x) * 1.08);
    const double y_plus = math_max_double(16, (v.box_max_y - v.centre_y) * 1.08);
    const double y_minus = math_min_double(-16, (v.box_min_y - v.centre_y) * 1.08);
    const double z_plus = math_max_double(16, (v.box_max_z - v.centre_z) * 1.08);
    const double z_minus = math_min_double(-16, (v.box_min_z - v.centre_z) * 1.08);
    font_select(0, 1);
    print_3d("+X", x_plus, 0, 0, 0);
    print_3d("-X", x_minus, 0, 0, 0);
    print_3d("+Y", 0, y_plus, 0, 0);
    print_3d("-Y", 0, y_minus, 0, 0);
    print_3d("+Z", 0, 0, z_plus, 0);
    print_3d("-Z", 0, 0, z_minus, 0);
    e3d_cmd_draw_line(x_minus, 0, 0, x_plus, 0, 0, 1, 0x0000FF);
    e3d_cmd_draw_line(0, y_minus, 0, 0, y_plus, 0, 1, 0x00FF00);
    e3d_cmd_draw_line(0, 0, z_minus, 0, 0, z_plus, 1, 0xFF0000);
  }
}

// Uses the main camera's angles at a fixed distance of 170, so the gizmo turns with the view but
// does not change size with the zoom.
void viewer_draw_orientation_gizmo() {
  ViewerGlobals& v = g_viewer;
  e3d_cmd_begin_3d(0.001, 32768, 90);
  v.gizmo_distance = 170;
  v.gizmo_x = viewer_round(math_sin_deg(v.camera_elevation) * v.gizmo_distance * math_cos_deg(v.camera_azimuth), 2);
  v.gizmo_y = viewer_round(math_cos_deg(v.camera_elevation) * v.gizmo_distance, 2);
  v.gizmo_z = viewer_round(math_sin_deg(v.camera_elevation) * v.gizmo_distance * math_sin_deg(v.camera_azimuth), 2);
  e3d_cmd_camera(v.gizmo_x, v.gizmo_y, v.gizmo_z, 0, 0, 0);
  e3d_cmd_draw_axes(0, 0, 0);
  font_select(2, 1);
  print_3d("X", 20, 0, 0, 1);
  font_select(3, 1);
  print_3d("Y", 0, 20, 0, 1);
  font_select(4, 1);
  print_3d("Z", 0, 0, 20, 1);
  // The camera looks at the origin, which falls in the middle of the 1280 x 768 screen at (640,
  // 384). The 128-pixel square from (576, 320) is centred there, so another screen size needs
  // other numbers here.
  spr_grab(6, 576, 320, 128, 128);
}

void viewer_reset_colours() {
  ViewerGlobals& v = g_viewer;
  v.background_colour = 0x202020;
  v.inset_frame_colour = 0x808080;
  v.black = 0;
  v.status_frame_colour = 0x808080;
  v.panel_outer_colour = 0x108080;
  v.panel_inner_colour = 0x204040;
}

// Resets the display toggles and lights as well as the camera. The distance is taken from
// object_size, so that must be set first; twice the size lies inside the limits viewer_draw_scene
// applies.
void viewer_reset_camera() {
  ViewerGlobals& v = g_viewer;
  v.camera_azimuth = -135;
  v.camera_elevation = -45;
  v.camera_distance = 2 * v.object_size;
  v.show_object = 1;
  v.show_texture = 1;
  v.show_axes = 1;
  v.alpha_mode = 0;
  v.cull_mode = 0;
  v.show_vertices = 0;
  v.show_normals = 0;
  v.show_edges = 0;
  v.show_surfaces = 0;
  v.geometry_cull = 0;
  v.occlusion_lights = 0;
  v.ambient_light = 0;
  v.bump_light = 0;
  v.cel_light = 0;
  v.help_window = 0;
  v.centring_applied = 0;
}

}  // namespace __TORVANE__
