// Pixel-exact collision: two sprites, or two animation frames, collide when
// their rectangles overlap and some screen pixel of the overlap is not fully
// transparent in both images. The test reads each slot's alpha once from its
// texture into a mask cached per slot; whatever changes a slot's pixels frees
// its mask (OpenGLPrisms::free_alpha_mask). The device routines are
// OpenGLPrisms members (gfx2d/device.h). Points whose image pixel lies outside
// a mask (unbounded frame numbers, frames past the image) never hit. Main
// thread, GL context current.
#pragma once

#include <cstdint>
#include <memory>

// The level-0 alpha of a slot's whole texture, one byte per texel; row 0 is
// texture row 0, which holds the image's bottom row.
struct AlphaMask {
  int32_t width;
  int32_t height;
  std::unique_ptr<uint8_t[]> alpha;
};

// The language's commands, 1 for a collision, else 0.
int32_t spr_collision(int32_t slot_a, int32_t ax, int32_t ay, int32_t slot_b, int32_t bx, int32_t by);
int32_t spr_anim_collision(int32_t slot_a, int32_t frame_a, int32_t ax, int32_t ay, int32_t slot_b,
                           int32_t frame_b, int32_t bx, int32_t by);
