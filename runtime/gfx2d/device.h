// OpenGLPrisms: the one graphics device. It owns the main window and its
// OpenGL context, the frame pacing, the display mode and the 2D viewport and
// projection, and the per-device 2D state the render-state reset restores.
// Relies on platform/window.h for the window, messages and context, on the
// clock and the log of the services. Main thread only.
// Each module of the 2D layer declares its members in a block of its own.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/grow_vector.h"
#include "gfx2d/fonts.h"
#include "gfx2d/pixel_collision.h"
#include "gfx2d/screens.h"
#include "gfx2d/sprite_drawing.h"
#include "gfx2d/texture_slots.h"
#include "platform/window.h"

class Prisms3D;
struct PixelBuffer;

// A program function without arguments (the message hook).
using MessageHook = void (*)();

class OpenGLPrisms {
 public:
  OpenGLPrisms();
  virtual ~OpenGLPrisms();

  // Window, pixel format, context, first frame, extension entry points.
  bool create(void* instance, int width, int height, int colour_bits, int frame_rate, int samples);
  int release();

  // Render state (2D defaults) and its commands.
  void reset_render_state();
  void set_clear_colour(int32_t colour);
  void set_smoothing(bool flag);
  void apply_texture_filter();
  void set_alpha_test(float threshold);

  // Frame presentation and pacing.
  int show_frame(MessageHook hook);
  int pump_messages(MessageHook hook, bool wait);
  void clear_screen();
  void set_frame_rate(int fps, bool vertical_sync);
  // Puts the frame drawn so far on the window, without swapping, so that the
  // next swap still shows it. Nothing without a framebuffer blit.
  void repaint_window();

  // Display modes.
  int set_windowed();
  int set_fullscreen();
  int set_mode(int width, int height, int colour_bits, int fullscreen_flag);
  void set_size(int width, int height);
  int leave_fullscreen();

  // Viewport, projection and orientation.
  void set_viewport(int x, int y, int w, int h, float scale);
  const int32_t* viewport_rect();
  void user_to_window(int x, int y, int& out_x, int& out_y) const;
  void window_to_user(int x, int y, int& out_x, int& out_y) const;
  void orient_vector(int dx, int dy, int& out_dx, int& out_dy) const;
  void orient_point_vector(int x, int y, int dx, int dy, int& ox, int& oy, int& odx, int& ody) const;
  void orient_point_counter_vector(int x, int y, int dx, int dy, int& ox, int& oy, int& odx,
                                   int& ody) const;
  // The orientation's quarter turn loaded into the current matrix.
  void load_orientation_matrix() const;
  // glViewport of the user rectangle turned into window pixels, its extents
  // made positive and everything held in the int range; sw and sh are the
  // window width and height it covers.
  void apply_window_viewport(int x, int y, int w, int h, int& sw, int& sh) const;

