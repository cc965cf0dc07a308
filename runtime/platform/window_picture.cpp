// A window's picture at a size of its own, scaled into the window with its
// shape kept (window_picture.h): a framebuffer object of the picture's size
// with an RGBA colour buffer and packed depth and stencil, blitted with
// linear filtering into the window's buffer. The entry points come from the
// context's extension string (Mesa hands out a pointer for any name).
// Cannot: multisampling in the picture (a multisampled buffer cannot be read
// back as the grabs read it), so a multisampled window draws unsmoothed
// while it shows a picture of another size.
#include "platform/window_picture.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

#include "platform/window.h"

namespace {

struct Entries {
  PFNGLGENFRAMEBUFFERSEXTPROC gen_framebuffers;
  PFNGLDELETEFRAMEBUFFERSEXTPROC delete_framebuffers;
  PFNGLBINDFRAMEBUFFEREXTPROC bind_framebuffer;
  PFNGLGENRENDERBUFFERSEXTPROC gen_renderbuffers;
  PFNGLDELETERENDERBUFFERSEXTPROC delete_renderbuffers;
  PFNGLBINDRENDERBUFFEREXTPROC bind_renderbuffer;
  PFNGLRENDERBUFFERSTORAGEEXTPROC renderbuffer_storage;
  PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC framebuffer_renderbuffer;
  PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC check_framebuffer_status;
  PFNGLBLITFRAMEBUFFEREXTPROC blit_framebuffer;
};

template <typename F>
void load(F& entry, const char* name, const char* extension) {
  entry = reinterpret_cast<F>(plat_gl_proc_address(name, extension));
}

// The entry points of the current context; false when one is missing.
bool load_entries(Entries& e) {
  constexpr const char* FBO = "GL_EXT_framebuffer_object";
  load(e.gen_framebuffers, "glGenFramebuffersEXT", FBO);
  load(e.delete_framebuffers, "glDeleteFramebuffersEXT", FBO);
  load(e.bind_framebuffer, "glBindFramebufferEXT", FBO);
  load(e.gen_renderbuffers, "glGenRenderbuffersEXT", FBO);
  load(e.delete_renderbuffers, "glDeleteRenderbuffersEXT", FBO);
  load(e.bind_renderbuffer, "glBindRenderbufferEXT", FBO);
  load(e.renderbuffer_storage, "glRenderbufferStorageEXT", FBO);
  load(e.framebuffer_renderbuffer, "glFramebufferRenderbufferEXT", FBO);
  load(e.check_framebuffer_status, "glCheckFramebufferStatusEXT", FBO);
  load(e.blit_framebuffer, "glBlitFramebufferEXT", "GL_EXT_framebuffer_blit");
  return e.gen_framebuffers && e.delete_framebuffers && e.bind_framebuffer && e.gen_renderbuffers &&
         e.delete_renderbuffers && e.bind_renderbuffer && e.renderbuffer_storage &&
         e.framebuffer_renderbuffer && e.check_framebuffer_status && e.blit_framebuffer &&
         plat_gl_has_extension("GL_EXT_packed_depth_stencil");
}

Entries g_entries;

// Rounded down towards minus infinity, so that points left of or above the
// picture stay outside it.
int floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return static_cast<int>(q * b > a ? q - 1 : q);
}

}  // namespace

PictureFit picture_fit(const WindowPicture& picture, int window_width, int window_height) {
  if (picture.width <= 0 || picture.height <= 0) return {0, 0, window_width, window_height};
  // The smaller of the two scales, worked out without rounding: width over
  // picture width against height over picture height.
  int64_t w = window_width, h = window_height;
  if (w * picture.height > h * picture.width) w = h * picture.width / picture.height;
  else h = w * picture.height / picture.width;
  int fit_w = static_cast<int>(std::max<int64_t>(1, w)), fit_h = static_cast<int>(std::max<int64_t>(1, h));
  return {(window_width - fit_w) / 2, (window_height - fit_h) / 2, fit_w, fit_h};
}

