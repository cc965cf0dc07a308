// Sprite and animation drawing: the binding of texture slots on one or two
// texture units, the quads sprites are drawn as and the client-side vertex
// arrays of quad batches, sprites and animation frames plain, stretched,
// zoomed and rotated, billboards, and the language's drawing commands. A free
// slot draws a quad of zero size; frame numbers are not bounded (a frame past
// the last row samples outside the image, wrapping as the texture does).
// Relies on the texture slot table, the render-state cache and the 2D
// projection of the viewport. Main thread, GL context current.
#include "gfx2d/sprite_drawing.h"

#include <cmath>

#include "core/maths.h"
#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/render_state.h"

namespace {

void bind_texture(GLuint name, GLint wrap) {
  glBindTexture(GL_TEXTURE_2D, name);
  glEnable(GL_TEXTURE_2D);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLfloat>(wrap));
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLfloat>(wrap));
}

// Vertex positions of `size` floats and, when texturing is on, two texture
// coordinates, both from client memory; the arrays are switched off again.
void draw_client_arrays(GLenum mode, GLint size, GLsizei stride, const float* positions,
                        const float* texcoords, GLsizei count) {
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(size, GL_FLOAT, stride, positions);
  if (texcoords) {
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, stride, texcoords);
  }
  glDrawArrays(mode, 0, count);
  if (texcoords) glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
}

// The sprite routines bind the slot alone and filter as the smoothing says.
// Those that draw clamped to the edge bind so at once: a texture's wrap
// switched back and forth for every sprite costs the renderer a state change
// each time.
void bind_for_2d(OpenGLPrisms& device, int32_t slot, GLint wrap = GL_CLAMP_TO_EDGE) {
  device.bind_sprite(slot, -1, 0, nullptr, wrap);
  device.apply_texture_filter();
}

// Where frame n of an animation strip lies in the texture: cells of the frame
// size, left to right, then top to bottom from the image's top-left corner.
struct FrameRect {
  float u_left, u_right, v_bottom, v_top;
};

bool frame_rect(const TextureSlot& s, int32_t frame, FrameRect& f) {
  const int32_t fw = s.frame_width, fh = s.frame_height;
  if (fw == 0 || fh == 0) return false;
  const int32_t per_row = s.width / fw;
  int64_t row = 0, column = frame;
  if (per_row > 0) {
    row = frame / per_row;
    column = frame % per_row;
  }
  const float pw = s.padded_width, ph = s.padded_height;
  f.u_left = static_cast<float>(column * fw) / pw;
  f.u_right = f.u_left + static_cast<float>(fw) / pw;
  f.v_bottom = static_cast<float>(s.height - fh * (row + 1)) / ph;
  f.v_top = f.v_bottom + static_cast<float>(fh) / ph;
  return true;
}

}  // namespace

void OpenGLPrisms::bind_sprite(int32_t a, int32_t b, int32_t twin, const GLuint* names, GLint wrap) {
  bound_slot = a;
  bound_slot_unit1 = b;
  bound_twin = twin != 0;
  auto texture = [&](int32_t k) -> GLuint {
    if (names) return names[k];
    const TextureSlot* s = slot_record(k);
    return s ? static_cast<GLuint>(bound_twin ? s->twin_name : s->name) : 0;
  };
  if (!g_gl.ActiveTextureARB) {
    if (a < 0) {
      glDisable(GL_TEXTURE_2D);
      dev_state_enable(RS_COLOR_MATERIAL);
    } else {
      bind_texture(texture(a), wrap);
    }
    return;
  }
  const bool both = a >= 0 && b >= 0;
  if (both || a < 0 || !texture_unit1_off) {
    g_gl.ActiveTextureARB(GL_TEXTURE1_ARB);
    if (both) bind_texture(texture(a), wrap);
    else glDisable(GL_TEXTURE_2D);
    texture_unit1_off = !both;
  }
  g_gl.ActiveTextureARB(GL_TEXTURE0_ARB);
  if (a < 0) glDisable(GL_TEXTURE_2D);
  else bind_texture(texture(b >= 0 ? b : a), wrap);
}

// Between begin and end, not from a client array: the driver gathers the
// quads of consecutive sprites into one draw, where each array is a draw of
// its own. The texture's wrap is the one it was bound with.
void OpenGLPrisms::draw_textured_quad(const float* vertices) {
  const bool textured = bound_slot >= 0;
  glBegin(GL_TRIANGLE_FAN);
  for (const float* v = vertices; v < vertices + 16; v += 4) {
    if (textured) glTexCoord2f(v[2], v[3]);
    glVertex2f(v[0], v[1]);
  }
  glEnd();
}

void OpenGLPrisms::draw_vertex_array(GLenum mode) {
  if (quad_vertices.size == 0) return;
  const QuadVertex* v = quad_vertices.data;
  draw_client_arrays(mode, 3, sizeof(QuadVertex), &v->x, bound_slot >= 0 ? &v->u : nullptr,
                     quad_vertices.size);
}