  int32_t bound_slot = -1;
  int32_t bound_slot_unit1 = -1;
  bool bound_twin = false;
  float global_alpha = 0.0f;
  float alpha_test_threshold = 1.0f;
  bool auto_clear = true;
  bool depth_clear_pending = true;
  bool bgra_supported = false;
  int32_t current_screen = -1;
  int32_t auto_sprites[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  bool smoothing = true;
  WinHandle window = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t virtual_width = 0;
  int32_t virtual_height = 0;
  int32_t colour_bits = 0;
  bool fullscreen = false;
  int32_t viewport_x = 0;
  int32_t viewport_y = 0;
  int32_t viewport_w = 0;
  int32_t viewport_h = 0;
  int32_t orientation = 0;
  int32_t transparent_colour = 0x8000FF;
  int32_t font_colour_key = 0;
  Prisms3D* engine = nullptr;
  double next_frame_time = 0.0;
  double frame_interval = 0.0;
  void* instance = nullptr;
  GlContext gl_context = nullptr;

  // ---- Texture slot table and texture upload (texture_slots.cpp) ----
  // The slot's record; null for a number outside 0..65535.
  TextureSlot* slot_record(int32_t slot) const;
  bool set_sprite_from_image(int32_t slot, const PixelBuffer& image, int32_t colour_key, bool normal_map);
  void delete_sprite(int32_t slot);
  // The highest free sprite slot up to highest, -1 when none.
  int32_t find_free_sprite(int32_t highest = SCRATCH_SPRITE_SLOT) const;
  int32_t find_free_font() const;
  int32_t free_auto_sprite(int32_t n);
  void free_all_sprites();
  // Image width and height; (0, 0) for a slot outside the table.
  std::pair<int32_t, int32_t> sprite_size(int32_t slot) const;

  std::unique_ptr<TextureSlot[]> texture_slots{new TextureSlot[TEXTURE_TABLE_SIZE]()};

  // ---- Sprite and animation drawing (sprite_drawing.cpp) ----
  // Slot a on unit 0, or with b as well and multitexturing, b on unit 0 and a
  // on unit 1; negative a switches texturing off. With names, slot k's texture
  // is names[k]; else the slot's texture, or its twin with the twin flag. The
  // bound textures repeat, unless the caller names the wrap it draws with.
  void bind_sprite(int32_t a, int32_t b, int32_t twin, const GLuint* names = nullptr, GLint wrap = GL_REPEAT);
  // Four vertices x, y, u, v as one triangle fan, clamped to the edge.
  void draw_textured_quad(const float* vertices);
  // All of quad_vertices; nothing when it is empty.
  void draw_vertex_array(GLenum mode);
  void draw_sprite(int32_t slot, int32_t x, int32_t y);
  void draw_sprite_stretched(int32_t slot, int32_t x, int32_t y, int32_t w, int32_t h);
  void draw_sprite_rotozoom(int32_t slot, int32_t x, int32_t y, float angle, float zoom);
  void set_anim_frame_size(int32_t slot, int32_t frame_width, int32_t frame_height);
  void draw_anim(int32_t slot, int32_t frame, int32_t x, int32_t y);
  void draw_anim_rotozoom(int32_t slot, int32_t frame, int32_t x, int32_t y, float angle, float zoom);
  void draw_anim_stretched(int32_t slot, int32_t frame, int32_t x, int32_t y, int32_t w, int32_t h);
  // A camera-facing quad in the 3D scene, its bottom edge centred on (x, y, z).
  void draw_sprite_billboard(int32_t slot, float x, float y, float z, float scale);

  GrowVector<QuadVertex> quad_vertices;
  // Texturing on unit 1 is known to be off: bind_sprite switched it off and
  // leaves it so without selecting the unit again (each selection makes the
  // renderer revalidate every texture unit). Code that enables texturing on
  // unit 1 other than through bind_sprite clears it; binding slot -1 always
  // switches both units off anew.
  bool texture_unit1_off = false;

  // ---- Sprite loading and pixel arrays (sprite_loading.cpp) ----
  bool load_sprite(int32_t slot, const char* name, int32_t colour_key, bool normal_map);
  bool load_sprite_auto(int32_t n, const char* name);
  bool read_sprite_pixels(int32_t slot, PixelBuffer& out);

  // ---- 2D primitives and pixel access (primitives.cpp) ----
  void fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour);
  void set_pixel(int32_t x, int32_t y, int32_t colour);
  void draw_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t colour);
  int32_t read_pixel(int32_t x, int32_t y);
  void set_transparent_colour(int32_t colour);
  int32_t probe_transparent_colour();

  // ---- Polygon batch (polygon_batch.cpp) ----
  void batch_begin(int32_t slot, int32_t mode);
  void batch_add_vertex(float x, float y, float tx, float ty, int32_t colour);
  void batch_new_strip();
  void batch_draw();

  // ---- Bitmap fonts and text (fonts.cpp) ----
  // Font n from a BMP or PNG file; false (the font's slot freed) when neither
  // loader reads it.
  bool load_font(int32_t n, const char* name);
  void build_default_font(int32_t n);
  // One line at (x, y, z), raised to whole units; scaled by the font's scale
  // with the scaled flag.
  void draw_text(int32_t n, const char* text, float x, float y, float z, int32_t proportional, int32_t scaled);
  // Size 0: flat on the screen at the projected point; else a strip facing the
  // camera, glyphs cell width times size high.
  void draw_text_3d(int32_t n, const char* text, float x, float y, float z, float size, int32_t proportional);
  int32_t text_width(int32_t n, const char* text, int32_t proportional) const;
  // Cell width and height in pixels.
  std::pair<int32_t, int32_t> font_cell_size(int32_t n) const;

  FontGlyph glyphs[FONT_COUNT][FONT_GLYPHS] = {};
  float font_scale[FONT_COUNT] = {};

  // ---- Pixel-exact collision (pixel_collision.cpp) ----
  // Reads the slot's alpha mask from its texture unless one is cached.
  void fetch_alpha_mask(int32_t slot);
  // Whatever changes a slot's pixels calls this first.
  void free_alpha_mask(int32_t slot);
  // Whether some screen point in [x0, x1) x [y0, y1) is opaque in both
  // images, placed with their top-left corners at (ax, ay) and (bx, by).
  bool pixel_overlap(int32_t slot_a, int64_t ax, int64_t ay, int32_t slot_b, int64_t bx, int64_t by, int64_t x0,
                     int64_t y0, int64_t x1, int64_t y1);
  bool sprite_collision(int32_t slot_a, int32_t slot_b, int32_t ax, int32_t ay, int32_t bx, int32_t by);
  bool anim_collision(int32_t slot_a, int32_t frame_a, int32_t ax, int32_t ay, int32_t slot_b, int32_t frame_b,
                      int32_t bx, int32_t by);

  // Entry n caches the mask of slot n; null until a test needs it.
  std::unique_ptr<std::unique_ptr<AlphaMask>[]> alpha_masks{new std::unique_ptr<AlphaMask>[TEXTURE_TABLE_SIZE]()};

  // ---- Texture backup file (texture_backup.cpp) ----
  // The backup file's path: the private temporary folder and "tvntxs" + a
  // number chosen once per process + ".bin"; "" without a usable folder.
  std::string backup_file_name() const;
  // Mode 0 writes every occupied slot's pixels to the file, any other mode
  // puts them back into their slots and deletes the file. False when the file
  // cannot be opened or created, when a write fails, and when a restore stops
  // at a damaged record.
  bool backup_textures(int32_t mode);
  // Removes whatever file, link or empty folder has the backup file's name.
  void delete_backup_file() const;

  // ---- Screen grab, background picture and cross-fade (screen_grab.cpp) ----
  // The w x h rectangle at (x, y) of the frame buffer (pixels as the user sees
  // them, origin top-left, no virtual-screen scale) into the slot, upright in
  // the slot layout: a bound screen's texels with their alpha, the window's
  // opaque except those in the colour key. An empty rectangle deletes the
  // slot. False for a slot outside the table and for a rectangle beyond the
  // texture size limit or without memory to read it into (the slot deleted).
  bool grab_screen(int32_t slot, int32_t x, int32_t y, int32_t w, int32_t h);
  // The user's whole target area, as spr_grab takes it, into the highest free
  // sprite slot, kept in auto handle n (-1, nothing grabbed, when no slot is
  // free). Blending, global alpha, alpha test and viewport stay as they were.
  void grab_screen_auto(int32_t n);
  // The sprite of auto handle n at (0, 0) at its image size.
  void draw_background(int32_t n);

  // ---- Image files of sprites and the screen (sprite_saving.cpp) ----
  // PNG for ".png", JPEG for ".jpg" (leaving R and B exchanged), else BMP.
  bool save_image(const char* name, PixelBuffer& image);
  bool save_sprite(int32_t slot, const char* name);
  // The window as the user sees it, through a grab into a free sprite slot
  // that is deleted again.
  bool save_screen(const char* name);

  // ---- Off-screen screens (screens.cpp) ----
  // Screen n on the slot, the slot's image w x h in a blank texture padded as
  // uploads are; false, nothing created, for a number outside 0..31, a slot
  // outside the table, or a size below 1 or beyond the texture size limit.
  bool create_screen(int32_t n, int32_t slot, int32_t w, int32_t h);
  // Ends the screen in use, then draws into screen n when it exists.
  void use_screen(int32_t n);
  // Back to the back buffer's whole area, unscaled; nothing while no screen
  // is in use.
  void end_screen();
  // The highest free screen, -1 when all 32 are in use.
  int32_t find_free_screen() const;
  // The screen that renders into the slot, -1 when none.
  int32_t screen_of_slot(int32_t slot) const;
  // What drawing reads of its target: the bound screen (null for the back
  // buffer and for an emulated screen); the orientation it draws in (0 on a
  // screen); the rows that window rows count down from (the sprite's image
  // height on a bound screen, else the window's); the read buffer of the
  // pixels drawn; the target's size in user units (the screen's image size,
  // else the virtual size as the orientation turns it).
  const ScreenSlot* bound_screen() const;
  int32_t target_orientation() const;
  int32_t target_rows() const;
  void select_read_buffer() const;
  std::pair<int32_t, int32_t> target_size() const;

  ScreenSlot screens[SCREEN_COUNT];

 private:
  void frame_start();
  bool make_window(int bits, int samples);
};

