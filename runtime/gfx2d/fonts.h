// Bitmap fonts: 32 font slots, font n's image in texture slot FONT_SLOT_BASE
// + n, a grid of 16 columns of glyph cells (8 rows, 128 glyphs, when the image
// is at least as wide as high, else 16 rows, 256 glyphs); proportional widths
// measured from the image's alpha; the built-in font; text as one triangle
// strip of textured quads in 2D and at 3D points; the language's font
// commands. A text is one line: every byte, a line feed too, is a glyph, and
// the text ends at glyph 0. The device routines are OpenGLPrisms members
// (gfx2d/device.h). Font numbers outside 0..31 are ignored. Main thread.
#pragma once

#include <cstdint>

#include "core/rt_string.h"

class Prisms3D;

struct FontGlyph {
  uint8_t left;     // first column of the cell with ink
  uint8_t advance;  // width as drawn and advanced, in pixels
  float u0;         // texture u of the left edge
  float u1;         // texture u of the right edge
};

constexpr int32_t FONT_GLYPHS = 256;

// The font of the text commands and of the 3D print command.
extern int32_t g_current_font;

// The 3D engine's view and projection matrices (column-major), by which 3D text
// is placed. The engine installs the source; without an engine on the device
// or without a source, 3D text draws nothing.
using SceneMatrixSource = void (*)(const Prisms3D& engine, float view[16], float projection[16]);
void dev_set_scene_matrix_source(SceneMatrixSource source);

// The language's commands on g_device and g_current_font.
void font_print(const RtString& text, double x, double y, int32_t proportional);
int32_t font_text_width(const RtString& text, int32_t proportional);
int32_t font_text_width_2(const RtString& text, int32_t proportional);
// Slots above 31 (as unsigned) raise error 7 and change nothing.
void font_select(int32_t slot, double scale);
int32_t font_current();
// A file neither the BMP nor the PNG loader reads raises error 3 and leaves the
// built-in font in the slot; an empty name frees the slot.
void font_load(const RtString& name, int32_t slot);
void font_char_size(int32_t& width, int32_t& height);
void font_char_size_f(double& width, double& height);
int32_t font_find_free();
