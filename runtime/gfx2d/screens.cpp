// Off-screen screens: the framebuffer entry points and operations, creating,
// using and ending screens, and the screen commands. A bound screen draws into
// its sprite's texture with the image's top-left corner at user (0, 0), rows
// counted from the sprite's image height, unturned and unscaled. Without the
// framebuffer entry points no screen can be made. A screen whose framebuffer
// cannot be bound is emulated on the back buffer: its corner of the window is
// saved into the scratch slot and cleared to the screen's picture, drawing
// goes there with the orientation set to 0, and the end copies the corner into
// the sprite and puts the saved pixels back. Pictures match the framebuffer
// path wherever drawn pixels are opaque or fully transparent (transparent
// pixels hold the colour key there, not black); the corner must lie inside the
// window.
// Relies on the texture table, the grab, sprite drawing, the primitives, the
// render-state cache, the viewport and the log. Main thread, GL context current.
#include "gfx2d/screens.h"

#include <cstdio>

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/pixel_buffer.h"
#include "gfx2d/render_state.h"
#include "gfx2d/texture_slots.h"
#include "gfx2d/viewport.h"
#include "services/log.h"

bool g_fbo_supported = false;

namespace {

constexpr const char* FBO_EXTENSION = "GL_EXT_framebuffer_object";

struct FboEntryPoints {
  PFNGLBINDRENDERBUFFEREXTPROC BindRenderbufferEXT;
  PFNGLDELETERENDERBUFFERSEXTPROC DeleteRenderbuffersEXT;
  PFNGLGENRENDERBUFFERSEXTPROC GenRenderbuffersEXT;
  PFNGLRENDERBUFFERSTORAGEEXTPROC RenderbufferStorageEXT;
  PFNGLBINDFRAMEBUFFEREXTPROC BindFramebufferEXT;
  PFNGLDELETEFRAMEBUFFERSEXTPROC DeleteFramebuffersEXT;
  PFNGLGENFRAMEBUFFERSEXTPROC GenFramebuffersEXT;
  PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC CheckFramebufferStatusEXT;
  PFNGLFRAMEBUFFERTEXTURE2DEXTPROC FramebufferTexture2DEXT;
  PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC FramebufferRenderbufferEXT;
  PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVEXTPROC GetFramebufferAttachmentParameterivEXT;
};
FboEntryPoints g_fbo = {};

const GlEntryPoint g_fbo_points[] = {
    {"glBindRenderbufferEXT", FBO_EXTENSION, dev_entry_target(g_fbo.BindRenderbufferEXT)},
    {"glDeleteRenderbuffersEXT", FBO_EXTENSION, dev_entry_target(g_fbo.DeleteRenderbuffersEXT)},
    {"glGenRenderbuffersEXT", FBO_EXTENSION, dev_entry_target(g_fbo.GenRenderbuffersEXT)},
    {"glRenderbufferStorageEXT", FBO_EXTENSION, dev_entry_target(g_fbo.RenderbufferStorageEXT)},
    {"glBindFramebufferEXT", FBO_EXTENSION, dev_entry_target(g_fbo.BindFramebufferEXT)},
    {"glDeleteFramebuffersEXT", FBO_EXTENSION, dev_entry_target(g_fbo.DeleteFramebuffersEXT)},
    {"glGenFramebuffersEXT", FBO_EXTENSION, dev_entry_target(g_fbo.GenFramebuffersEXT)},
    {"glCheckFramebufferStatusEXT", FBO_EXTENSION, dev_entry_target(g_fbo.CheckFramebufferStatusEXT)},
    {"glFramebufferTexture2DEXT", FBO_EXTENSION, dev_entry_target(g_fbo.FramebufferTexture2DEXT)},
    {"glFramebufferRenderbufferEXT", FBO_EXTENSION, dev_entry_target(g_fbo.FramebufferRenderbufferEXT)},
    {"glGetFramebufferAttachmentParameterivEXT", FBO_EXTENSION,
     dev_entry_target(g_fbo.GetFramebufferAttachmentParameterivEXT)},
};

// The device orientation while a screen is emulated on the back buffer.
int32_t g_saved_orientation = 0;

void log_line(const char* format, int32_t a, int32_t b = 0) {
  char line[96];
  std::snprintf(line, sizeof line, format, a, b);
  log_error_append(line);
}

bool screen_number_valid(int32_t n) { return n >= 0 && n < SCREEN_COUNT; }

bool screen_free(const ScreenSlot& s) { return s.width == 0 || s.sprite_slot < 0; }

void allocate_depth(GLenum format, int32_t w, int32_t h) {
  g_fbo.RenderbufferStorageEXT(GL_RENDERBUFFER_EXT, format, w, h);
}

}  // namespace

// Screens call ten of the eleven; without any one of them none can be made.
void scr_load_fbo_entry_points() {
  dev_load_entry_points(g_fbo_points, std::size(g_fbo_points));
  g_fbo_supported = true;
  for (const GlEntryPoint& p : g_fbo_points)
    if (*p.target == nullptr && p.target != dev_entry_target(g_fbo.GetFramebufferAttachmentParameterivEXT))
      g_fbo_supported = false;
  if (!g_fbo_supported) log_error_append("can't use framebuffer object\n");
}

