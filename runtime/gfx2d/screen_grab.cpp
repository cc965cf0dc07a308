// Screen grab, background picture and cross-fade. A grab of a bound
// off-screen screen copies its texels, alpha included, straight into the
// slot's texture. A grab of the window reads the pixels back into the grab
// buffer, turns them upright and makes them opaque except where they hold the
// transparent colour: the window's alpha, lowered wherever blending drew, is
// not a picture's. A slot grabbed again at the same padded size keeps its
// texture.
// Relies on the texture slot table, sprite drawing and loading, the
// primitives' colour-key probe, the render-state cache, the viewport, the
// clock and the archive's name resolution. Main thread, GL context current.
#include "gfx2d/screen_grab.h"

#include <cstring>

#include "core/maths.h"
#include "core/rt_error.h"
#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/pixel_buffer.h"
#include "gfx2d/render_state.h"
#include "gfx2d/screens.h"
#include "gfx2d/texture_slots.h"
#include "gfx2d/viewport.h"
#include "services/clock.h"
#include "services/pack_archive.h"

namespace {

// The auto handles of the background picture and of the cross-fade's new
// picture and old screen.
constexpr int32_t BACKGROUND_HANDLE = 0;
constexpr int32_t FADE_PICTURE_HANDLE = 1;
constexpr int32_t FADE_SCREEN_HANDLE = 2;
// The old screen's weight in the first frame of a cross-fade.
constexpr float FADE_START_WEIGHT = 0.9f;

ScreenShower g_screen_shower = nullptr;

GLenum transfer_format(const OpenGLPrisms& d) { return d.bgra_supported ? GL_BGRA_EXT : GL_RGBA; }

// A rectangle of the frame buffer in OpenGL's terms: rows from the bottom.
struct Region {
  GLint x, y;
  GLsizei w, h;
};

// The frame-buffer region that the user rectangle covers under the orientation.
Region window_region(const OpenGLPrisms& d, int64_t x, int64_t y, int64_t w, int64_t h) {
  const int64_t W = d.width, H = d.target_rows();
  int64_t left, top, rw = w, rh = h;
  switch (d.target_orientation()) {
    case 1: left = W - y - h; top = x; rw = h; rh = w; break;
    case 2: left = W - x - w; top = H - y - h; break;
    case 3: left = y; top = H - x - w; rw = h; rh = w; break;
    default: left = x; top = y; break;
  }
  return {math_saturate_int(left), math_saturate_int(H - top - rh), static_cast<GLsizei>(rw), static_cast<GLsizei>(rh)};
}

void set_pack_defaults() {
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
}

// Copies a turned screen's read-back (rows from the window's bottom) into the
// w x h image corner of the upload buffer, upright with its bottom row first:
// the orientation's quarter turns composed into one step per source column
// and one per source row.
void turn_upright(const PixelBuffer& read, PixelBuffer& upright, int32_t orientation, int64_t w, int64_t h) {
  const int64_t pw = upright.width;
  int64_t base, per_column, per_row;  // texel offsets in the upload buffer
  switch (orientation) {
    case 1: base = w - 1; per_column = pw; per_row = -1; break;
    case 2: base = (h - 1) * pw + w - 1; per_column = -1; per_row = -pw; break;
    default: base = (h - 1) * pw; per_column = -pw; per_row = 1; break;
  }
  for (int64_t r = 0; r < read.height; ++r) {
    const uint8_t* src = read.pixels + r * read.width * 4;
    int64_t texel = base + r * per_row;
    for (int64_t c = 0; c < read.width; ++c, texel += per_column, src += 4)
      std::memcpy(upright.pixels + texel * 4, src, 4);
  }
}

// How the frame buffer holds the colour key, 0xBBGGRR: probed with blending
// and the alpha test off, either of which would keep the key's alpha 0 out of
// the frame buffer, and on the unscaled viewport, where the probe draws the
// pixel that it reads. Viewport, projection and both capabilities are put
// back afterwards.
int32_t frame_buffer_key(OpenGLPrisms& d) {
  const int32_t user_viewport[4] = {d.viewport_x, d.viewport_y, d.viewport_w, d.viewport_h};
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  d.set_viewport(0, 0, 0, 0, 1.0f);
  int32_t key;
  {
    const UnblendedDrawing unblended;
    key = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(d.probe_transparent_colour())));
  }
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  d.viewport_x = user_viewport[0];
  d.viewport_y = user_viewport[1];
  d.viewport_w = user_viewport[2];
  d.viewport_h = user_viewport[3];
  return key;
}