void OpenGLPrisms::draw_sprite(int32_t slot, int32_t x, int32_t y) {
  const TextureSlot* s = slot_record(slot);
  if (!s) return;
  bind_for_2d(*this, slot);
  const float x0 = static_cast<float>(x), y0 = static_cast<float>(y);
  const float x1 = x0 + s->width, y1 = y0 + s->height, us = s->u_scale, vs = s->v_scale;
  const float v[16] = {x1, y0, us, vs, x0, y0, 0, vs, x0, y1, 0, 0, x1, y1, us, 0};
  draw_textured_quad(v);
}

void OpenGLPrisms::draw_sprite_stretched(int32_t slot, int32_t x, int32_t y, int32_t w, int32_t h) {
  const TextureSlot* s = slot_record(slot);
  if (!s) return;
  bind_for_2d(*this, slot);
  const float x0 = static_cast<float>(x), y0 = static_cast<float>(y);
  const float x1 = x0 + static_cast<float>(w), y1 = y0 + static_cast<float>(h);
  const float us = s->u_scale, vs = s->v_scale;
  const float v[16] = {x0, y1, 0, 0, x1, y1, us, 0, x1, y0, us, vs, x0, y0, 0, vs};
  draw_textured_quad(v);
}

void OpenGLPrisms::draw_sprite_rotozoom(int32_t slot, int32_t x, int32_t y, float angle, float zoom) {
  const TextureSlot* s = slot_record(slot);
  if (!s) return;
  bind_for_2d(*this, slot);
  // Half a texel in from the image's edges.
  const float pw = s->padded_width, ph = s->padded_height;
  const float ul = 0.5f / pw, ur = (s->width - 0.5f) / pw, vb = 0.5f / ph, vt = (s->height - 0.5f) / ph;
  const float hw = s->width * zoom * 0.5f, hh = s->height * zoom * 0.5f;
  glPushMatrix();
  glTranslatef(static_cast<float>(x) + (s->width >> 1), static_cast<float>(y) + (s->height >> 1), 0);
  // About -z: a positive angle turns counter-clockwise on the y-down screen.
  glRotatef(angle, 0, 0, -1);
  const float v[16] = {-hw, hh, ul, vb, hw, hh, ur, vb, hw, -hh, ur, vt, -hw, -hh, ul, vt};
  draw_textured_quad(v);
  glPopMatrix();
}

void OpenGLPrisms::set_anim_frame_size(int32_t slot, int32_t frame_width, int32_t frame_height) {
  TextureSlot* s = slot_record(slot);
  if (!s) return;
  s->frame_width = static_cast<int16_t>(frame_width);
  s->frame_height = static_cast<int16_t>(frame_height);
}

void OpenGLPrisms::draw_anim(int32_t slot, int32_t frame, int32_t x, int32_t y) {
  const TextureSlot* s = slot_record(slot);
  FrameRect f;
  if (!s || !frame_rect(*s, frame, f)) return;
  bind_for_2d(*this, slot, GL_REPEAT);
  const float x0 = static_cast<float>(x), y0 = static_cast<float>(y);
  const float x1 = x0 + s->frame_width, y1 = y0 + s->frame_height;
  glBegin(GL_QUADS);
  glTexCoord2f(f.u_right, f.v_top);
  glVertex2f(x1, y0);
  glTexCoord2f(f.u_left, f.v_top);
  glVertex2f(x0, y0);
  glTexCoord2f(f.u_left, f.v_bottom);
  glVertex2f(x0, y1);
  glTexCoord2f(f.u_right, f.v_bottom);
  glVertex2f(x1, y1);
  glEnd();
}

void OpenGLPrisms::draw_anim_stretched(int32_t slot, int32_t frame, int32_t x, int32_t y, int32_t w, int32_t h) {
  const TextureSlot* s = slot_record(slot);
  FrameRect f;
  if (!s || !frame_rect(*s, frame, f)) return;
  bind_for_2d(*this, slot);
  // The right and bottom edges reach a tenth of a unit further.
  const float x0 = static_cast<float>(x), y0 = static_cast<float>(y);
  const float x1 = x0 + static_cast<float>(w) + 0.1f, y1 = y0 + static_cast<float>(h) + 0.1f;
  const float v[16] = {x0, y0, f.u_left, f.v_top, x0, y1, f.u_left, f.v_bottom,
                       x1, y1, f.u_right, f.v_bottom, x1, y0, f.u_right, f.v_top};
  draw_textured_quad(v);
}