// An extension entry point: its name, the extension that provides it, and the
// pointer it is loaded into.
struct GlEntryPoint {
  const char* name;
  const char* extension;
  void** target;
};
template <typename F>
void** dev_entry_target(F& f) {
  return reinterpret_cast<void**>(&f);
}
// Each entry point, null when its extension is not named or the name is not
// found; each missing one is logged.
void dev_load_entry_points(const GlEntryPoint* points, size_t count);

// The extension entry points, null until create finds them (and when missing).
struct GlEntryPoints {
  bool swap_control;
  PFNGLACTIVETEXTUREARBPROC ActiveTextureARB;
  PFNGLMULTITEXCOORD2FARBPROC MultiTexCoord2fARB;
  PFNGLCLIENTACTIVETEXTUREARBPROC ClientActiveTextureARB;
  PFNGLGENBUFFERSARBPROC GenBuffersARB;
  PFNGLBINDBUFFERARBPROC BindBufferARB;
  PFNGLBUFFERDATAARBPROC BufferDataARB;
  PFNGLDELETEBUFFERSARBPROC DeleteBuffersARB;
  PFNGLMAPBUFFERARBPROC MapBufferARB;
  PFNGLUNMAPBUFFERARBPROC UnmapBufferARB;
  PFNGLGETBUFFERPARAMETERIVARBPROC GetBufferParameterivARB;
  PFNGLCREATEPROGRAMOBJECTARBPROC CreateProgramObjectARB;
  PFNGLDELETEOBJECTARBPROC DeleteObjectARB;
  PFNGLCREATESHADEROBJECTARBPROC CreateShaderObjectARB;
  PFNGLSHADERSOURCEARBPROC ShaderSourceARB;
  PFNGLCOMPILESHADERARBPROC CompileShaderARB;
  PFNGLGETOBJECTPARAMETERIVARBPROC GetObjectParameterivARB;
  PFNGLATTACHOBJECTARBPROC AttachObjectARB;
  PFNGLGETINFOLOGARBPROC GetInfoLogARB;
  PFNGLLINKPROGRAMARBPROC LinkProgramARB;
  PFNGLUSEPROGRAMOBJECTARBPROC UseProgramObjectARB;
  PFNGLGETUNIFORMLOCATIONARBPROC GetUniformLocationARB;
  PFNGLUNIFORM1FARBPROC Uniform1fARB;
  PFNGLUNIFORM1IARBPROC Uniform1iARB;
  PFNGLGETATTRIBLOCATIONARBPROC GetAttribLocationARB;
  PFNGLVERTEXATTRIB1FARBPROC VertexAttrib1fARB;
};
extern GlEntryPoints g_gl;

