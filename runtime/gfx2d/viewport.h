// The 2D viewport commands, the virtual screen (a fixed logical resolution
// scaled and centred in the window) and the screen orientation commands.
// The virtual-screen fields live here; the shell and input read them through
// scr_virtual_screen(). Relies on the device in g_device. Main thread only.
#pragma once

#include <cstdint>

struct VirtualScreen {
  float scale;  // 0: no virtual screen
  int32_t offset_x, offset_y;
  int32_t size_w, size_h;
};

const VirtualScreen& scr_virtual_screen();
// A virtual screen is set and the back buffer is the target: user units are
// virtual pixels then.
bool scr_virtual_active();
// The off-screen screen the 2D commands draw into, -1 for the back buffer.
extern int32_t g_target_screen;

// Closes the shadow pass, then sets the viewport of the virtual area, or the
// whole target without one.
void scr_apply_default_viewport();
void scr_set_viewport(int32_t x, int32_t y, int32_t w, int32_t h);
void scr_get_viewport(int32_t& x, int32_t& y, int32_t& w, int32_t& h);
void scr_get_viewport_f(double& x, double& y, double& w, double& h);
void scr_set_orientation(int32_t n);
int32_t scr_orientation();
void scr_target_size(int32_t& w, int32_t& h);
void scr_target_size_f(double& w, double& h);
void scr_desktop_size(int32_t& w, int32_t& h);
void scr_desktop_size_f(double& w, double& h);
void scr_set_virtual_size(double w, double h);
