// Bitmap fonts: font images decoded (BMP, else PNG) into their texture slots
// with the glyph table measured from the alpha channel, the built-in font,
// text drawn in 2D and at 3D points, the width and cell-size queries and the
// language's font commands.
// Relies on the image decoders, the texture slot table, sprite binding and the
// device's vertex array; 3D text on the matrices the 3D engine hands out.
// Font textures keep the nearest filtering of their upload: text is never
// smoothed. Main thread, GL context current.
#include "gfx2d/fonts.h"

#include <cmath>
#include <cstring>

#include "core/maths.h"
#include "core/rt_error.h"
#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/image_files.h"
#include "gfx2d/pixel_buffer.h"
#include "gfx2d/render_state.h"
#include "services/pack_archive.h"

int32_t g_current_font = 0;

namespace {

constexpr int32_t ERR_BAD_FONT_SLOT = ERR_OUT_OF_MEMORY;

SceneMatrixSource g_scene_matrix_source = nullptr;

bool font_valid(int32_t n) { return n >= 0 && n < FONT_COUNT; }

// The glyph grid of a font image: 8 rows when it is at least as wide as high.
struct FontLayout {
  int32_t rows;
  int32_t cell_w, cell_h;  // pixels
  float cell_u, cell_v;    // texture units

  // A 128-glyph font reads bytes modulo 128.
  int32_t index(char byte) const {
    const int32_t b = static_cast<uint8_t>(byte);
    return rows == 8 ? b % 128 : b;
  }
  // The image's bottom row is at v = 0, so row 0 is the highest band.
  float v_bottom(int32_t index) const { return cell_v * static_cast<float>(rows - 1 - (index >> 4)); }
};

FontLayout layout_of(int32_t width, int32_t height) {
  const int32_t rows = width >= height ? 8 : 16;
  return {rows, width >> 4, rows == 8 ? height >> 3 : height >> 4, 0.0f, 0.0f};
}

FontLayout layout_of(const TextureSlot& s) {
  FontLayout f = layout_of(s.width, s.height);
  f.cell_u = s.u_scale / 16;
  f.cell_v = s.v_scale / static_cast<float>(f.rows);
  return f;
}

bool column_has_ink(const PixelBuffer& image, int32_t x, int32_t y0, int32_t rows) {
  for (int32_t y = y0; y < y0 + rows; ++y)
    if (image.pixels[(static_cast<size_t>(y) * image.width + x) * 4 + 3] != 0) return true;
  return false;
}

// Each glyph spans its inked columns plus one transparent column of spacing
// when the cell has room; an empty cell advances by the whole cell. The space
// is as wide as the letter j. In a 128-glyph font records 128..255 repeat
// 0..127 as measured (the space's copy before it takes j's width).
void measure_glyphs(const PixelBuffer& image, FontGlyph* glyphs) {
  const FontLayout f = layout_of(image.width, image.height);
  const float pw = static_cast<float>(tex_padded_size(image.width));
  const int32_t count = f.rows * 16;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t x0 = (i % 16) * f.cell_w, y0 = (i / 16) * f.cell_h;
    int32_t left = 0;
    while (left < f.cell_w && !column_has_ink(image, x0 + left, y0, f.cell_h)) ++left;
    int32_t width = 0;
    if (left == f.cell_w) {
      left = 0;
    } else {
      int32_t right = f.cell_w - 1;
      while (!column_has_ink(image, x0 + right, y0, f.cell_h)) --right;
      width = right - left + 1;
    }
    FontGlyph& g = glyphs[i];
    g.left = static_cast<uint8_t>(left);
    if (width == 0) {
      g.advance = static_cast<uint8_t>(f.cell_w);
    } else {
      if (left + width < f.cell_w) ++width;
      g.advance = static_cast<uint8_t>(width);
    }
    g.u0 = static_cast<float>(x0 + left) / pw;
    g.u1 = static_cast<float>(x0 + left + width) / pw;
    if (i == 'j') {
      FontGlyph& space = glyphs[static_cast<uint8_t>(' ')];
      space.advance = g.advance;
      space.u0 = 0.0f;
      space.u1 = g.u1 - g.u0;
    }
    if (count == 128) glyphs[i + 128] = g;
  }
}

