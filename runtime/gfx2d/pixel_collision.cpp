// Pixel-exact collision of sprites and animation frames through the alpha
// masks cached per slot. Relies on the texture slot layout (the image
// bottom-up in the texture's lower-left corner) and a current GL context for
// the one read-back of each mask. Coordinates are taken in 64 bits, so no
// position or frame number overflows.
#include "gfx2d/pixel_collision.h"

#include <algorithm>
#include <new>

#include "core/runtime_state.h"
#include "gfx2d/device.h"

namespace {

// A slot's mask with its image's top-left corner at screen point (px, py).
struct Placed {
  const AlphaMask& mask;
  int64_t image_height;
  int64_t px, py;

  bool opaque_at(int64_t x, int64_t y) const {
    const int64_t column = x - px;
    const int64_t row = image_height - 1 - (y - py);
    if (column < 0 || column >= mask.width || row < 0 || row >= mask.height) return false;
    return mask.alpha[row * mask.width + column] != 0;
  }
};

// Where a sprite's frame lies in its image; a slot outside the table has an
// empty one.
struct Frame {
  int64_t width, height, x, y;
};

Frame whole_image(const TextureSlot* s) { return s ? Frame{s->width, s->height, 0, 0} : Frame{0, 0, 0, 0}; }

// Without a frame width the whole image is frame 0; else frame f is the cell
// f of the frame grid counted row by row from the top-left.
Frame frame_of(const TextureSlot* s, int64_t f) {
  if (!s || s->frame_width == 0) return whole_image(s);
  const int64_t fw = s->frame_width, fh = s->frame_height;
  const int64_t per_row = std::max<int64_t>(s->width / fw, 1);
  return {fw, fh, fw * (f % per_row), (f / per_row) * fh};
}

// The frames placed at (ax, ay) and (bx, by): their whole images are placed
// so that the frames land there, and only the frames' overlap is searched.
// Rectangles that only touch leave an empty overlap.
bool frames_collide(OpenGLPrisms& d, int32_t slot_a, const Frame& fa, int64_t ax, int64_t ay, int32_t slot_b,
                    const Frame& fb, int64_t bx, int64_t by) {
  const int64_t x0 = std::max(ax, bx), x1 = std::min(ax + fa.width, bx + fb.width);
  if (x1 < x0) return false;
  const int64_t y0 = std::max(ay, by), y1 = std::min(ay + fa.height, by + fb.height);
  if (y1 < y0) return false;
  return d.pixel_overlap(slot_a, ax - fa.x, ay - fa.y, slot_b, bx - fb.x, by - fb.y, x0, y0, x1, y1);
}

}  // namespace

void OpenGLPrisms::fetch_alpha_mask(int32_t slot) {
  const TextureSlot* s = slot_record(slot);
  if (!s || s->name == 0 || alpha_masks[slot]) return;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s->name));
  GLint w = s->padded_width, h = s->padded_height;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  if (w < 1 || h < 1) return;
  auto mask = std::unique_ptr<AlphaMask>(new (std::nothrow) AlphaMask{w, h, nullptr});
  if (!mask) return;
  mask->alpha.reset(new (std::nothrow) uint8_t[static_cast<size_t>(w) * h]);
  if (!mask->alpha) return;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, mask->alpha.get());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  alpha_masks[slot] = std::move(mask);
}

void OpenGLPrisms::free_alpha_mask(int32_t slot) {
  if (tex_slot_valid(slot)) alpha_masks[slot].reset();
}

bool OpenGLPrisms::pixel_overlap(int32_t slot_a, int64_t ax, int64_t ay, int32_t slot_b, int64_t bx, int64_t by,
                                 int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  if (y0 == y1 || x0 == x1) return false;
  fetch_alpha_mask(slot_a);
  fetch_alpha_mask(slot_b);
  if (!tex_slot_valid(slot_a) || !tex_slot_valid(slot_b) || !alpha_masks[slot_a] || !alpha_masks[slot_b])
    return false;
  const Placed a{*alpha_masks[slot_a], texture_slots[slot_a].height, ax, ay};
  const Placed b{*alpha_masks[slot_b], texture_slots[slot_b].height, bx, by};
  auto hit = [&](int64_t x, int64_t y) { return a.opaque_at(x, y) && b.opaque_at(x, y); };
  if (hit(x0 + (x1 - x0) / 2, y0 + (y1 - y0) / 2)) return true;
  // Four interleaved passes visit every point once, coarse spread first.
  for (const auto& [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
    for (int64_t y = y0 + dy; y < y1; y += 2)
      for (int64_t x = x0 + dx; x < x1; x += 2)
        if (hit(x, y)) return true;
  return false;
}

bool OpenGLPrisms::sprite_collision(int32_t slot_a, int32_t slot_b, int32_t ax, int32_t ay, int32_t bx, int32_t by) {
  return frames_collide(*this, slot_a, whole_image(slot_record(slot_a)), ax, ay, slot_b,
                        whole_image(slot_record(slot_b)), bx, by);
}

bool OpenGLPrisms::anim_collision(int32_t slot_a, int32_t frame_a, int32_t ax, int32_t ay, int32_t slot_b,
                                  int32_t frame_b, int32_t bx, int32_t by) {
  return frames_collide(*this, slot_a, frame_of(slot_record(slot_a), frame_a), ax, ay, slot_b,
                        frame_of(slot_record(slot_b), frame_b), bx, by);
}

int32_t spr_collision(int32_t slot_a, int32_t ax, int32_t ay, int32_t slot_b, int32_t bx, int32_t by) {
  return g_device && g_device->sprite_collision(slot_a, slot_b, ax, ay, bx, by) ? 1 : 0;
}

int32_t spr_anim_collision(int32_t slot_a, int32_t frame_a, int32_t ax, int32_t ay, int32_t slot_b,
                           int32_t frame_b, int32_t bx, int32_t by) {
  return g_device && g_device->anim_collision(slot_a, frame_a, ax, ay, slot_b, frame_b, bx, by) ? 1 : 0;
}