bool picture_create(WindowPicture& picture, int width, int height) {
  Entries& e = g_entries;
  if (!load_entries(e)) return false;
  GLuint framebuffer = 0, buffers[2] = {0, 0};
  e.gen_framebuffers(1, &framebuffer);
  e.gen_renderbuffers(2, buffers);
  e.bind_framebuffer(GL_FRAMEBUFFER_EXT, framebuffer);
  e.bind_renderbuffer(GL_RENDERBUFFER_EXT, buffers[0]);
  e.renderbuffer_storage(GL_RENDERBUFFER_EXT, GL_RGBA8, width, height);
  e.framebuffer_renderbuffer(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, buffers[0]);
  e.bind_renderbuffer(GL_RENDERBUFFER_EXT, buffers[1]);
  e.renderbuffer_storage(GL_RENDERBUFFER_EXT, GL_DEPTH24_STENCIL8_EXT, width, height);
  e.framebuffer_renderbuffer(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, buffers[1]);
  e.framebuffer_renderbuffer(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, buffers[1]);
  e.bind_renderbuffer(GL_RENDERBUFFER_EXT, 0);
  picture = {width, height, framebuffer, buffers[0], buffers[1]};
  if (e.check_framebuffer_status(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT) {
    picture_destroy(picture);
    return false;
  }
  glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
  glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
  return true;
}

void picture_destroy(WindowPicture& picture) {
  if (picture.framebuffer == 0) return;
  Entries& e = g_entries;
  e.bind_framebuffer(GL_FRAMEBUFFER_EXT, 0);
  glDrawBuffer(GL_BACK);
  glReadBuffer(GL_BACK);
  GLuint framebuffer = picture.framebuffer, buffers[2] = {picture.colour, picture.depth_stencil};
  e.delete_framebuffers(1, &framebuffer);
  e.delete_renderbuffers(2, buffers);
  picture = {};
}

void picture_show(const WindowPicture& picture, int window_width, int window_height, bool front) {
  if (picture.framebuffer == 0) return;
  Entries& e = g_entries;
  const PictureFit fit = picture_fit(picture, window_width, window_height);
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  GLboolean mask[4];
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  e.bind_framebuffer(GL_READ_FRAMEBUFFER_EXT, picture.framebuffer);
  e.bind_framebuffer(GL_DRAW_FRAMEBUFFER_EXT, 0);
  glDrawBuffer(front ? GL_FRONT : GL_BACK);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // OpenGL counts rows from the bottom; the fit is centred either way.
  const int bottom = window_height - fit.y - fit.height;
  e.blit_framebuffer(0, 0, picture.width, picture.height, fit.x, bottom, fit.x + fit.width, bottom + fit.height,
                     GL_COLOR_BUFFER_BIT, GL_LINEAR);
  if (front) glFlush();
  picture_bind(picture);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  glColorMask(mask[0], mask[1], mask[2], mask[3]);
  if (scissor) glEnable(GL_SCISSOR_TEST);
}

void picture_bind(const WindowPicture& picture) {
  if (picture.framebuffer == 0) return;
  g_entries.bind_framebuffer(GL_FRAMEBUFFER_EXT, picture.framebuffer);
  glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
  glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
}

void window_to_picture(const WindowPicture& picture, int window_width, int window_height, int& x, int& y) {
  if (picture.framebuffer == 0) return;
  const PictureFit fit = picture_fit(picture, window_width, window_height);
  x = floor_div(int64_t{x - fit.x} * picture.width, fit.width);
  y = floor_div(int64_t{y - fit.y} * picture.height, fit.height);
}

void picture_to_window(const WindowPicture& picture, int window_width, int window_height, int& x, int& y) {
  if (picture.framebuffer == 0) return;
  const PictureFit fit = picture_fit(picture, window_width, window_height);
  // The middle of the window pixels the picture's pixel covers.
  x = fit.x + static_cast<int>((int64_t{x} * 2 + 1) * fit.width / (int64_t{picture.width} * 2));
  y = fit.y + static_cast<int>((int64_t{y} * 2 + 1) * fit.height / (int64_t{picture.height} * 2));
}
