// Keyboard and mouse into the viewer's actions: each key gives its scan code
// once per press (a letter key the code of the letter it types on the layout
// in use, so that A is A on every keyboard that has one), a newly pressed
// panel button gives its key's code instead,
// and the action table turns the code into a toggle, a cycle, a load, a view
// reset, a zoom step or a screenshot request, each with its status message.
#include <cstdint>

#include "core/maths.h"
#include "shell/input_commands.h"
#include "shell/sound.h"
#include "viewer/viewer.h"
#include "viewer/viewer_globals.h"

namespace __TORVANE__ {

namespace {

constexpr int32_t KEY_CODES = 221;

// 1 becomes 0, anything else 1; the message ends in ON or OFF. Answers the
// new value.
double toggle(double& field, const char* text) {
  field = field == 1 ? 0 : 1;
  RtString state = viewer_on_off_text(field);
  viewer_show_status(text, state);
  str_release(state);
  return field;
}

// 0, 1, -1, 0, ...; the message ends in the new value.
void cycle(double& field, const char* text) {
  field += 1;
  if (field >= 2) field = -1;
  RtString number;
  str_from_double(number, field);
  viewer_show_status(text, number);
  str_release(number);
}

}  // namespace

double viewer_poll_keyboard() {
  ViewerGlobals& g = g_viewer;
  if (g.keyboard_ready == 0) {
    arr_dim_double(g.keys, KEY_CODES, 2, 0, 0);
    g.keyboard_ready = 1;
  }
  for (int32_t c = 0; c < KEY_CODES; ++c) {
    if (inp_key_state(inp_letter_key(c)) != 0) {
      arr_double_at2(g.keys, c, 0) = 1;
      if (arr_double_at2(g.keys, c, 1) == 0) {
        arr_double_at2(g.keys, c, 1) = 1;
        return c;
      }
    } else {
      arr_double_at2(g.keys, c, 0) = 0;
      arr_double_at2(g.keys, c, 1) = 0;
    }
  }
  return 0;
}

void viewer_handle_action(double code) {
  ViewerGlobals& g = g_viewer;
  if (g.panel_code >= 1 && g.panel_code != g.panel_code_previous) {
    snd_play(g.click_sound, 0, 1);
    code = g.panel_code;
  }
  if (code <= 0 || math_trunc_to_int(code) != code) return;
  switch (math_trunc_to_int(code)) {
    case 20:
      viewer_load_texture();
      break;
    case 28:
      viewer_load_object();
      break;
    case 48:
      viewer_load_bumpmap();
      g.cel_light = 0;
      break;
    case 30:
      cycle(g.alpha_mode, "USER: ALPHA MODE ");
      g.show_object = 1;
      break;
    case 35:
      toggle(g.help_window, "USER: Help Window ");
      break;
    case 50:
      if (toggle(g.bump_light, "USER: Bumpmapping SpotLight ") == 1) {
        g.cel_light = 0;
        g.show_object = 1;
      }
      break;
    case 46:
      if (toggle(g.cel_light, "USER: Cell Shading Spotlight ") == 1) {
        g.bump_light = 0;
        g.show_object = 1;
      }
      break;
    case 57: {
      viewer_reset_camera();
      viewer_show_status("USER: RESET");
      break;
    }
    case 59:
      toggle(g.show_object, "USER: Show Object ");
      break;
    case 60:
      if (toggle(g.show_texture, "USER: Show Texture ") == 1) g.show_object = 1;
      break;
    case 62:
      cycle(g.cull_mode, "USER: CULLING MODE ");
      g.show_object = 1;
      break;
    case 63:
      toggle(g.geometry_cull, "USER: Geometry CULL ");
      break;
    case 64:
      toggle(g.show_vertices, "USER: Vertex ");
      break;
    case 65:
      toggle(g.show_normals, "USER: Vector Normals ");
      break;
    case 66:
      toggle(g.show_edges, "USER: Edges ");
      break;
    case 67:
      toggle(g.show_surfaces, "USER: Surfaces ");
      break;
    case 68:
      toggle(g.show_axes, "USER: Axes ");
      break;
    case 87:
      if (toggle(g.occlusion_lights, "USER: Occlusion SpotLights ") == 1) g.ambient_light = 0;
      break;
    case 88:
      if (toggle(g.ambient_light, "USER: Ambient Spotlight ") == 1) g.occlusion_lights = 0;
      break;
    case 78:
      g.camera_distance -= 10;
      break;
    case 74:
      g.camera_distance += 10;
      break;
    case 183:
      g.screenshot_request = 1;
      break;
    default:
      break;
  }
}

void viewer_poll_mouse() {
  ViewerGlobals& g = g_viewer;
  // The frame counter has measured no frame before the first poll: its time
  // of 0 would make the motion not-a-number.
  const double root = math_sqrt(math_max_double(g.frame_time, 1));
  arr_at1<double>(g.mouse, 0) = inp_mouse_value(0) / root;
  arr_at1<double>(g.mouse, 1) = inp_mouse_value(1) / root;
  arr_at1<double>(g.mouse, 2) = inp_mouse_value(2);
  arr_at1<double>(g.mouse, 3) = inp_mouse_value(3);
  arr_at1<double>(g.mouse, 4) = inp_mouse_value(4);
  g.zoom_step = g.object_size * arr_at1<double>(g.mouse, 2) * 0.1;
}

}  // namespace __TORVANE__