void OpenGLPrisms::draw_anim_rotozoom(int32_t slot, int32_t frame, int32_t x, int32_t y, float angle, float zoom) {
  const TextureSlot* s = slot_record(slot);
  FrameRect f;
  if (!s || !frame_rect(*s, frame, f)) return;
  bind_for_2d(*this, slot);
  const float pw = s->padded_width, ph = s->padded_height;
  const float ul = f.u_left + 0.5f / pw, ur = ul + s->frame_width / pw - 1 / pw;
  const float vb = f.v_bottom + 0.5f / ph, vt = vb + s->frame_height / ph - 1 / ph;
  const float hw = s->frame_width * zoom * 0.5f, hh = s->frame_height * zoom * 0.5f;
  const float cx = static_cast<float>(x) + s->frame_width / 2, cy = static_cast<float>(y) + s->frame_height / 2;
  const float r = angle * 0.017453292f, sn = std::sin(r), cs = std::cos(r);
  float v[16];
  const float corners[4][4] = {{-hw, -hh, ul, vt}, {-hw, hh, ul, vb}, {hw, hh, ur, vb}, {hw, -hh, ur, vt}};
  for (int i = 0; i < 4; ++i) {
    const float lx = corners[i][0], ly = corners[i][1];
    v[i * 4 + 0] = cx + lx * cs + ly * sn;
    v[i * 4 + 1] = cy - lx * sn + ly * cs;
    v[i * 4 + 2] = corners[i][2];
    v[i * 4 + 3] = corners[i][3];
  }
  draw_textured_quad(v);
}

void OpenGLPrisms::draw_sprite_billboard(int32_t slot, float x, float y, float z, float scale) {
  const TextureSlot* s = slot_record(slot);
  if (!s) return;
  // The rows of the modelview matrix are the eye's right, up and view axes.
  float m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  const float right[3] = {m[0], m[4], m[8]}, up[3] = {m[1], m[5], m[9]}, normal[3] = {m[2], m[6], m[10]};
  glNormal3fv(normal);
  const float a = static_cast<float>(s->width >> 2) * scale, b = static_cast<float>(s->height >> 1) * scale;
  const float um = (s->width - 0.5f) / s->padded_width, vm = (s->height - 0.5f) / s->padded_height;
  bind_sprite(slot, -1, 0, nullptr, GL_CLAMP_TO_EDGE);
  if (!vec_reserve(quad_vertices, 4)) return;
  quad_vertices.size = 4;
  const float corners[4][4] = {{-a, 0, 0, 0}, {a, 0, um, 0}, {a, b, um, vm}, {-a, b, 0, vm}};
  for (int i = 0; i < 4; ++i) {
    const float sr = corners[i][0], su = corners[i][1];
    quad_vertices.data[i] = {x + sr * right[0] + su * up[0], y + sr * right[1] + su * up[1],
                             z + sr * right[2] + su * up[2], corners[i][2], corners[i][3]};
  }
  draw_vertex_array(GL_TRIANGLE_FAN);
}

void spr_draw(int32_t slot, int32_t x, int32_t y) {
  if (g_device) g_device->draw_sprite(slot, x, y);
}

void spr_draw_stretched(int32_t slot, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (g_device) g_device->draw_sprite_stretched(slot, x, y, w, h);
}

// The zoomed sprite keeps its centre.
void spr_draw_zoomed(int32_t slot, int32_t x, int32_t y, double zoom_x, double zoom_y) {
  if (!g_device) return;
  const auto [w, h] = g_device->sprite_size(slot);
  const int32_t zw = math_trunc_to_int(zoom_x * w), zh = math_trunc_to_int(zoom_y * h);
  const int32_t zx = math_trunc_to_int(x - static_cast<double>(math_trunc_to_int(zoom_x * w - w) / 2));
  const int32_t zy = math_trunc_to_int(y - static_cast<double>(math_trunc_to_int(zoom_y * h - h) / 2));
  g_device->draw_sprite_stretched(slot, zx, zy, zw, zh);
}

void spr_draw_rotated(int32_t slot, int32_t x, int32_t y, double angle) {
  if (g_device) g_device->draw_sprite_rotozoom(slot, x, y, static_cast<float>(angle), 1.0f);
}

void spr_draw_rotozoom(int32_t slot, int32_t x, int32_t y, double angle, double zoom) {
  if (g_device) g_device->draw_sprite_rotozoom(slot, x, y, static_cast<float>(angle), static_cast<float>(zoom));
}

void spr_set_anim_frame_size(int32_t slot, int32_t frame_width, int32_t frame_height) {
  if (g_device && g_device->sprite_size(slot).first > 0)
    g_device->set_anim_frame_size(slot, frame_width, frame_height);
}

void spr_draw_anim(int32_t slot, int32_t frame, int32_t x, int32_t y) {
  if (g_device) g_device->draw_anim(slot, frame, x, y);
}

void spr_draw_anim_rotozoom(int32_t slot, int32_t frame, int32_t x, int32_t y, double angle, double zoom) {
  if (g_device)
    g_device->draw_anim_rotozoom(slot, frame, x, y, static_cast<float>(angle), static_cast<float>(zoom));
}

void spr_draw_anim_stretched(int32_t slot, int32_t frame, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (g_device) g_device->draw_anim_stretched(slot, frame, x, y, w, h);
}

void spr_get_size(int32_t slot, int32_t& width, int32_t& height) {
  const auto size = g_device ? g_device->sprite_size(slot) : std::make_pair(0, 0);
  width = size.first;
  height = size.second;
}

void spr_get_size_f(double slot, double& width, double& height) {
  int32_t w, h;
  spr_get_size(math_trunc_to_int(slot), w, h);
  width = w;
  height = h;
}