// The w x h image corner of the buffer made opaque, except pixels whose
// colour is the key (-1: none), which get alpha 0 and keep their colour.
void opaque_except_key(PixelBuffer& b, int32_t w, int32_t h, int32_t key, bool bgra) {
  const uint8_t red = key & 0xFF, green = (key >> 8) & 0xFF, blue = (key >> 16) & 0xFF;
  const uint8_t first = bgra ? blue : red, third = bgra ? red : blue;
  for (int64_t r = 0; r < h; ++r) {
    uint8_t* p = b.pixels + r * b.width * 4;
    for (int32_t c = 0; c < w; ++c, p += 4)
      p[3] = key != -1 && p[0] == first && p[1] == green && p[2] == third ? 0 : 255;
  }
}

// The grab of the window into the bound texture of padded size pw x ph.
// False when the buffers cannot be allocated.
bool read_back(OpenGLPrisms& d, const Region& region, int32_t w, int32_t h, int32_t pw, int32_t ph) {
  PixelBuffer& upright = g_grab_buffer;
  if (!img_buffer_size(upright, pw, ph)) return false;
  const GLenum format = transfer_format(d);
  set_pack_defaults();
  const int32_t orientation = d.target_orientation();
  if (orientation == 0) {
    glPixelStorei(GL_PACK_ROW_LENGTH, pw);
    glReadPixels(region.x, region.y, region.w, region.h, format, GL_UNSIGNED_BYTE, upright.pixels);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  } else {
    PixelBuffer read;
    if (!img_buffer_size(read, region.w, region.h)) return false;
    glReadPixels(region.x, region.y, region.w, region.h, format, GL_UNSIGNED_BYTE, read.pixels);
    turn_upright(read, upright, orientation, w, h);
    img_buffer_reset(read);
  }
  const int32_t key = d.transparent_colour == -1 ? -1 : frame_buffer_key(d);
  opaque_except_key(upright, w, h, key, d.bgra_supported);
  tex_set_unpack_defaults();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pw, ph, 0, format, GL_UNSIGNED_BYTE, upright.pixels);
  return true;
}

void delete_texture(int32_t& name) {
  const GLuint n = static_cast<GLuint>(name);
  if (n != 0) glDeleteTextures(1, &n);
  name = 0;
}

// Where the user's point (0, 0) lies in the frame buffer: on a virtual screen
// its top-left corner.
void user_origin(int32_t& x, int32_t& y) {
  const bool active = scr_virtual_active();
  x = active ? scr_virtual_screen().offset_x : 0;
  y = active ? scr_virtual_screen().offset_y : 0;
}

void draw_handle(OpenGLPrisms& d, int32_t n) { d.draw_sprite(d.auto_sprites[n], 0, 0); }

// A background picture that cannot be had: error 3, no picture, black frames.
void background_failed(OpenGLPrisms& d) {
  rt_raise_error(ERR_NO_SUCH_FILE);
  d.free_auto_sprite(BACKGROUND_HANDLE);
  d.set_clear_colour(0);
}

void show_screen() {
  if (g_screen_shower) g_screen_shower();
}

// Blending, its function, the global alpha with OpenGL's colour and the alpha
// test, put back as they were found when it ends: a resampled grab draws in
// normal blending without the alpha test, which only the sprite grab leaves.
class KeptAlphaMode {
 public:
  explicit KeptAlphaMode(OpenGLPrisms& d)
      : d_(d), blend_(glIsEnabled(GL_BLEND) == GL_TRUE), global_alpha_(d.global_alpha),
        alpha_test_threshold_(d.alpha_test_threshold) {
    glGetIntegerv(GL_BLEND_SRC, &source_);
    glGetIntegerv(GL_BLEND_DST, &destination_);
    glGetFloatv(GL_CURRENT_COLOR, colour_);
  }
  ~KeptAlphaMode() {
    if (blend_) dev_state_enable(RS_BLEND);
    else dev_state_disable(RS_BLEND);
    glBlendFunc(static_cast<GLenum>(source_), static_cast<GLenum>(destination_));
    d_.global_alpha = global_alpha_;
    dev_set_colour(colour_[0], colour_[1], colour_[2], colour_[3]);
    d_.set_alpha_test(alpha_test_threshold_);
  }
  KeptAlphaMode(const KeptAlphaMode&) = delete;
  KeptAlphaMode& operator=(const KeptAlphaMode&) = delete;