bool scr_fbo_begin(ScreenSlot& screen) {
  if (!g_fbo_supported) return false;
  if (screen.saved_binding != -1) {
    log_error_append("Trying to rebind the same FBO again. Need to end first\n");
    return false;
  }
  GLint binding = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &binding);
  screen.saved_binding = binding;
  g_fbo.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(screen.fbo));
  return true;
}

bool scr_fbo_end(ScreenSlot& screen) {
  if (!g_fbo_supported || screen.saved_binding == -1) return false;
  g_fbo.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(screen.saved_binding));
  screen.saved_binding = -1;
  return true;
}

void scr_fbo_destroy(ScreenSlot& screen) {
  scr_fbo_end(screen);
  if (screen.fbo != 0 && g_fbo_supported) {
    const GLuint fbo = static_cast<GLuint>(screen.fbo);
    g_fbo.DeleteFramebuffersEXT(1, &fbo);
    const GLuint rbo = static_cast<GLuint>(screen.depth_rbo);
    if (rbo != 0) g_fbo.DeleteRenderbuffersEXT(1, &rbo);
  }
  screen = ScreenSlot{};
}

bool scr_fbo_create(ScreenSlot& screen, int32_t w, int32_t h, int32_t texture, bool depth) {
  scr_fbo_destroy(screen);
  if (w < 1 || h < 1) {
    log_line("can't create FBO for neg dims %dx%d\n", w, h);
    return false;
  }
  if (!g_fbo_supported) return false;
  GLuint fbo = 0;
  g_fbo.GenFramebuffersEXT(1, &fbo);
  screen.fbo = static_cast<int32_t>(fbo);
  if (fbo == 0) {
    log_error_append("glGenFramebuffersExt failed\n");
    return false;
  }
  scr_fbo_begin(screen);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
  g_fbo.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                                static_cast<GLuint>(texture), 0);
  if (depth) {
    GLuint rbo = 0;
    g_fbo.GenRenderbuffersEXT(1, &rbo);
    screen.depth_rbo = static_cast<int32_t>(rbo);
    if (rbo == 0) {
      log_error_append("glGenRenderbuffersExt failed\n");
      scr_fbo_destroy(screen);
      return false;
    }
    g_fbo.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, rbo);
    while (glGetError() != GL_NO_ERROR) {
    }
    allocate_depth(GL_DEPTH_COMPONENT32, w, h);
    if (glGetError() == GL_INVALID_OPERATION) {
      log_error_append("depth 32 failed, try 24\n");
      allocate_depth(GL_DEPTH_COMPONENT24, w, h);
    }
    if (glGetError() == GL_INVALID_OPERATION) {
      log_error_append("depth 32 failed, try 16\n");
      allocate_depth(GL_DEPTH_COMPONENT16, w, h);
    }
    g_fbo.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, rbo);
  }
  const GLenum status = g_fbo.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
  if (status == 0) log_line("glCheckFramebufferStatusExt()=0: glError=%x\n", static_cast<int32_t>(glGetError()));
  scr_fbo_end(screen);
  if (status == GL_FRAMEBUFFER_COMPLETE_EXT) {
    screen.width = w;
    screen.height = h;
    return true;
  }
  log_line("glBindRenderbufferExt failed %x\n", static_cast<int32_t>(status));
  scr_fbo_destroy(screen);
  if (depth) {
    log_error_append("Trying without a depth buffer as a fallback...\n");
    return scr_fbo_create(screen, w, h, texture, false);
  }
  log_error_append("CAN'T CREATE FRAMEBUFFER (CREATESCREEN)\n");
  return false;
}

bool scr_attach(ScreenSlot& screen, const TextureSlot& texture, int32_t slot) {
  if (!scr_fbo_create(screen, texture.padded_width, texture.padded_height, texture.name, true)) return false;
  screen.sprite_slot = slot;
  return true;
}

const ScreenSlot* OpenGLPrisms::bound_screen() const {
  if (current_screen < 0) return nullptr;
  const ScreenSlot& s = screens[current_screen];
  return s.saved_binding != -1 ? &s : nullptr;
}

int32_t OpenGLPrisms::target_orientation() const { return current_screen >= 0 ? 0 : orientation; }

int32_t OpenGLPrisms::target_rows() const {
  const ScreenSlot* s = bound_screen();
  return s ? sprite_size(s->sprite_slot).second : height;
}

// A framebuffer is bound for a screen, and also for a full-screen picture of
// another size than the display's (platform/window.h): neither has a back buffer.
void OpenGLPrisms::select_read_buffer() const {
  GLint binding = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &binding);
  glReadBuffer(binding != 0 ? GL_COLOR_ATTACHMENT0_EXT : GL_BACK);
}

