// The render-state cache: the last on/off state the runtime gave each of 17
// OpenGL capabilities, so that a switch reaches OpenGL only on a change, and
// the one colour cache of glColor4f shared by the device, the alpha-mode
// command, the frame reset and the 3D engine (separate records fall out of step
// with OpenGL's colour). Relies on a current OpenGL context. Main thread only.
#pragma once

#include <cstdint>

// Cache entries; 2..5 and 16 name no capability.
enum RenderStateEntry : int {
  RS_BLEND = 0,
  RS_ALPHA_TEST = 1,
  RS_COLOR_MATERIAL = 6,
  RS_CULL_FACE = 7,
  RS_LIGHTING = 8,
  RS_STENCIL_TEST = 9,
  RS_DEPTH_TEST = 10,
  RS_FOG = 11,
  RS_DITHER = 12,
  RS_LINE_SMOOTH = 13,
  RS_POINT_SMOOTH = 14,
  RS_NORMALIZE = 15,
  RS_POLYGON_SMOOTH = 17,
  RS_POLYGON_OFFSET_POINT = 18,
  RS_AUTO_NORMAL = 19,
  RS_TEXTURE_GEN_S = 20,
  RS_TEXTURE_GEN_T = 21,
  RS_ENTRY_COUNT = 22,
};

// Neither on nor off: the next switch of the capability always reaches OpenGL.
constexpr int32_t RS_UNDETERMINED = 0x7F7F7F7F;

struct RenderStateCache {
  int32_t entries[RS_ENTRY_COUNT];
};

struct ColourCache {
  float r, g, b, a;
};

extern RenderStateCache g_render_state;
// -1 in every component at load.
extern ColourCache g_colour_cache;

void dev_state_enable(int entry);
void dev_state_disable(int entry);
void dev_state_invalidate();
// glColor4f only when the colour differs from the cached one.
void dev_set_colour(float r, float g, float b, float a);
// Forgets the cached colour, so that the next dev_set_colour reaches OpenGL:
// drawing with a colour array leaves OpenGL's current colour undefined.
void dev_colour_invalidate();
// The OpenGL capability of an entry, 0 for the entries that name none.
uint32_t dev_state_capability(int entry);

// Blending and the alpha test off while it lives, so that what is drawn lands
// in the frame buffer as given, alpha included; each goes back on afterwards
// when it was on.
class UnblendedDrawing {
 public:
  UnblendedDrawing();
  ~UnblendedDrawing();
  UnblendedDrawing(const UnblendedDrawing&) = delete;
  UnblendedDrawing& operator=(const UnblendedDrawing&) = delete;

 private:
  int32_t blend_, alpha_test_;
};

// The language's 2D state commands.
void draw_set_clear_colour(int32_t colour);
void draw_set_alpha_mode(double a);
void draw_set_smoothing(int32_t flag);
void draw_set_alpha_test(double threshold);
void draw_noop();
