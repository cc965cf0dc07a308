// Image files of sprites and the screen: a sprite is read back from its
// texture and handed to the image writers; the screen goes through a grab into
// a free sprite slot first, which is deleted again whatever the outcome.
// Relies on the image writers, the slot read-back and the screen grab.
#include "gfx2d/sprite_saving.h"

#include "core/rt_error.h"
#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/image_files.h"
#include "gfx2d/pixel_buffer.h"

bool OpenGLPrisms::save_image(const char* name, PixelBuffer& image) { return img_save_image(name, image); }

bool OpenGLPrisms::save_sprite(int32_t slot, const char* name) {
  PixelBuffer image;
  const bool saved = read_sprite_pixels(slot, image) && save_image(name, image);
  img_buffer_reset(image);
  return saved;
}

bool OpenGLPrisms::save_screen(const char* name) {
  const int32_t slot = find_free_sprite();
  if (slot == -1) return false;
  const bool turned = orientation == 1 || orientation == 3;
  const bool saved = grab_screen(slot, 0, 0, turned ? height : width, turned ? width : height) &&
                     save_sprite(slot, name);
  delete_sprite(slot);
  return saved;
}

void scr_save_file(const RtString& name) {
  rt_clear_last_error();
  if (g_device) dev_close_shadow_pass();
  if (!g_device || !g_device->save_screen(name.buf)) rt_raise_error(ERR_NO_SUCH_FILE);
}

void spr_save_file(const RtString& name, int32_t slot) {
  rt_clear_last_error();
  if (!g_device || !g_device->save_sprite(slot, name.buf)) rt_raise_error(ERR_NO_SUCH_FILE);
}

PlatPlaced spr_save_new_file(const RtString& name, int32_t slot) {
  rt_clear_last_error();
  PixelBuffer image;
  const PlatPlaced placed =
      g_device && g_device->read_sprite_pixels(slot, image) ? img_save_new_image(name.buf, image) : PlatPlaced::FAILED;
  img_buffer_reset(image);
  if (placed == PlatPlaced::FAILED) rt_raise_error(ERR_NO_SUCH_FILE);
  return placed;
}
