// A window's picture at a size of its own, scaled into the window with its
// shape kept (window_picture.h): a framebuffer object of the picture's size
// with an RGBA colour texture and packed depth and stencil, drawn into the
// window's buffer as one quad of that texture, nearest texel to each pixel.
// On software OpenGL that costs well under half of a scaled framebuffer blit
// or a linearly filtered quad, which could halve the frame rate. The entry
// points come from the context's extension string (Mesa hands out a pointer
// for any name).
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
  PFNGLFRAMEBUFFERTEXTURE2DEXTPROC framebuffer_texture_2d;
  // Absent without their extensions: then no shader or other unit can be in use.
  PFNGLGETHANDLEARBPROC get_handle;
  PFNGLUSEPROGRAMOBJECTARBPROC use_program;
  PFNGLACTIVETEXTUREARBPROC active_texture;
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
  load(e.framebuffer_texture_2d, "glFramebufferTexture2DEXT", FBO);
  load(e.get_handle, "glGetHandleARB", "GL_ARB_shader_objects");
  load(e.use_program, "glUseProgramObjectARB", "GL_ARB_shader_objects");
  load(e.active_texture, "glActiveTextureARB", "GL_ARB_multitexture");
  return e.gen_framebuffers && e.delete_framebuffers && e.bind_framebuffer && e.gen_renderbuffers &&
         e.delete_renderbuffers && e.bind_renderbuffer && e.renderbuffer_storage &&
         e.framebuffer_renderbuffer && e.check_framebuffer_status && e.framebuffer_texture_2d &&
         plat_gl_has_extension("GL_EXT_packed_depth_stencil") &&
         plat_gl_has_extension("GL_ARB_texture_non_power_of_two");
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
  GLint bound_texture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound_texture);
  GLuint framebuffer = 0, colour = 0, depth_stencil = 0;
  glGenTextures(1, &colour);
  glBindTexture(GL_TEXTURE_2D, colour);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound_texture));
  e.gen_framebuffers(1, &framebuffer);
  e.gen_renderbuffers(1, &depth_stencil);
  e.bind_framebuffer(GL_FRAMEBUFFER_EXT, framebuffer);
  e.framebuffer_texture_2d(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, colour, 0);
  e.bind_renderbuffer(GL_RENDERBUFFER_EXT, depth_stencil);
  e.renderbuffer_storage(GL_RENDERBUFFER_EXT, GL_DEPTH24_STENCIL8_EXT, width, height);
  e.framebuffer_renderbuffer(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depth_stencil);
  e.framebuffer_renderbuffer(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depth_stencil);
  e.bind_renderbuffer(GL_RENDERBUFFER_EXT, 0);
  picture = {width, height, framebuffer, colour, depth_stencil};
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
  GLuint framebuffer = picture.framebuffer, colour = picture.colour, depth_stencil = picture.depth_stencil;
  e.delete_framebuffers(1, &framebuffer);
  glDeleteTextures(1, &colour);
  e.delete_renderbuffers(1, &depth_stencil);
  picture = {};
}

void picture_show(const WindowPicture& picture, int window_width, int window_height, bool front) {
  if (picture.framebuffer == 0) return;
  Entries& e = g_entries;
  const PictureFit fit = picture_fit(picture, window_width, window_height);
  e.bind_framebuffer(GL_FRAMEBUFFER_EXT, 0);
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glDrawBuffer(front ? GL_FRONT : GL_BACK);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Only the bars are cleared: a clear of the whole window costs software
  // OpenGL as much again as the quad drawn over most of it. OpenGL counts
  // rows from the bottom; the fit is centred either way.
  const int bottom = window_height - fit.y - fit.height;
  glEnable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  const int bars[4][4] = {{0, 0, fit.x, window_height},
                          {fit.x + fit.width, 0, window_width - fit.x - fit.width, window_height},
                          {fit.x, 0, fit.width, bottom},
                          {fit.x, bottom + fit.height, fit.width, window_height - bottom - fit.height}};
  for (const auto& bar : bars) {
    if (bar[2] <= 0 || bar[3] <= 0) continue;
    glScissor(bar[0], bar[1], bar[2], bar[3]);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
  // What the program left that would change the quad's pixels is set aside
  // until the attributes are popped; the shader in use is not an attribute.
  const GLhandleARB program = e.get_handle ? e.get_handle(GL_PROGRAM_OBJECT_ARB) : 0;
  if (program) e.use_program(0);
  if (e.active_texture) {
    GLint units = 1;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
    for (GLint unit = units - 1; unit >= 0; --unit) {
      e.active_texture(static_cast<GLenum>(GL_TEXTURE0_ARB + unit));
      glDisable(GL_TEXTURE_2D);
    }
  }
  for (GLenum capability : {GL_BLEND, GL_ALPHA_TEST, GL_CULL_FACE, GL_LIGHTING, GL_STENCIL_TEST, GL_DEPTH_TEST,
                            GL_FOG, GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T})
    glDisable(capability);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, picture.colour);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  for (GLenum matrix : {GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW}) {
    glMatrixMode(matrix);
    glPushMatrix();
    glLoadIdentity();
  }
  glViewport(fit.x, bottom, fit.width, fit.height);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(-1, -1);
  glTexCoord2f(1, 0);
  glVertex2f(1, -1);
  glTexCoord2f(1, 1);
  glVertex2f(1, 1);
  glTexCoord2f(0, 1);
  glVertex2f(-1, 1);
  glEnd();
  for (GLenum matrix : {GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW}) {
    glMatrixMode(matrix);
    glPopMatrix();
  }
  glPopAttrib();
  if (program) e.use_program(program);
  if (front) glFlush();
  picture_bind(picture);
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
