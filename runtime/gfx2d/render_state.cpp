// The render-state and colour caches, the device's default 2D state and the
// 2D state commands (clear colour, alpha mode, smoothing, alpha test).
// Relies on the device in g_device and a current OpenGL context.
#include "gfx2d/render_state.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/runtime_state.h"
#include "gfx2d/device.h"

// Switches and colours pass through two caches that remember the last value sent, so a call
// reaches OpenGL only when its value differs. The caches know nothing of a direct glEnable,
// glDisable or glColor4f; after one, the matching invalidate call must run, or a later switch may
// be skipped. The device members keep settings that later drawing reads, and the draw commands at
// the end forward to them, doing nothing without a device. Here the 0x7F byte fill makes each
// entry RS_UNDETERMINED.
RenderStateCache g_render_state = [] {
  RenderStateCache c;
  std::memset(c.entries, 0x7F, sizeof c.entries);
  return c;
}();

// No colour component in use is negative, so the first dev_set_colour differs from this and is
// sent.
ColourCache g_colour_cache = {-1.0f, -1.0f, -1.0f, -1.0f};

uint32_t dev_state_capability(int entry) {
  switch (entry) {
    case RS_BLEND: return GL_BLEND;
    case RS_ALPHA_TEST: return GL_ALPHA_TEST;
    case RS_COLOR_MATERIAL: return GL_COLOR_MATERIAL;
    case RS_CULL_FACE: return GL_CULL_FACE;
    case RS_LIGHTING: return GL_LIGHTING;
    case RS_STENCIL_TEST: return GL_STENCIL_TEST;
    case RS_DEPTH_TEST: return GL_DEPTH_TEST;
    case RS_FOG: return GL_FOG;
    case RS_DITHER: return GL_DITHER;
    case RS_LINE_SMOOTH: return GL_LINE_SMOOTH;
    case RS_POINT_SMOOTH: return GL_POINT_SMOOTH;
    case RS_NORMALIZE: return GL_NORMALIZE;
    case RS_POLYGON_SMOOTH: return GL_POLYGON_SMOOTH;
    case RS_POLYGON_OFFSET_POINT: return GL_POLYGON_OFFSET_POINT;
    case RS_AUTO_NORMAL: return GL_AUTO_NORMAL;
    case RS_TEXTURE_GEN_S: return GL_TEXTURE_GEN_S;
    case RS_TEXTURE_GEN_T: return GL_TEXTURE_GEN_T;
    default: return 0;
  }
}

// The entry indexes the cache unchecked and must lie in 0 to 21. An undetermined entry equals
// neither 1 nor 0, so both switches let it through.
void dev_state_enable(int entry) {
  if (g_render_state.entries[entry] == 1) return;
  glEnable(dev_state_capability(entry));
  g_render_state.entries[entry] = 1;
}

void dev_state_disable(int entry) {
  if (g_render_state.entries[entry] == 0) return;
  glDisable(dev_state_capability(entry));
  g_render_state.entries[entry] = 0;
}

// Both states are saved in the initialisers, before the disables below overwrite their entries.
UnblendedDrawing::UnblendedDrawing()
    : blend_(g_render_state.entries[RS_BLEND]), alpha_test_(g_render_state.entries[RS_ALPHA_TEST]) {
  dev_state_disable(RS_BLEND);
  dev_state_disable(RS_ALPHA_TEST);
}

UnblendedDrawing::~UnblendedDrawing() {
  // Only a recorded 1 is switched back on; an undetermined capability stays off.
  if (blend_ == 1) dev_state_enable(RS_BLEND);
  if (alpha_test_ == 1) dev_state_enable(RS_ALPHA_TEST);
}

void dev_state_invalidate() { std::memset(g_render_state.entries, 0x7F, sizeof g_render_state.entries); }

void dev_set_colour(float r, float g, float b, float a) {
  ColourCache& c = g_colour_cache;
  if (c.r == r && c.g == g && c.b == b && c.a == a) return;
  c = {r, g, b, a};
  glColor4f(r, g, b, a);
}