// Whole-word test of the current context's extension string.
bool dev_has_extension(const char* name);
// Hooks of the layers above. The shell installs its window procedure (until
// then the default processing answers) and the sink of typed characters that
// the message pump feeds; the 3D engine installs what closes its stencil
// shadow pass, which the 2D commands that change the target call first.
using TypedCharSink = void (*)(int32_t c);
using ShadowPassCloser = void (*)();
void dev_set_window_procedure(WinProc procedure);
void dev_set_char_sink(TypedCharSink sink);
void dev_queue_typed_char(int32_t c);
void dev_set_shadow_pass_closer(ShadowPassCloser closer);
void dev_close_shadow_pass();

// The orthographic projection glOrtho builds, computed in single precision;
// dev_mult_ortho multiplies it onto the current matrix.
void dev_ortho_matrix(float left, float right, float bottom, float top, float near_z, float far_z, float m[16]);
void dev_mult_ortho(float left, float right, float bottom, float top, float near_z, float far_z);

// The language's frame commands.
void scr_set_frame_rate(double fps, int32_t vertical_sync);
int32_t scr_is_fullscreen();
double scr_last_frame_time();
void scr_sleep_ms(int32_t milliseconds);

// Sets the screen size words of the runtime state and the device's size, and
// logs the new size.
void rt_notify_screen_size(int32_t width, int32_t height);
