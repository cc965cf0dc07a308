// The polygon batch and its commands. A batch binds its sprite at the begin
// and draws with whatever is bound on texture unit 0 when it is drawn; a batch
// whose vertices are all white, drawn at alpha 1, sends no colours and takes
// the current colour (white). Vertices in the colour key get alpha 0.
// Relies on the device's texture binding and slot table, the render-state and
// colour caches and a current OpenGL context.
#include "gfx2d/polygon_batch.h"

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/render_state.h"

GrowVector<BatchVertex> g_poly_vertices;
bool g_poly_tinted = false;

namespace {

int32_t g_poly_mode = 0;
float g_poly_inv_width = 0.0f;
float g_poly_inv_height = 0.0f;
// The next vertex is written twice: it opens a strip after a cut.
bool g_poly_join_pending = false;

}  // namespace

void OpenGLPrisms::batch_begin(int32_t slot, int32_t mode) {
  // A slot past the table is no begin.
  const TextureSlot* s = slot_record(slot);
  if (slot >= 0 && !s) return;
  bind_sprite(slot, -1, 0);
  g_poly_vertices.size = 0;
  vec_reserve(g_poly_vertices, 2);
  g_poly_tinted = false;
  g_poly_mode = mode;
  g_poly_join_pending = false;
  if (s) {
    g_poly_inv_width = 1.0f / s->padded_width;
    g_poly_inv_height = 1.0f / s->padded_height;
  }
}

void OpenGLPrisms::batch_add_vertex(float x, float y, float tx, float ty, int32_t colour) {
  GrowVector<BatchVertex>& v = g_poly_vertices;
  const int32_t at = v.size;
  const int32_t size = at + (g_poly_join_pending ? 2 : 1);
  if (size >= v.capacity && !vec_reserve(v, size)) return;
  BatchVertex& p = v.data[at];
  p.x = x;
  p.y = y;
  p.u = p.v = 0.0f;
  if (const TextureSlot* s = slot_record(bound_slot)) {
    p.u = tx * g_poly_inv_width;
    p.v = (s->height - ty) * g_poly_inv_height;
  }
  if (colour == 0xFFFFFF) {
    p.r = p.g = p.b = 0xFF;
  } else {
    g_poly_tinted = true;
    p.r = colour & 0xFF;
    p.g = (colour >> 8) & 0xFF;
    p.b = (colour >> 16) & 0xFF;
  }
  if (colour == transparent_colour) p.a = 0;
  else p.a = global_alpha == 1.0f ? 0xFF : static_cast<uint8_t>(global_alpha * 255);
  if (g_poly_join_pending) {
    v.data[at + 1] = p;
    g_poly_join_pending = false;
  }
  v.size = size;
}

// The last vertex again, and the next one twice: the triangles between two
// strips have no area.
void OpenGLPrisms::batch_new_strip() {
  GrowVector<BatchVertex>& v = g_poly_vertices;
  if (v.size == 0 || g_poly_join_pending) return;
  if (v.size >= v.capacity && !vec_reserve(v, v.size + 1)) return;
  v.data[v.size] = v.data[v.size - 1];
  ++v.size;
  g_poly_join_pending = true;
}

void OpenGLPrisms::batch_draw() {
  const GrowVector<BatchVertex>& v = g_poly_vertices;
  if (v.size == 0) return;
  constexpr GLsizei stride = sizeof(BatchVertex);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(2, GL_FLOAT, stride, &v.data->x);
  // Untextured, the texture still bound is another drawing's (a font's,
  // which must stay unsmoothed): its filter is left alone.
  if (bound_slot >= 0) {
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, stride, &v.data->u);
    apply_texture_filter();
  }
  if (g_poly_tinted || global_alpha != 1.0f) {
    g_poly_tinted = true;
    dev_state_enable(RS_DITHER);
    glShadeModel(GL_SMOOTH);
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, stride, &v.data->r);
  }
  static constexpr GLenum modes[] = {GL_TRIANGLE_FAN, GL_TRIANGLES, GL_TRIANGLE_STRIP};
  if (g_poly_mode >= 0 && g_poly_mode <= 2) glDrawArrays(modes[g_poly_mode], 0, v.size);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  if (g_poly_tinted) {
    glDisableClientState(GL_COLOR_ARRAY);
    // The colour array left OpenGL's current colour undefined.
    dev_colour_invalidate();
    dev_set_colour(1, 1, 1, global_alpha);
    glShadeModel(GL_FLAT);
    dev_state_disable(RS_DITHER);
  }
}

void draw_poly_begin(int32_t slot, int32_t mode) {
  if (g_device) g_device->batch_begin(slot, mode);
}

void draw_poly_vertex(double x, double y, double tx, double ty, int32_t colour) {
  if (g_device)
    g_device->batch_add_vertex(static_cast<float>(x), static_cast<float>(y), static_cast<float>(tx),
                               static_cast<float>(ty), colour);
}

void draw_poly_new_strip() {
  if (g_device) g_device->batch_new_strip();
}

void draw_poly_end() {
  if (g_device) g_device->batch_draw();
}