// column-major m times (x, y, z, w)
void transform(const float* m, const float* v, float* out) {
  for (int r = 0; r < 4; ++r) out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
}

// Flat on the screen, centred on the projected point by the fixed cell width,
// its top one 8-row cell above it, at the point's depth.
void text_at_projected_point(OpenGLPrisms& d, int32_t n, const char* text, const float* p, int32_t proportional,
                             const float* view, const float* projection) {
  const float point[4] = {p[0], p[1], p[2], 1.0f};
  float eye[4], clip[4];
  transform(view, point, eye);
  transform(projection, eye, clip);
  if (clip[3] == 0.0f) return;
  const float nx = clip[0] / clip[3], ny = clip[1] / clip[3], depth = -(clip[2] / clip[3]);
  const float vx = static_cast<float>(d.viewport_x), vy = static_cast<float>(d.viewport_y);
  const float vw = static_cast<float>(d.viewport_w), vh = static_cast<float>(d.viewport_h);
  const float sx = (nx + 1) * vw * 0.5f + vx;
  const float sy = vh - ((ny + 1) * vh * 0.5f + vy);
  const TextureSlot& s = d.texture_slots[FONT_SLOT_BASE + n];
  const float cw = static_cast<float>(s.width >> 4), ch8 = static_cast<float>(s.height >> 3);
  const float length = static_cast<float>(std::strlen(text));
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, vw, vh, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  d.draw_text(n, text, sx - cw * length * 0.5f - vx, sy - ch8 + vy, depth, proportional, 0);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
}

// A strip facing the camera, centred on the point along the eye's right axis;
// the glyphs are cell-width times size high.
void text_facing_camera(OpenGLPrisms& d, int32_t n, const char* text, const float* p, float size,
                        int32_t proportional, const float* view) {
  const size_t length = std::strlen(text);
  if (length > INT32_MAX / 4 || !vec_reserve(d.quad_vertices, static_cast<int32_t>(4 * length))) return;
  const int32_t slot = FONT_SLOT_BASE + n;
  d.bind_sprite(slot, -1, 0);
  const FontLayout f = layout_of(d.texture_slots[slot]);
  const FontGlyph* glyphs = d.glyphs[n];
  const float cw = static_cast<float>(f.cell_w);
  const float right[3] = {view[0], view[4], view[8]};
  const float up[3] = {view[1] * cw * size, view[5] * cw * size, view[9] * cw * size};
  // Pen advance per unit of width: a whole cell when fixed, a pixel when proportional.
  const float unit = proportional ? size : cw * size;
  float total = static_cast<float>(length);
  if (proportional) {
    total = 0;
    for (const char* c = text; *c && f.index(*c) != 0; ++c) total += glyphs[f.index(*c)].advance;
  }
  float bl[3];
  for (int k = 0; k < 3; ++k) bl[k] = p[k] - right[k] * unit * total / 2;
  QuadVertex* v = d.quad_vertices.data;
  for (const char* c = text; *c && f.index(*c) != 0; ++c) {
    const int32_t index = f.index(*c);
    const float a = proportional ? glyphs[index].advance : 1.0f;
    const float u0 = proportional ? glyphs[index].u0 : static_cast<float>(index & 15) * f.cell_u;
    const float u1 = proportional ? glyphs[index].u1 : u0 + f.cell_u;
    const float vb = f.v_bottom(index), vt = vb + f.cell_v;
    float br[3];
    for (int k = 0; k < 3; ++k) br[k] = bl[k] + right[k] * unit * a;
    *v++ = {bl[0] + up[0], bl[1] + up[1], bl[2] + up[2], u0, vt};
    *v++ = {bl[0], bl[1], bl[2], u0, vb};
    *v++ = {br[0] + up[0], br[1] + up[1], br[2] + up[2], u1, vt};
    *v++ = {br[0], br[1], br[2], u1, vb};
    for (int k = 0; k < 3; ++k) bl[k] = br[k];
  }
  d.quad_vertices.size = static_cast<int32_t>(v - d.quad_vertices.data);
  d.draw_vertex_array(GL_TRIANGLE_STRIP);
}

}  // namespace

