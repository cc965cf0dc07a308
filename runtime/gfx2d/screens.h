// Off-screen screens: 32 drawing targets that render into sprite slots, each
// through a framebuffer object with a depth renderbuffer (none can be made
// where the framebuffer entry points are missing), or, where a screen's
// framebuffer cannot be bound, emulated on the back buffer (the covered corner
// saved into the scratch slot while the screen is in use and copied into the
// sprite at its end). The framebuffer operations also serve the
// texture table. A screen pads like a texture (the next power of two, at least
// 16), so its sprite shows exactly the screen's image. The device operations
// are OpenGLPrisms members (gfx2d/device.h). Main thread, GL context current.
#pragma once

#include <cstdint>

struct TextureSlot;

constexpr int32_t SCREEN_COUNT = 32;

struct ScreenSlot {
  int32_t fbo = 0;            // GL framebuffer; 0 = none (also for an emulated screen)
  int32_t depth_rbo = 0;      // depth renderbuffer; 0 = none
  int32_t saved_binding = -1; // binding to restore at the end; -1 = not bound
  int32_t width = 0;          // padded size of the sprite; 0 = no screen
  int32_t height = 0;
  int32_t sprite_slot = -1;   // -1 = none
};

// Set by scr_load_fbo_entry_points: glGenFramebuffersEXT was found.
extern bool g_fbo_supported;

// Looks the eleven framebuffer entry points up; each one missing is logged,
// and without any that screens call so is that no screen can be made.
void scr_load_fbo_entry_points();
// A framebuffer of w x h on the texture, with a depth buffer when asked (and
// without one when that cannot be completed). The old framebuffer goes first;
// the texture stays bound. False, the screen reset, when none can be made.
bool scr_fbo_create(ScreenSlot& screen, int32_t w, int32_t h, int32_t texture, bool depth);
// Binds the screen's framebuffer, keeping the binding it replaces; false
// without support or when it is bound already.
bool scr_fbo_begin(ScreenSlot& screen);
// Restores the binding that begin kept; false when there was none.
bool scr_fbo_end(ScreenSlot& screen);
// Unbinds and deletes; the screen is free afterwards. Harmless twice.
void scr_fbo_destroy(ScreenSlot& screen);
// The screen renders into the slot from now on through a framebuffer on its
// texture at its padded size. False, the screen free, when no framebuffer
// completes (always without framebuffer support).
bool scr_attach(ScreenSlot& screen, const TextureSlot& texture, int32_t slot);

// The language's commands. Screen numbers outside 0..31, negative slots,
// sizes below 1 and a missing framebuffer support create nothing and return 0.
int32_t scr_create(int32_t n, int32_t slot, int32_t w, int32_t h);
// Draws into screen n from now on; a negative n (or a screen that does not
// exist) returns to the back buffer.
void scr_use(int32_t n);
int32_t scr_find_free();
