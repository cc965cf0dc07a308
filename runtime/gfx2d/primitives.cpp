// Untextured 2D primitives in a 0xBBGGRR colour (filled rectangles, pixels,
// lines), reading one pixel of the frame buffer back, and the device-wide
// colour key. Primitives in the key colour are drawn with alpha 0. The colour
// goes through the shared colour cache and is white with the alpha mode's alpha
// again after every primitive, as sprite drawing expects. Relies on the
// device's texture binding and quad drawing and a current OpenGL context.
// Pixels are read from the target drawn into: the back buffer or a screen.
#include "gfx2d/primitives.h"

#include <cstdint>
#include <utility>

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/render_state.h"

namespace {

// Alpha 0 in the colour key, else the alpha mode's.
void use_colour(const OpenGLPrisms& d, int32_t c) {
  constexpr float unit = 1.0f / 255;
  dev_set_colour((c & 0xFF) * unit, ((c >> 8) & 0xFF) * unit, ((c >> 16) & 0xFF) * unit,
                 c == d.transparent_colour ? 0.0f : d.global_alpha);
}

void use_white(const OpenGLPrisms& d) { dev_set_colour(1, 1, 1, d.global_alpha); }

}  // namespace

void OpenGLPrisms::fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour) {
  // A negative size covers the pixels that end at x or y; 64 bits, so that
  // the most negative int turns positive.
  int64_t left = x, top = y, cx = w, cy = h;
  if (cx < 0) {
    left += cx + 1;
    cx = -cx;
  }
  if (cy < 0) {
    top += cy + 1;
    cy = -cy;
  }
  use_colour(*this, colour);
  bind_sprite(-1, -1, 0);
  const float x0 = static_cast<float>(left), x1 = static_cast<float>(left + cx);
  const float y0 = static_cast<float>(top), y1 = static_cast<float>(top + cy);
  const float quad[16] = {x0, y1, 0, 0, x1, y1, 0, 0, x1, y0, 0, 0, x0, y0, 0, 0};
  draw_textured_quad(quad);
  use_white(*this);
}

void OpenGLPrisms::set_pixel(int32_t x, int32_t y, int32_t colour) { fill_rect(x, y, 1, 1, colour); }

void OpenGLPrisms::draw_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t colour) {
  use_colour(*this, colour);
  bind_sprite(-1, -1, 0);
  // A quarter of a pixel and a bit in: integer points hit pixel centres.
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glTranslatef(0.375f, 0.375f, 0.0f);
  glMatrixMode(GL_MODELVIEW);
  glBegin(GL_LINES);
  glVertex2i(x1, y1);
  glVertex2i(x2, y2);
  glEnd();
  // Lines leave their last pixel out.
  glBegin(GL_POINTS);
  glVertex2i(x2, y2);
  glEnd();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  use_white(*this);
}

// User points map to the window as the drawing's do, so that a pixel drawn at
// a point reads back at it in every orientation; on a screen they are its
// image's pixels, unturned. A point outside the window or the screen's image
// reads as 0, what OpenGL leaves in the preset word there.
int32_t OpenGLPrisms::read_pixel(int32_t x, int32_t y) {
  const bool turned = target_orientation() == 1 || target_orientation() == 3;
  const auto [w, h] = current_screen >= 0 ? target_size() : turned ? std::make_pair(height, width)
                                                                    : std::make_pair(width, height);
  if (x < 0 || y < 0 || x >= w || y >= h) return 0;
  int wx = x, wy = y;
  if (target_orientation() != 0) user_to_window(x, y, wx, wy);
  select_read_buffer();
  uint8_t p[4] = {0, 0, 0, 0xFF};
  glReadPixels(wx, target_rows() - wy - 1, 1, 1, bgra_supported ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE, p);
  const int32_t red = bgra_supported ? p[2] : p[0];
  const int32_t blue = bgra_supported ? p[0] : p[2];
  return red | p[1] << 8 | blue << 16;
}

void OpenGLPrisms::set_transparent_colour(int32_t colour) {
  transparent_colour = colour;
  font_colour_key = colour;
}

// How the frame buffer holds the key colour, as 0xRRGGBB00; the pixel at
// (4, 4) is put back afterwards.
int32_t OpenGLPrisms::probe_transparent_colour() {
  if (transparent_colour == 0) return 0;
  const int32_t before = read_pixel(4, 4);
  set_pixel(4, 4, transparent_colour);
  const int32_t keyed = read_pixel(4, 4);
  set_pixel(4, 4, before);
  return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(keyed)));
}

void draw_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour) {
  if (g_device) g_device->fill_rect(x, y, w, h, colour);
}

void draw_pixel(int32_t x, int32_t y, int32_t colour) {
  if (g_device) g_device->set_pixel(x, y, colour);
}

void draw_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t colour) {
  if (g_device) g_device->draw_line(x1, y1, x2, y2, colour);
}

int32_t draw_read_pixel(int32_t x, int32_t y) { return g_device ? g_device->read_pixel(x, y) : 0; }

void draw_set_transparent_colour(int32_t colour) {
  if (g_device) g_device->set_transparent_colour(colour);
}
