// The viewer's main function: the start-up of the viewer, then the frame
// loop without end. Each pass draws the gizmo, the scene, the information
// panel, the strips, the button panel, the inset and the status line, acts
// on the key or button of the frame, reads the mouse, counts the frame and
// shows it. The program ends only through the shell (window close, Escape,
// Alt+F4 or a fatal error).
#include <iterator>

#include "core/maths.h"
#include "core/program.h"
#include "engine3d/engine.h"
#include "gfx2d/device.h"
#include "gfx2d/fonts.h"
#include "gfx2d/primitives.h"
#include "gfx2d/render_state.h"
#include "gfx2d/sprite_drawing.h"
#include "gfx2d/sprite_loading.h"
#include "gfx2d/viewport.h"
#include "shell/input_commands.h"
#include "shell/screen_mode.h"
#include "shell/show_screen.h"
#include "shell/sound.h"
#include "viewer/viewer.h"
#include "viewer/viewer_globals.h"

namespace __TORVANE__ {

namespace {

constexpr int32_t SHADING_LANGUAGE_VERSION = 0x8B8C;

const char* const FONT_FILES[] = {
    "System/Fonts/fontsys1.png",  "System/Fonts/fontsys1Gray.png", "System/Fonts/fontsys1R.png",
    "System/Fonts/fontsys1G.png", "System/Fonts/fontsys1B.png",    "System/Fonts/fontsys2.png",
    "System/Fonts/fontsys1Gray2.png",
};

void with_text(const char* text, void (*use)(const RtString&)) {
  RtString s = viewer_text(text);
  use(s);
  str_release(s);
}

int32_t word(double colour) { return math_trunc_to_int(colour); }

}  // namespace

void viewer_start() {
  ViewerGlobals& g = g_viewer;
  tVESKA_Object_Data& data = g.object_data;
  project_start_hook();
  scr_set_frame_rate(60, 0);
  app_set_screen(1280, 768, 0);
  inp_show_mouse(1);
  rt_set_pause_enabled(0);

  g.background_colour = 0x202020;
  g.inset_frame_colour = 0x808080;
  g.black = 0;
  g.status_frame_colour = 0x808080;
  g.panel_outer_colour = 0x108080;
  g.panel_inner_colour = 0x204040;

  str_assign_cstr(data.version, "1.90212a");
  str_assign_cstr(data.object_name, "Sphere.mox");
  str_assign_cstr(data.texture_name, "Prism1.png");
  str_assign_cstr(data.bumpmap_name, "Bumpmap1.png");
  RtString shading = viewer_gl_string(SHADING_LANGUAGE_VERSION);
  data.shader_version = str_text_to_double(shading.buf);
  str_release(shading);

  for (int32_t slot = 0; slot < static_cast<int32_t>(std::size(FONT_FILES)); ++slot) {
    RtString name;
    str_from_cstr(name, FONT_FILES[slot]);
    font_load(name, slot);
    str_release(name);
  }
  font_select(0, 1);
  with_text("System/Texture/Grid.png", [](const RtString& name) { spr_load(name, 3); });
  g.click_sound = 0;
  with_text("System/Sounds/Click.wav", [](const RtString& name) { snd_load(name, 0, 4); });
  g.floor_object = math_trunc_to_int(viewer_build_floor(0x808080, 128, 2));
  with_text(">", [](const RtString& prompt) { viewer_status_message(prompt, 130, 744, 1); });

  viewer_load_object();
  viewer_load_texture();
  viewer_load_bumpmap();

  arr_dim_double(g.mouse, 5, 0, 0, 0);
  scr_target_size_f(g.screen_width, g.screen_height);
  draw_set_alpha_mode(0);
}

void viewer_run_frame() {
  ViewerGlobals& g = g_viewer;
  draw_set_clear_colour(word(g.black));
  viewer_draw_orientation_gizmo();
  e3d_cmd_end_3d();
  // The frame of a screenshot paints over the gizmo in the view area.
  if (g.screenshot_request == 1)
    draw_rect(128, 0, 1024, word(g.screen_height), word(g.background_colour));
  else
    draw_set_clear_colour(word(g.background_colour));
  e3d_cmd_begin_3d(0.1, 10000000, 90);
  viewer_draw_scene();
  e3d_cmd_end_3d();
  viewer_draw_info_and_help();
  if (g.screenshot_request == 1) {
    g.screenshot_request = 0;
    viewer_save_screenshot();
  }

  draw_rect(0, 0, 128, 768, 0x987654);
  viewer_gui_panel(128, 0x987654, 22);
  draw_rect(1018, 634, 132, 132, word(g.inset_frame_colour));
  draw_rect(1020, 636, 128, 128, word(g.black));
  spr_draw(6, 1020, 636);
  with_text("", [](const RtString& none) { viewer_status_message(none, 0, 0, 0); });

  viewer_handle_action(viewer_poll_keyboard());
  scr_sleep_ms(12);
  viewer_poll_mouse();
  inp_mouse_state_real(g.mouse_x, g.mouse_y, g.mouse_button1, g.mouse_button2);
  viewer_fps_counter(1050, 10, 1, 0, 2);
  app_show_screen();
}

}  // namespace __TORVANE__

void viewer_main() {
  __TORVANE__::viewer_start();
  for (;;) __TORVANE__::viewer_run_frame();
}
