// Texture slots: pixel buffers uploaded as power-of-two textures with their
// mip-mapped twins (squared and reduced on the processor, in the one staging
// block), images put into slots, slots deleted, free slots searched.
// Relies on a current GL context and the pixel buffers' normal-map filter.
// A screen that renders into a re-filled slot gets its framebuffer again.
#include "gfx2d/texture_slots.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/pixel_buffer.h"

namespace {

// The largest power of two that the record's 16-bit sizes hold.
constexpr int32_t MAX_TEXTURE_SIDE = 16384;

}  // namespace

int32_t tex_size_limit() {
  GLint limit = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
  return std::min<int32_t>(limit, MAX_TEXTURE_SIDE);
}

void tex_set_unpack_defaults() {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
}

void tex_begin(int32_t& name, int32_t mag_filter, int32_t min_filter) {
  GLuint n = static_cast<GLuint>(name);
  if (n != 0) glDeleteTextures(1, &n);
  else glGenTextures(1, &n);
  name = static_cast<int32_t>(n);
  glBindTexture(GL_TEXTURE_2D, n);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
}

namespace {

void upload_level(int level, int w, int h, const uint8_t* texels) {
  glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
}

uint8_t* texel(uint8_t* block, int w, int c, int r) { return block + (static_cast<size_t>(r) * w + c) * 4; }

// Each new image is packed from the start of the block in row-major order: a
// texel is written only after every texel it is computed from was read.
// While wider than high, columns are averaged in pairs; then rows, while
// higher than wide.
void square_block(uint8_t* p, int& w, int& h) {
  for (; w > h; w /= 2) {
    const int nw = w / 2;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < nw; ++c) {
        const uint8_t* a = texel(p, w, 2 * c, r);
        uint8_t* o = texel(p, nw, c, r);
        for (int k = 0; k < 4; ++k) o[k] = static_cast<uint8_t>((a[k] + a[k + 4]) >> 1);
      }
  }
  for (; h > w; h /= 2) {
    for (int r = 0; r < h / 2; ++r)
      for (int c = 0; c < w; ++c) {
        const uint8_t* a = texel(p, w, c, 2 * r);
        const uint8_t* b = texel(p, w, c, 2 * r + 1);
        uint8_t* o = texel(p, w, c, r);
        for (int k = 0; k < 4; ++k) o[k] = static_cast<uint8_t>((a[k] + b[k]) >> 1);
      }
  }
}

// The next mip level (nw x nh) of a w-wide level: the texel of the same
// corner weighs 4, its right and diagonal neighbours 2, the one above 1; the
// last column and row fall back on what they have.
void reduce_level(uint8_t* p, int w, int nw, int nh) {
  for (int r = 0; r < nh; ++r)
    for (int c = 0; c < nw; ++c) {
      const uint8_t* s0 = texel(p, w, 2 * c, 2 * r);
      const uint8_t* right = texel(p, w, 2 * c + 1, 2 * r);
      const uint8_t* diagonal = texel(p, w, 2 * c + 1, 2 * r + 1);
      const uint8_t* above = texel(p, w, 2 * c, 2 * r + 1);
      const bool inner_c = c < nw - 1, inner_r = r < nh - 1;
      uint8_t* o = texel(p, nw, c, r);
      for (int k = 0; k < 4; ++k) {
        int v;
        if (inner_c && inner_r) v = (4 * s0[k] + 2 * right[k] + 2 * diagonal[k] + above[k]) / 9;
        else if (inner_c) v = (2 * s0[k] + right[k]) / 3;
        else if (inner_r) v = (2 * s0[k] + above[k]) / 3;
        else v = s0[k];
        o[k] = static_cast<uint8_t>(v);
      }
    }
}

void build_twin(uint8_t* block, int w, int h, int32_t& twin) {
  tex_set_unpack_defaults();
  twin = 0;
  tex_begin(twin, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR);
  square_block(block, w, h);
  for (int level = 0;; ++level) {
    upload_level(level, w, h, block);
    if (w / 2 < 1 && h / 2 < 1) break;
    reduce_level(block, w, w / 2, h / 2);
    w /= 2;
    h /= 2;
  }
}

}  // namespace

int32_t tex_padded_size(int32_t size) {
  int32_t padded = 16;
  while (padded < size && padded < (1 << 30)) padded *= 2;
  return padded;
}

