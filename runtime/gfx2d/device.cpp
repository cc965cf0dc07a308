// The graphics device's construction, window and context creation, extension
// entry points and release, and the hooks through which the shell and the 3D
// engine take part in the device's work. Relies on platform/window.h, the
// clock and the log.
// The software-renderer warning of other platforms never applies here: Mesa's
// renderers are neither a generic pixel format nor that platform's GDI driver.
#include "gfx2d/device.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/runtime_state.h"
#include "gfx2d/polygon_batch.h"
#include "gfx2d/render_state.h"
#include "platform/memory.h"
#include "services/clock.h"
#include "services/log.h"

GlEntryPoints g_gl = {};

namespace {

constexpr const char* WINDOW_CLASS = "Torvane";
bool g_class_registered = false;

WinProc g_window_procedure = nullptr;
TypedCharSink g_char_sink = nullptr;
ShadowPassCloser g_shadow_pass_closer = nullptr;

// The class keeps this procedure; the shell's own can be installed before or
// after the first window exists.
intptr_t device_window_proc(WinHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (g_window_procedure) return g_window_procedure(window, message, wparam, lparam);
  return plat_def_window_proc(window, message, wparam, lparam);
}

const GlEntryPoint g_multitexture_points[] = {
    {"glActiveTextureARB", "GL_ARB_multitexture", dev_entry_target(g_gl.ActiveTextureARB)},
    {"glMultiTexCoord2fARB", "GL_ARB_multitexture", dev_entry_target(g_gl.MultiTexCoord2fARB)},
    {"glClientActiveTextureARB", "GL_ARB_multitexture", dev_entry_target(g_gl.ClientActiveTextureARB)},
    {"glGenBuffersARB", "GL_ARB_vertex_buffer_object", dev_entry_target(g_gl.GenBuffersARB)},
    {"glBindBufferARB", "GL_ARB_vertex_buffer_object", dev_entry_target(g_gl.BindBufferARB)},
    {"glBufferDataARB", "GL_ARB_vertex_buffer_object", dev_entry_target(g_gl.BufferDataARB)},
    {"glDeleteBuffersARB", "GL_ARB_vertex_buffer_object", dev_entry_target(g_gl.DeleteBuffersARB)},
    {"glMapBufferARB", "GL_ARB_vertex_buffer_object", dev_entry_target(g_gl.MapBufferARB)},
    {"glUnmapBufferARB", "GL_ARB_vertex_buffer_object", dev_entry_target(g_gl.UnmapBufferARB)},
    {"glGetBufferParameterivARB", "GL_ARB_vertex_buffer_object", dev_entry_target(g_gl.GetBufferParameterivARB)},
};

const GlEntryPoint g_shader_points[] = {
    {"glCreateProgramObjectARB", "GL_ARB_shader_objects", dev_entry_target(g_gl.CreateProgramObjectARB)},
    {"glDeleteObjectARB", "GL_ARB_shader_objects", dev_entry_target(g_gl.DeleteObjectARB)},
    {"glCreateShaderObjectARB", "GL_ARB_shader_objects", dev_entry_target(g_gl.CreateShaderObjectARB)},
    {"glShaderSourceARB", "GL_ARB_shader_objects", dev_entry_target(g_gl.ShaderSourceARB)},
    {"glCompileShaderARB", "GL_ARB_shader_objects", dev_entry_target(g_gl.CompileShaderARB)},
    {"glGetObjectParameterivARB", "GL_ARB_shader_objects", dev_entry_target(g_gl.GetObjectParameterivARB)},
    {"glAttachObjectARB", "GL_ARB_shader_objects", dev_entry_target(g_gl.AttachObjectARB)},
    {"glGetInfoLogARB", "GL_ARB_shader_objects", dev_entry_target(g_gl.GetInfoLogARB)},
    {"glLinkProgramARB", "GL_ARB_shader_objects", dev_entry_target(g_gl.LinkProgramARB)},
    {"glUseProgramObjectARB", "GL_ARB_shader_objects", dev_entry_target(g_gl.UseProgramObjectARB)},
    {"glGetUniformLocationARB", "GL_ARB_shader_objects", dev_entry_target(g_gl.GetUniformLocationARB)},
    {"glUniform1fARB", "GL_ARB_shader_objects", dev_entry_target(g_gl.Uniform1fARB)},
    {"glUniform1iARB", "GL_ARB_shader_objects", dev_entry_target(g_gl.Uniform1iARB)},
    {"glGetAttribLocationARB", "GL_ARB_vertex_shader", dev_entry_target(g_gl.GetAttribLocationARB)},
    {"glVertexAttrib1fARB", "GL_ARB_vertex_program", dev_entry_target(g_gl.VertexAttrib1fARB)},
};

void log_missing_entry(const char* name) {
  char line[96];
  std::snprintf(line, sizeof line, "ext: %-35s   [FAILED]", name);
  log_error_append(line);
}


const char* gl_extension_string() {
  return reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
}

}  // namespace

void dev_load_entry_points(const GlEntryPoint* points, size_t count) {
  for (const GlEntryPoint* p = points; p != points + count; ++p) {
    *p->target = plat_gl_proc_address(p->name, p->extension);
    if (*p->target == nullptr) log_missing_entry(p->name);
  }
}

