// The polygon batch: 2D polygons with a colour per vertex, textured with one
// sprite slot or untextured, gathered vertex by vertex (strips joined by
// repeated vertices) and drawn in one call. One batch exists at a time; it
// keeps its vertices until the next begin. Main thread only.
#pragma once

#include <cstdint>

#include "core/grow_vector.h"

// x, y in user coordinates, u, v texture coordinates, then the colour bytes;
// handed to OpenGL as one interleaved array.
struct BatchVertex {
  float x, y, u, v;
  uint8_t r, g, b, a;
};
static_assert(sizeof(BatchVertex) == 20, "the batch is drawn with a stride of 20 bytes");

extern GrowVector<BatchVertex> g_poly_vertices;
// Some vertex is not white, or the batch was drawn at an alpha below 1: it is
// drawn with its colours.
extern bool g_poly_tinted;

// Mode 0 triangle fan, 1 separate triangles, 2 triangle strip; a slot below 0
// draws untextured.
void draw_poly_begin(int32_t slot, int32_t mode);
// tx, ty: pixels of the sprite from its top-left corner.
void draw_poly_vertex(double x, double y, double tx, double ty, int32_t colour);
void draw_poly_new_strip();
void draw_poly_end();