std::pair<int32_t, int32_t> OpenGLPrisms::target_size() const {
  if (current_screen >= 0) return sprite_size(screens[current_screen].sprite_slot);
  const bool turned = orientation == 1 || orientation == 3;
  return turned ? std::make_pair(virtual_height, virtual_width) : std::make_pair(virtual_width, virtual_height);
}

int32_t OpenGLPrisms::screen_of_slot(int32_t slot) const {
  for (int32_t n = 0; n < SCREEN_COUNT; ++n)
    if (screens[n].sprite_slot == slot && !screen_free(screens[n])) return n;
  return -1;
}

// Nothing changes while no screen is in use: a create leaves the back
// buffer's viewport (a virtual screen's scale among it) as it was.
void OpenGLPrisms::end_screen() {
  if (current_screen < 0) return;
  ScreenSlot& screen = screens[current_screen];
  if (!scr_fbo_end(screen) && tex_slot_valid(screen.sprite_slot)) {
    // The whole corner in 2D, whatever viewport or scene the program left.
    set_viewport(0, 0, 0, 0, 1.0f);
    current_screen = -1;
    TextureSlot& t = texture_slots[screen.sprite_slot];
    const int16_t frame_width = t.frame_width, frame_height = t.frame_height;
    grab_screen(screen.sprite_slot, 0, 0, t.width, t.height);
    t.frame_width = frame_width;
    t.frame_height = frame_height;
    fill_rect(0, 0, t.padded_width, t.padded_height, 0);
    draw_sprite(SCRATCH_SPRITE_SLOT, 0, 0);
    orientation = g_saved_orientation;
  }
  current_screen = -1;
  set_viewport(0, 0, 0, 0, 1.0f);
}

bool OpenGLPrisms::create_screen(int32_t n, int32_t slot, int32_t w, int32_t h) {
  if (!screen_number_valid(n)) return false;
  end_screen();
  ScreenSlot& screen = screens[n];
  scr_fbo_destroy(screen);
  if (slot >= 0) delete_sprite(slot);
  const int32_t limit = tex_size_limit();
  if (w < 1 || h < 1 || w > limit || h > limit || !tex_slot_valid(slot)) return false;
  const int32_t pw = tex_padded_size(w), ph = tex_padded_size(h);
  TextureSlot& t = texture_slots[slot];
  PixelBuffer blank;
  const bool uploaded =
      img_buffer_size(blank, pw, ph) && tex_upload_region(blank, 0, 0, 0, 0, t.name, nullptr, false, false);
  img_buffer_reset(blank);
  if (!uploaded) return false;
  t.padded_width = static_cast<int16_t>(pw);
  t.padded_height = static_cast<int16_t>(ph);
  t.width = static_cast<int16_t>(w);
  t.height = static_cast<int16_t>(h);
  t.u_scale = static_cast<float>(w) / static_cast<float>(pw);
  t.v_scale = static_cast<float>(h) / static_cast<float>(ph);
  return scr_attach(screen, t, slot);
}

void OpenGLPrisms::use_screen(int32_t n) {
  end_screen();
  if (!screen_number_valid(n) || screen_free(screens[n])) return;
  ScreenSlot& screen = screens[n];
  const int32_t slot = screen.sprite_slot;
  free_alpha_mask(slot);
  const auto [w, h] = sprite_size(slot);
  current_screen = n;
  if (scr_fbo_begin(screen)) {
    set_viewport(0, 0, w, h, 1.0f);
    return;
  }
  g_saved_orientation = orientation;
  current_screen = -1;
  orientation = 0;
  set_viewport(0, 0, w, h, 1.0f);
  const int32_t key = transparent_colour;
  transparent_colour = -1;
  grab_screen(SCRATCH_SPRITE_SLOT, 0, 0, w, h);
  transparent_colour = key;
  {
    // Cleared to transparent (in the key colour, which the read-back path of
    // the end's grab keys out): blended, alpha 0 would leave the window's
    // pixels in the screen.
    const UnblendedDrawing unblended;
    fill_rect(0, 0, w, h, transparent_colour);
  }
  draw_sprite(slot, 0, 0);
  current_screen = n;
}

int32_t OpenGLPrisms::find_free_screen() const {
  for (int32_t n = SCREEN_COUNT - 1; n >= 0; --n)
    if (screen_free(screens[n])) return n;
  return -1;
}

int32_t scr_create(int32_t n, int32_t slot, int32_t w, int32_t h) {
  if (!g_device) return 0;
  dev_close_shadow_pass();
  return g_device->create_screen(n, slot, w, h) ? 1 : 0;
}

// The target is what use_screen made of n: a screen that does not exist
// leaves the back buffer, with its virtual screen.
void scr_use(int32_t n) {
  if (!g_device) return;
  dev_close_shadow_pass();
  if (n < 0) g_device->end_screen();
  else g_device->use_screen(n);
  g_target_screen = g_device->current_screen;
  scr_apply_default_viewport();
}

int32_t scr_find_free() {
  if (!g_device) return -1;
  dev_close_shadow_pass();
  return g_device->find_free_screen();
}