 private:
  OpenGLPrisms& d_;
  bool blend_;
  float global_alpha_, alpha_test_threshold_;
  GLint source_, destination_;
  GLfloat colour_[4];
};

// Whether a grab of the window is drawn scaled down through a screen: while
// no screen is in use, above scale 1.
bool grabs_resample() { return scr_virtual_active() && scr_virtual_screen().scale > 1.0f; }

// The program's viewport, put back when it ends where the grab resamples: the
// resampling ends on the default viewport, which only the sprite grab leaves.
class KeptViewport {
 public:
  explicit KeptViewport(OpenGLPrisms& d)
      : d_(d), resampling_(grabs_resample()),
        rect_{d.viewport_x, d.viewport_y, d.viewport_w, d.viewport_h} {}
  ~KeptViewport() {
    if (resampling_) d_.set_viewport(rect_[0], rect_[1], rect_[2], rect_[3], scr_virtual_screen().scale);
  }
  KeptViewport(const KeptViewport&) = delete;
  KeptViewport& operator=(const KeptViewport&) = delete;

 private:
  OpenGLPrisms& d_;
  bool resampling_;
  int32_t rect_[4];
};

// Above scale 1 a virtual screen's rectangle is drawn scaled down from its
// window pixels into a screen on the slot: the slot's own screen, which
// follows the slot's new size, or a free one that is destroyed again, so that
// grabs hold no screens. False, nothing grabbed, without a free screen or
// sprite slot or when no screen can be made.
bool grab_resampled(OpenGLPrisms& d, int32_t slot, int32_t x, int32_t y, int32_t w, int32_t h) {
  const int32_t own = d.screen_of_slot(slot);
  const int32_t screen = own != -1 ? own : d.find_free_screen();
  if (screen == -1 || !d.create_screen(screen, slot, w, h)) return false;
  // After the create, which deletes the slot, so that the full-size grab never
  // lands on it; below the scratch slot, which an emulated screen fills.
  const int32_t full = d.find_free_sprite(SCRATCH_SPRITE_SLOT - 1);
  if (full != -1) {
    // At the scaled position, as the viewport command places user units.
    const VirtualScreen& v = scr_virtual_screen();
    const float k = v.scale;
    d.grab_screen(full, math_saturate_int(v.offset_x + static_cast<int64_t>(k * x)),
                  math_saturate_int(v.offset_y + static_cast<int64_t>(k * y)),
                  math_saturate_int(static_cast<int64_t>((w + 0.99) * k)),
                  math_saturate_int(static_cast<int64_t>((h + 0.99) * k)));
    scr_use(screen);
    draw_set_alpha_mode(-1);
    d.set_alpha_test(1.0f);
    d.draw_sprite_stretched(full, 0, 0, w, h);
    scr_use(-1);
    d.delete_sprite(full);
    rt_clear_last_error();
  }
  if (own == -1) scr_fbo_destroy(d.screens[screen]);
  return full != -1;
}

// The user rectangle (x, y, w, h) into the slot, w x h as the user sees it.
// The virtual screen applies only while no screen is in use: a screen in use
// is read as it is, unscaled, and stays in use. Where no resampling screen can
// be had the grab is taken unscaled: drawing would otherwise land on the
// window.
bool grab_as_seen(OpenGLPrisms& d, int32_t slot, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (grabs_resample() && grab_resampled(d, slot, x, y, w, h)) return true;
  int32_t ox, oy;
  user_origin(ox, oy);
  return d.grab_screen(slot, math_saturate_int(int64_t{x} + ox), math_saturate_int(int64_t{y} + oy), w, h);
}

}  // namespace

bool OpenGLPrisms::grab_screen(int32_t slot, int32_t x, int32_t y, int32_t w, int32_t h) {
  TextureSlot* s = slot_record(slot);
  if (!s) return false;
  free_alpha_mask(slot);
  s->frame_width = s->frame_height = 0;
  if (w < 1 || h < 1) {
    delete_sprite(slot);
    return true;
  }
  const int32_t limit = tex_size_limit();
  if (w > limit || h > limit) {
    delete_sprite(slot);
    return false;
  }
  const int32_t pw = tex_padded_size(w), ph = tex_padded_size(h);
  if (s->name != 0 && s->padded_width == pw && s->padded_height == ph) {
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s->name));
  } else {
    delete_texture(s->name);
    tex_set_unpack_defaults();
    tex_begin(s->name, GL_LINEAR, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pw, ph, 0, transfer_format(*this), GL_UNSIGNED_BYTE, nullptr);
  }
  // A twin would still show the slot's earlier image.
  delete_texture(s->twin_name);
  s->padded_width = static_cast<int16_t>(pw);
  s->padded_height = static_cast<int16_t>(ph);
  s->width = static_cast<int16_t>(w);
  s->height = static_cast<int16_t>(h);
  s->u_scale = static_cast<float>(w) / static_cast<float>(pw);
  s->v_scale = static_cast<float>(h) / static_cast<float>(ph);
  select_read_buffer();
  const Region region = window_region(*this, x, y, w, h);
  if (bound_screen()) {
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, region.x, region.y, w, h);
    return true;
  }
  if (read_back(*this, region, w, h, pw, ph)) return true;
  delete_sprite(slot);
  return false;
}