void dev_set_scene_matrix_source(SceneMatrixSource source) { g_scene_matrix_source = source; }

bool OpenGLPrisms::load_font(int32_t n, const char* name) {
  if (!font_valid(n)) return false;
  font_scale[n] = 1.0f;
  const int32_t slot = FONT_SLOT_BASE + n;
  if (name == nullptr) name = "";
  PixelBuffer image;
  if (!img_load_bmp(image, name, font_colour_key) && !img_load_png(image, name, font_colour_key)) {
    delete_sprite(slot);
    img_buffer_reset(image);
    return false;
  }
  measure_glyphs(image, glyphs[n]);
  const bool loaded = set_sprite_from_image(slot, image, font_colour_key, false);
  img_buffer_reset(image);
  return loaded;
}

// Fixed cells of 8 pixels; the image is already of power-of-two size. The
// slot keeps its animation frame size.
void OpenGLPrisms::build_default_font(int32_t n) {
  if (!font_valid(n)) return;
  font_scale[n] = 4.0f;
  // The upload replaces the slot's picture in place, past delete_sprite.
  free_alpha_mask(FONT_SLOT_BASE + n);
  TextureSlot& s = texture_slots[FONT_SLOT_BASE + n];
  PixelBuffer image;
  if (img_build_default_font(image) && tex_upload_region(image, 0, 0, 0, 0, s.name, nullptr, false, true)) {
    const int32_t w = image.width;
    s.padded_width = s.width = static_cast<int16_t>(w);
    s.padded_height = s.height = static_cast<int16_t>(image.height);
    s.u_scale = s.v_scale = 1.0f;
    const float pw = static_cast<float>(w);
    for (int32_t i = 0; i < FONT_GLYPHS; ++i) {
      const int32_t x0 = (i % 16) * w / 16;
      glyphs[n][i] = {0, static_cast<uint8_t>(w / 16), static_cast<float>(x0) / pw,
                      static_cast<float>(w / 16 + x0) / pw};
    }
  }
  img_buffer_reset(image);
}

// Consecutive characters share the vertical edge at the pen position, so the
// triangles joining them have no area.
void OpenGLPrisms::draw_text(int32_t n, const char* text, float x, float y, float z, int32_t proportional,
                             int32_t scaled) {
  if (!font_valid(n) || text == nullptr || *text == 0) return;
  const size_t length = std::strlen(text);
  if (length > INT32_MAX / 4 || !vec_reserve(quad_vertices, static_cast<int32_t>(4 * length))) return;
  const int32_t slot = FONT_SLOT_BASE + n;
  bind_sprite(slot, -1, 0);
  x = std::ceil(x);
  y = std::ceil(y);
  const FontLayout f = layout_of(texture_slots[slot]);
  const float s = scaled ? font_scale[n] : 1.0f;
  const float height = static_cast<float>(f.cell_h) * s, width = static_cast<float>(f.cell_w) * s;
  QuadVertex* v = quad_vertices.data;
  for (const char* c = text; *c && f.index(*c) != 0; ++c) {
    const int32_t index = f.index(*c);
    const FontGlyph& g = glyphs[n][index];
    const float u0 = proportional ? g.u0 : static_cast<float>(index & 15) * f.cell_u;
    const float u1 = proportional ? g.u1 : u0 + f.cell_u;
    const float vb = f.v_bottom(index), vt = vb + f.cell_v;
    *v++ = {x, y + height, z, u0, vb};
    *v++ = {x, y, z, u0, vt};
    x += proportional ? s * g.advance : width;
    *v++ = {x, y + height, z, u1, vb};
    *v++ = {x, y, z, u1, vt};
  }
  quad_vertices.size = static_cast<int32_t>(v - quad_vertices.data);
  draw_vertex_array(GL_TRIANGLE_STRIP);
}

