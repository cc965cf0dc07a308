// Sprite and animation drawing: texture slots drawn as screen-aligned quads
// (at their size, stretched, zoomed, rotated and zoomed, single frames of an
// animation strip) and as camera-facing quads in a 3D scene; the binding of
// texture slots that every 2D and 3D routine goes through; the device's
// vertex array of text and billboards. Coordinates are user units of the 2D
// projection, which applies orientation and virtual screen. The device
// routines are OpenGLPrisms members (gfx2d/device.h). Main thread.
#pragma once

#include <cstdint>

// One vertex of the device's vertex array: 20 bytes, texture coordinates at 12.
struct QuadVertex {
  float x, y, z, u, v;
};
static_assert(sizeof(QuadVertex) == 20);

// The language's commands on g_device; numbers other than slots, frames and
// integer positions arrive as doubles.
void spr_draw(int32_t slot, int32_t x, int32_t y);
void spr_draw_stretched(int32_t slot, int32_t x, int32_t y, int32_t w, int32_t h);
void spr_draw_zoomed(int32_t slot, int32_t x, int32_t y, double zoom_x, double zoom_y);
void spr_draw_rotated(int32_t slot, int32_t x, int32_t y, double angle);
void spr_draw_rotozoom(int32_t slot, int32_t x, int32_t y, double angle, double zoom);
void spr_set_anim_frame_size(int32_t slot, int32_t frame_width, int32_t frame_height);
void spr_draw_anim(int32_t slot, int32_t frame, int32_t x, int32_t y);
void spr_draw_anim_rotozoom(int32_t slot, int32_t frame, int32_t x, int32_t y, double angle, double zoom);
void spr_draw_anim_stretched(int32_t slot, int32_t frame, int32_t x, int32_t y, int32_t w, int32_t h);
void spr_get_size(int32_t slot, int32_t& width, int32_t& height);
void spr_get_size_f(double slot, double& width, double& height);