// A handle is never left on a slot that the grab left free.
void OpenGLPrisms::grab_screen_auto(int32_t n) {
  if (!tex_auto_handle_valid(n)) return;
  if (auto_sprites[n] != -1) delete_sprite(auto_sprites[n]);
  const int32_t slot = find_free_sprite();
  auto_sprites[n] = slot;
  if (slot == -1) return;
  const auto [w, h] = target_size();
  const KeptAlphaMode kept_alpha_mode(*this);
  const KeptViewport kept_viewport(*this);
  if (!grab_as_seen(*this, slot, 0, 0, w, h) || texture_slots[slot].width == 0)
    auto_sprites[n] = -1;
}

void OpenGLPrisms::draw_background(int32_t n) {
  if (!tex_auto_handle_valid(n)) return;
  if (scr_virtual_screen().scale > 1.0f) glClear(GL_COLOR_BUFFER_BIT);
  draw_handle(*this, n);
}

void dev_set_screen_shower(ScreenShower shower) { g_screen_shower = shower; }

void spr_grab(int32_t slot, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!g_device) return;
  dev_close_shadow_pass();
  grab_as_seen(*g_device, slot, x, y, w, h);
}

void scr_grab_background() {
  if (!g_device) return;
  dev_close_shadow_pass();
  g_device->grab_screen_auto(BACKGROUND_HANDLE);
}

void scr_load_background(const RtString& name) {
  rt_clear_last_error();
  if (!g_device) return;
  OpenGLPrisms& d = *g_device;
  RtString path;
  str_copy(path, name);
  if (pak_resolve_media_path(path) && d.load_sprite_auto(BACKGROUND_HANDLE, path.buf))
    d.draw_background(BACKGROUND_HANDLE);
  else
    background_failed(d);
  str_release(path);
}

// Each frame adds the old screen at weight a and the picture at 1 - a onto
// black; a starts at 0.9 and then is the part of the time still to go.
void scr_fade_to_picture(const RtString& name, int32_t milliseconds) {
  rt_clear_last_error();
  if (!g_device) return;
  OpenGLPrisms& d = *g_device;
  RtString path;
  str_copy(path, name);
  bool loaded = pak_resolve_media_path(path);
  if (loaded) {
    dev_close_shadow_pass();
    d.grab_screen_auto(FADE_SCREEN_HANDLE);
    loaded = d.load_sprite_auto(FADE_PICTURE_HANDLE, path.buf);
  }
  str_release(path);
  if (!loaded) {
    d.free_auto_sprite(FADE_SCREEN_HANDLE);
    d.free_auto_sprite(FADE_PICTURE_HANDLE);
    background_failed(d);
    return;
  }
  d.free_auto_sprite(BACKGROUND_HANDLE);
  d.set_clear_colour(0);
  const float t = static_cast<float>(milliseconds);
  const double deadline = clock_elapsed_ms() + t;
  float a = FADE_START_WEIGHT;
  do {
    draw_set_alpha_mode(a);
    draw_handle(d, FADE_SCREEN_HANDLE);
    draw_set_alpha_mode(1.0f - a);
    draw_handle(d, FADE_PICTURE_HANDLE);
    show_screen();
    a = t > 0.0f ? static_cast<float>((deadline - clock_elapsed_ms()) / t) : 0.0f;
  } while (a > 0.0f && a < 1.0f);
  draw_set_alpha_mode(0);
  draw_handle(d, FADE_PICTURE_HANDLE);
  d.grab_screen_auto(BACKGROUND_HANDLE);
  d.free_auto_sprite(FADE_PICTURE_HANDLE);
  d.free_auto_sprite(FADE_SCREEN_HANDLE);
  show_screen();
}
