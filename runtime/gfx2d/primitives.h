// The language's 2D primitive commands: filled rectangles, pixels and lines in
// a 0xBBGGRR colour, reading one pixel back and setting the colour key. They
// reach the device through g_device and do nothing without one.
#pragma once

#include <cstdint>

void draw_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour);
void draw_pixel(int32_t x, int32_t y, int32_t colour);
void draw_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t colour);
// 0xBBGGRR of the frame buffer's pixel at (x, y), in window pixels turned by
// the orientation (no virtual-screen scale).
int32_t draw_read_pixel(int32_t x, int32_t y);
void draw_set_transparent_colour(int32_t colour);
