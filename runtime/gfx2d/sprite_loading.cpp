// Sprite loading and pixel arrays: the device's loaders into a slot or an auto
// handle, the read-back of a slot's image and the language's commands.
// Relies on the image decoders, the texture slot table and the archive's name
// resolution. The read-back takes the texels of the slot's texture directly,
// after the screen in use has ended (an emulated one holds its pixels in the
// window until then).
#include "gfx2d/sprite_loading.h"

#include <bit>
#include <cstring>

#include "core/rt_error.h"
#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/image_files.h"
#include "gfx2d/pixel_buffer.h"
#include "gfx2d/sprite_drawing.h"
#include "services/pack_archive.h"

// Pixel words 0xAABBGGRR are the buffer's bytes R, G, B, A read as one word.
static_assert(std::endian::native == std::endian::little);

namespace {

// spr_load and spr_load_bumpmap: the slot is freed first, whatever follows.
void load_command(const RtString& name, int32_t slot, bool normal_map) {
  rt_clear_last_error();
  if (!g_device || !tex_slot_valid(slot)) return;
  g_device->delete_sprite(slot);
  if (name.length == 0 && !normal_map) return;
  RtString path;
  str_copy(path, name);
  const bool loaded = pak_resolve_media_path(path) &&
                      g_device->load_sprite(slot, path.buf, g_device->transparent_colour, normal_map);
  str_release(path);
  if (!loaded) rt_raise_error(ERR_NO_SUCH_FILE);
}

// The array becomes exactly the image's pixels as words.
int32_t store_pixels(RtArray& pixels, const PixelBuffer& image) {
  const int32_t count = image.width * image.height;
  arr_dim_int_exact(pixels, count, 0, 0, 0);
  if (!pixels.data) return 0;
  std::memcpy(pixels.data, image.pixels, static_cast<size_t>(count) * 4);
  return 1;
}

}  // namespace

bool OpenGLPrisms::load_sprite(int32_t slot, const char* name, int32_t colour_key, bool normal_map) {
  if (!tex_slot_valid(slot)) return false;
  delete_sprite(slot);
  if (name == nullptr || *name == 0) return false;
  PixelBuffer image;
  bool loaded = img_load_any(image, name, colour_key);
  if (loaded) {
    if (!image.own_alpha) img_bleed_transparent(image);
    loaded = set_sprite_from_image(slot, image, colour_key, normal_map);
  }
  img_buffer_reset(image);
  return loaded;
}

// Without a colour key and without bleeding; the handle keeps what it held
// when the file does not decode.
bool OpenGLPrisms::load_sprite_auto(int32_t n, const char* name) {
  if (!tex_auto_handle_valid(n) || name == nullptr) return false;
  PixelBuffer image;
  bool loaded = img_load_any(image, name, -1) && image.width > 0 && image.height > 0;
  if (loaded) {
    if (auto_sprites[n] != -1) delete_sprite(auto_sprites[n]);
    auto_sprites[n] = find_free_sprite();
    loaded = auto_sprites[n] != -1 && set_sprite_from_image(auto_sprites[n], image, -1, false);
    if (!loaded) auto_sprites[n] = -1;
  }
  img_buffer_reset(image);
  return loaded;
}

bool OpenGLPrisms::read_sprite_pixels(int32_t slot, PixelBuffer& out) {
  const TextureSlot* s = slot_record(slot);
  if (!s || s->width <= 0 || s->height <= 0) return false;
  PixelBuffer texels;
  if (!img_buffer_size(out, s->width, s->height) || !img_buffer_size(texels, s->padded_width, s->padded_height)) {
    img_buffer_reset(texels);
    return false;
  }
  end_screen();
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s->name));
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.pixels);
  // The texture holds the image bottom row first.
  const size_t row = static_cast<size_t>(s->width) * 4;
  for (int r = 0; r < s->height; ++r)
    std::memcpy(out.pixels + r * row, texels.pixels + static_cast<size_t>(s->height - 1 - r) * s->padded_width * 4,
                row);
  img_buffer_reset(texels);
  return true;
}

void spr_load(const RtString& name, int32_t slot) { load_command(name, slot, false); }

void spr_load_anim(const RtString& name, int32_t slot, int32_t frame_width, int32_t frame_height) {
  spr_load(name, slot);
  spr_set_anim_frame_size(slot, frame_width, frame_height);
}

void spr_load_bumpmap(const RtString& name, int32_t slot) { load_command(name, slot, true); }

// No colour key and no bleed: the alpha values come from the array.
int32_t spr_from_pixel_array(RtArray& pixels, int32_t slot, int32_t width, int32_t height) {
  if (!g_device || int64_t{width} * height != pixels.count) return 0;
  // An array without elements fails the language's bounds test.
  if (pixels.count == 0) {
    arr_at1<int32_t>(pixels, 0);
    return 0;
  }
  PixelBuffer image;
  bool filled = img_buffer_size(image, width, height);
  if (filled) {
    std::memcpy(image.pixels, pixels.data, static_cast<size_t>(pixels.count) * 4);
    filled = g_device->set_sprite_from_image(slot, image, g_device->transparent_colour, false);
  }
  img_buffer_reset(image);
  return filled ? 1 : 0;
}

int32_t spr_to_pixel_array(RtArray& pixels, int32_t slot) {
  if (!g_device) return 0;
  const auto [w, h] = g_device->sprite_size(slot);
  if (w * h == 0) return 0;
  PixelBuffer image;
  const int32_t stored = g_device->read_sprite_pixels(slot, image) ? store_pixels(pixels, image) : 0;
  img_buffer_reset(image);
  return stored;
}

// The outputs and the array stay untouched unless a loader accepts the file.
int32_t img_load_pixel_array(const RtString& name, int32_t& width, int32_t& height, RtArray& pixels) {
  if (!g_device) return 0;
  RtString path;
  str_copy(path, name);
  if (!pak_resolve_media_path(path)) {
    str_release(path);
    rt_raise_error(ERR_NO_SUCH_FILE);
    return 0;
  }
  PixelBuffer image;
  int32_t stored = 0;
  if (img_load_any(image, path.buf, g_device->transparent_colour)) {
    if (!image.own_alpha) img_bleed_transparent(image);
    width = image.width;
    height = image.height;
    if (width * height != 0) stored = store_pixels(pixels, image);
  }
  str_release(path);
  img_buffer_reset(image);
  return stored;
}