// Culling and lighting are off while the text draws and back on afterwards
// when they were on.
void OpenGLPrisms::draw_text_3d(int32_t n, const char* text, float x, float y, float z, float size,
                                int32_t proportional) {
  if (!engine || !g_scene_matrix_source || !font_valid(n) || text == nullptr) return;
  float view[16], projection[16];
  g_scene_matrix_source(*engine, view, projection);
  const bool cull = glIsEnabled(GL_CULL_FACE), lighting = glIsEnabled(GL_LIGHTING);
  if (g_render_state.entries[RS_CULL_FACE] == 1) dev_state_disable(RS_CULL_FACE);
  if (g_render_state.entries[RS_LIGHTING] == 1) dev_state_disable(RS_LIGHTING);
  const float point[3] = {x, y, z};
  if (size == 0.0f) text_at_projected_point(*this, n, text, point, proportional, view, projection);
  else text_facing_camera(*this, n, text, point, size, proportional, view);
  if (cull) dev_state_enable(RS_CULL_FACE);
  if (lighting) dev_state_enable(RS_LIGHTING);
}

// Proportional widths index the records by the byte itself, also in a
// 128-glyph font, up to the terminating zero.
int32_t OpenGLPrisms::text_width(int32_t n, const char* text, int32_t proportional) const {
  if (!font_valid(n) || text == nullptr) return 0;
  int64_t sum = 0;
  if (proportional) {
    for (const char* c = text; *c; ++c) sum += glyphs[n][static_cast<uint8_t>(*c)].advance;
  } else {
    sum = static_cast<int64_t>(std::strlen(text)) * (texture_slots[FONT_SLOT_BASE + n].width >> 4);
  }
  return math_trunc_to_int(static_cast<float>(sum) * font_scale[n]);
}

std::pair<int32_t, int32_t> OpenGLPrisms::font_cell_size(int32_t n) const {
  if (!font_valid(n)) return {0, 0};
  const TextureSlot& s = texture_slots[FONT_SLOT_BASE + n];
  const int32_t w = s.width, h = s.height;
  return {w / 16, w >= h ? h / 8 : (h / 8) / 2};
}

void font_print(const RtString& text, double x, double y, int32_t proportional) {
  if (g_device)
    g_device->draw_text(g_current_font, text.buf, static_cast<float>(x), static_cast<float>(y), 0.0f, proportional, 1);
}

int32_t font_text_width(const RtString& text, int32_t proportional) {
  return g_device ? g_device->text_width(g_current_font, text.buf, proportional) : 0;
}

int32_t font_text_width_2(const RtString& text, int32_t proportional) { return font_text_width(text, proportional); }

void font_select(int32_t slot, double scale) {
  if (!font_valid(slot)) {
    rt_raise_error(ERR_BAD_FONT_SLOT);
    return;
  }
  g_current_font = slot;
  if (g_device) g_device->font_scale[slot] = static_cast<float>(scale);
}

int32_t font_current() { return g_current_font; }

void font_load(const RtString& name, int32_t slot) {
  rt_clear_last_error();
  if (!font_valid(slot)) {
    rt_raise_error(ERR_BAD_FONT_SLOT);
    return;
  }
  if (!g_device) return;
  if (name.length == 0) {
    g_device->load_font(slot, "");
    return;
  }
  g_current_font = slot;
  g_device->font_scale[slot] = 1.0f;
  RtString path;
  str_copy(path, name);
  const bool loaded = pak_resolve_media_path(path) && g_device->load_font(slot, path.buf);
  str_release(path);
  if (loaded) return;
  rt_raise_error(ERR_NO_SUCH_FILE);
  g_device->build_default_font(slot);
}

void font_char_size_f(double& width, double& height) {
  const auto [w, h] = g_device ? g_device->font_cell_size(g_current_font) : std::make_pair(0, 0);
  const float scale = g_device && font_valid(g_current_font) ? g_device->font_scale[g_current_font] : 0.0f;
  width = static_cast<double>(static_cast<float>(w) * scale);
  height = static_cast<double>(static_cast<float>(h) * scale);
}

void font_char_size(int32_t& width, int32_t& height) {
  double w, h;
  font_char_size_f(w, h);
  width = math_trunc_to_int(w);
  height = math_trunc_to_int(h);
}

int32_t font_find_free() { return g_device ? g_device->find_free_font() : -1; }