bool dev_has_extension(const char* name) {
  const char* all = gl_extension_string();
  if (all == nullptr || name == nullptr || *name == 0) return false;
  size_t n = std::strlen(name);
  for (const char* p = std::strstr(all, name); p != nullptr; p = std::strstr(p + 1, name)) {
    bool starts = p == all || p[-1] == ' ';
    bool ends = p[n] == 0 || p[n] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// A backup file is never left from an earlier device, nor after this one.
// The polygon batch's block is made here, so that a batch ended before any
// begin holds no vertices rather than no block.
OpenGLPrisms::OpenGLPrisms() {
  delete_backup_file();
  vec_reserve(g_poly_vertices, 2);
}

OpenGLPrisms::~OpenGLPrisms() {
  delete_backup_file();
  if (window != 0) end_screen();
  for (ScreenSlot& screen : screens) scr_fbo_destroy(screen);
  release();
  if (gl_context != nullptr) {
    plat_gl_delete_context(gl_context);
    gl_context = nullptr;
  }
}

// A window with a multisampled surface when asked for (the driver's first
// multisampled format), else or failing that a plain one; with colour bits 0
// the surface has the desktop's channels.
bool OpenGLPrisms::make_window(int bits, int samples) {
  GlSurfaceRequest request{bits < 24 ? bits : 24, false};
  if (samples != 0) {
    request.multisample = true;
    window = plat_create_window(WINDOW_CLASS, WINDOW_CLASS, width, height, request);
    if (window != 0) return true;
    request.multisample = false;
  }
  window = plat_create_window(WINDOW_CLASS, WINDOW_CLASS, width, height, request);
  return window != 0;
}

bool OpenGLPrisms::create(void* inst, int w, int h, int bits, int frame_rate, int samples) {
  // The software renderer allocates and frees large blocks per draw call;
  // trimmed back to the system each time, they cost page faults by the
  // thousand in every frame with many small draws.
  plat_memory_hold_freed(size_t{64} << 20, size_t{4} << 20);
  if (g_gl.swap_control) plat_gl_set_swap_interval(0);
  frame_interval = frame_rate <= 0 ? 2.0 : static_cast<double>(1000.0f / frame_rate);
  if (!g_class_registered) {
    if (!plat_register_class(WINDOW_CLASS, device_window_proc)) return false;
    g_class_registered = true;
  }
  instance = inst;
  log_error_append("WIN32 init video\n");
  DisplayMode desktop = plat_desktop_mode();
  g_desktop_width = desktop.width;
  g_desktop_height = desktop.height;
  colour_bits = bits == 0 ? desktop.bits_per_pixel : bits;
  width = w == 0 ? desktop.width : w;
  height = h == 0 ? desktop.height : h;
  if (!make_window(bits, samples)) return false;
  WinRect r = plat_window_rect(window);
  width = w == 0 ? r.right - r.left : w;
  height = h == 0 ? r.bottom - r.top : h;
  fullscreen = false;
  if (gl_context == nullptr) gl_context = plat_gl_create_context(window);
  if (!plat_gl_make_current(window, gl_context)) {
    plat_gl_delete_context(gl_context);
    gl_context = plat_gl_create_context(window);
    if (!plat_gl_make_current(window, gl_context)) return false;
  }
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  virtual_width = virtual_height = 0;

  log_error_append("get accurate timer - 1st call\n");
  next_frame_time = clock_elapsed_ms();
  log_error_append("flip - 1st call\n");
  show_frame(nullptr);

  // Vertical sync is switchable where the context can set a swap interval.
  g_gl.swap_control = plat_gl_set_swap_interval(0);
  const char* extensions = gl_extension_string();
  if (extensions != nullptr) {
    if (std::strstr(extensions, "GL_ARB_multitexture"))
      dev_load_entry_points(g_multitexture_points, std::size(g_multitexture_points));
    if (std::strstr(extensions, "GL_ARB_fragment_program"))
      dev_load_entry_points(g_shader_points, std::size(g_shader_points));
  }
  bgra_supported = extensions != nullptr && (std::strstr(extensions, "_texture_format_BGRA8888") ||
                                             std::strstr(extensions, "GL_EXT_bgra"));
  if (bgra_supported) {
    log_error_append("BGRA ext supported\n");
  } else {
    std::string line = std::string("BGRA ext NOT supported\n") + (extensions ? extensions : "") + "\n";
    log_error_append(line.c_str());
  }
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  char line[64];
  std::snprintf(line, sizeof line, "Texture size limit: %d\n", max_size);
  log_error_append(line);
  log_error_append("init fbo\n");
  scr_load_fbo_entry_points();
  plat_show_window(window, SW_HIDE);
  log_error_append("2D VP\n");
  reset_render_state();
  log_error_append("OGPR init [OK]\n");
  return true;
}

int OpenGLPrisms::release() {
  if (window == 0) return 0;
  free_all_sprites();
  set_windowed();
  plat_gl_make_current(0, nullptr);
  plat_destroy_window(window);
  window = 0;
  width = height = 0;
  return 0;
}

void dev_set_window_procedure(WinProc procedure) { g_window_procedure = procedure; }

void dev_set_char_sink(TypedCharSink sink) { g_char_sink = sink; }

void dev_queue_typed_char(int32_t c) {
  if (g_char_sink) g_char_sink(c);
}

void dev_set_shadow_pass_closer(ShadowPassCloser closer) { g_shadow_pass_closer = closer; }

void dev_close_shadow_pass() {
  if (g_shadow_pass_closer) g_shadow_pass_closer();
}