void dev_colour_invalidate() { g_colour_cache = {-1.0f, -1.0f, -1.0f, -1.0f}; }

void OpenGLPrisms::reset_render_state() {
  set_viewport(0, 0, 0, 0, 1.0f);
  // Must come before the switches below: with every entry undetermined, each of them reaches
  // OpenGL whatever the cache held.
  dev_state_invalidate();
  dev_state_disable(RS_DEPTH_TEST);
  dev_state_disable(RS_CULL_FACE);
  glFrontFace(GL_CCW);
  dev_set_colour(1, 1, 1, 1);
  for (int e : {RS_FOG, RS_LINE_SMOOTH, RS_POINT_SMOOTH, RS_STENCIL_TEST, RS_NORMALIZE, RS_LIGHTING})
    dev_state_disable(e);
  glShadeModel(GL_FLAT);
  for (int e : {RS_COLOR_MATERIAL, RS_DITHER, RS_POLYGON_SMOOTH, RS_POLYGON_OFFSET_POINT, RS_AUTO_NORMAL})
    dev_state_disable(e);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
  glHint(GL_POLYGON_SMOOTH_HINT, GL_FASTEST);
  smoothing = true;
  bind_sprite(-1, -1, 0);
  dev_state_disable(RS_ALPHA_TEST);
  alpha_test_threshold = 1.0f;
  dev_state_enable(RS_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  global_alpha = 1.0f;
  dev_set_colour(1, 1, 1, 1);
}

void OpenGLPrisms::set_clear_colour(int32_t colour) {
  // -1 ends the automatic clearing and leaves OpenGL's clear colour as it was.
  if (colour == -1) {
    auto_clear = false;
    return;
  }
  auto_clear = true;
  // Red is the low byte: 0x0080FF gives red 1, green about 0.5 and blue 0.
  glClearColor((colour & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f,
               ((colour >> 16) & 0xFF) / 255.0f, colour == transparent_colour ? 0.0f : 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

void OpenGLPrisms::set_smoothing(bool flag) { smoothing = flag; }

// OpenGL keeps the filter with the bound texture, so a change of smoothing shows only once this
// runs with that texture bound.
void OpenGLPrisms::apply_texture_filter() {
  GLint filter = smoothing ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
}

void OpenGLPrisms::set_alpha_test(float threshold) {
  if (threshold >= 1.0f) {
    dev_state_disable(RS_ALPHA_TEST);
    alpha_test_threshold = 1.0f;
    return;
  }
  dev_state_enable(RS_ALPHA_TEST);
  // Strictly greater: at 0.5 an alpha of 0.5 is dropped. At 1 nothing could pass, so thresholds
  // from 1 up mean off.
  glAlphaFunc(GL_GREATER, threshold);
  alpha_test_threshold = threshold;
}

// Drops the background picture too.
void draw_set_clear_colour(int32_t colour) {
  if (!g_device) return;
  g_device->free_auto_sprite(0);
  g_device->set_clear_colour(colour);
}

void draw_set_alpha_mode(double value) {
  if (!g_device) return;
  float a = static_cast<float>(value);
  float alpha;
  // Zero draws opaque, 0.5 adds at alpha 0.5, -0.5 blends normally at alpha 0.5, and -3 blends at
  // alpha 1.
  if (a == 0.0f) {
    dev_state_disable(RS_BLEND);
    alpha = 1.0f;
  } else {
    dev_state_enable(RS_BLEND);
    // Not-a-number takes the normal blending, as negative values do.
    glBlendFunc(GL_SRC_ALPHA, a > 0.0f ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    // Not-a-number fails the comparison and gets alpha 1.
    alpha = std::fabs(a) < 1.0f ? std::fabs(a) : 1.0f;
  }
  g_device->global_alpha = alpha;
  dev_set_colour(1, 1, 1, alpha);
}

void draw_set_smoothing(int32_t flag) {
  if (g_device) g_device->set_smoothing(flag != 0);
}

void draw_set_alpha_test(double threshold) {
  if (g_device) g_device->set_alpha_test(static_cast<float>(threshold));
}

void draw_noop() {}