bool tex_upload_region(const PixelBuffer& image, int x, int y, int w, int h, int32_t& name,
                       int32_t* twin, bool normal_map, bool nearest) {
  const int64_t width = w == 0 ? int64_t{image.width} - x : w;
  const int64_t height = h == 0 ? int64_t{image.height} - y : h;
  const int32_t limit = tex_size_limit();
  if (width < 1 || height < 1 || width > limit || height > limit) return false;
  w = static_cast<int>(width);
  h = static_cast<int>(height);
  const int pw = tex_padded_size(w), ph = tex_padded_size(h);
  PixelBuffer staging;
  if (!img_buffer_size(staging, pw, ph)) return false;
  // Flipped: the image's bottom row of the rectangle becomes texture row 0.
  const int64_t x0 = std::max(x, 0), x1 = std::min(int64_t{x} + w, int64_t{image.width});
  const int64_t y0 = std::max(y, 0), y1 = std::min(int64_t{y} + h, int64_t{image.height});
  for (int64_t sy = y0; x1 > x0 && sy < y1; ++sy)
    std::memcpy(texel(staging.pixels, pw, static_cast<int>(x0 - x), static_cast<int>(h - 1 - (sy - y))),
                image.pixels + (sy * image.width + x0) * 4, static_cast<size_t>(x1 - x0) * 4);
  if (normal_map && !img_height_to_normal_map(staging)) {
    img_buffer_reset(staging);
    return false;
  }
  tex_set_unpack_defaults();
  const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
  tex_begin(name, filter, filter);
  upload_level(0, pw, ph, staging.pixels);
  if (twin) build_twin(staging.pixels, pw, ph, *twin);
  img_buffer_reset(staging);
  return true;
}

TextureSlot* OpenGLPrisms::slot_record(int32_t slot) const {
  return tex_slot_valid(slot) ? &texture_slots[slot] : nullptr;
}

bool OpenGLPrisms::set_sprite_from_image(int32_t slot, const PixelBuffer& image, int32_t colour_key,
                                         bool normal_map) {
  TextureSlot* s = slot_record(slot);
  if (!s) return false;
  const int32_t screen = screen_of_slot(slot);
  delete_sprite(slot);
  if (image.width == 0 || image.height == 0) return false;
  const bool font = slot >= FONT_SLOT_BASE;
  if (!tex_upload_region(image, 0, 0, 0, 0, s->name, font ? nullptr : &s->twin_name, normal_map && !font, font)) {
    delete_sprite(slot);
    return false;
  }
  s->padded_width = static_cast<int16_t>(tex_padded_size(image.width));
  s->padded_height = static_cast<int16_t>(tex_padded_size(image.height));
  s->width = static_cast<int16_t>(image.width);
  s->height = static_cast<int16_t>(image.height);
  s->u_scale = static_cast<float>(s->width) / static_cast<float>(s->padded_width);
  s->v_scale = static_cast<float>(s->height) / static_cast<float>(s->padded_height);
  if (screen != -1) scr_attach(screens[screen], *s, slot);
  return true;
}

// The screen in use ends first when the slot is its sprite: its framebuffer
// would lose the texture, and an emulated screen would copy the window over
// whatever fills the slot next.
void OpenGLPrisms::delete_sprite(int32_t slot) {
  TextureSlot* s = slot_record(slot);
  if (!s) return;
  free_alpha_mask(slot);
  if (current_screen >= 0 && screens[current_screen].sprite_slot == slot) end_screen();
  bind_sprite(-1, -1, 0);
  for (int32_t* name : {&s->name, &s->twin_name}) {
    GLuint n = static_cast<GLuint>(*name);
    if (n != 0) glDeleteTextures(1, &n);
    *name = 0;
  }
  s->padded_width = s->padded_height = -1;
  s->width = s->height = 0;
  s->u_scale = s->v_scale = 1.0f;
}

int32_t OpenGLPrisms::find_free_sprite(int32_t highest) const {
  for (int32_t slot = highest; slot >= 0; --slot)
    if (texture_slots[slot].width == 0) return slot;
  return -1;
}

// A font slot whose image is narrower than 16 pixels counts as free.
int32_t OpenGLPrisms::find_free_font() const {
  for (int32_t n = FONT_COUNT - 1; n >= 0; --n)
    if (texture_slots[FONT_SLOT_BASE + n].width / 16 == 0) return n;
  return -1;
}

int32_t OpenGLPrisms::free_auto_sprite(int32_t n) {
  if (!tex_auto_handle_valid(n)) return -1;
  if (auto_sprites[n] != -1) delete_sprite(auto_sprites[n]);
  auto_sprites[n] = -1;
  return -1;
}

void OpenGLPrisms::free_all_sprites() {
  for (int32_t slot = 0; slot < TEXTURE_SLOT_COUNT; ++slot) delete_sprite(slot);
  for (int32_t n = 0; n < AUTO_SPRITE_COUNT; ++n) free_auto_sprite(n);
}

std::pair<int32_t, int32_t> OpenGLPrisms::sprite_size(int32_t slot) const {
  const TextureSlot* s = slot_record(slot);
  return s ? std::make_pair(int32_t{s->width}, int32_t{s->height}) : std::make_pair(0, 0);
}

int32_t spr_find_free() { return g_device ? g_device->find_free_sprite() : -1; }

int32_t spr_texture_name(int32_t slot) {
  const TextureSlot* s = g_device ? g_device->slot_record(slot) : nullptr;
  return s ? s->name : 0;
}
