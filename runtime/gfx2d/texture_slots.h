// The texture slot table: every image the system draws lives in one slot, as
// an RGBA texture of power-of-two size whose lower-left corner holds the image
// bottom-up (image bottom row at v = 0, top edge at v_scale, right edge at
// u_scale; every texel outside the image 0), and, for sprite slots, a
// mip-mapped twin of the same image. Uploads, grabs and screens produce this
// layout and all drawing relies on it. Slot numbers outside 0..65535 and auto
// handles outside 0..7 are ignored (the command's neutral result). Images wider
// or taller than the texture size limit (at most 16384, the largest power of
// two the 16-bit sizes hold) are refused. Main thread, GL context current.
#pragma once

#include <cstdint>

struct PixelBuffer;

struct TextureSlot {
  int32_t name;       // GL texture; 0 = none
  int32_t twin_name;  // mip-mapped twin; 0 = none (font slots never have one)
  float u_scale;      // width / padded_width
  float v_scale;      // height / padded_height
  int16_t padded_width;  // -1 after a delete
  int16_t padded_height;
  int16_t width;  // 0: the slot is free
  int16_t height;
  int16_t frame_width;  // animation frame size; 0 = one frame; kept by a delete
  int16_t frame_height;
};

// The table has one entry more than the slots, which nothing addresses.
constexpr int32_t TEXTURE_TABLE_SIZE = 65537;
constexpr int32_t TEXTURE_SLOT_COUNT = 65536;
// The highest sprite slot: the scratch copy of the back buffer, and where the
// free-slot search starts.
constexpr int32_t SCRATCH_SPRITE_SLOT = 65503;
// Font n lives in slot FONT_SLOT_BASE + n.
constexpr int32_t FONT_SLOT_BASE = 65504;
constexpr int32_t FONT_COUNT = 32;
constexpr int32_t AUTO_SPRITE_COUNT = 8;

// The one guard of slot numbers and auto handles.
inline bool tex_slot_valid(int32_t slot) { return slot >= 0 && slot < TEXTURE_SLOT_COUNT; }
inline bool tex_auto_handle_valid(int32_t n) { return n >= 0 && n < AUTO_SPRITE_COUNT; }

// The texture side for an image side: the next power of two, at least 16.
int32_t tex_padded_size(int32_t size);
// The widest and highest image a slot takes: GL_MAX_TEXTURE_SIZE, at most 16384.
int32_t tex_size_limit();
// Pixel rows unpacked tightly, 4-byte aligned, from the start.
void tex_set_unpack_defaults();
// A fresh texture object under name (a new name when 0), bound, repeating,
// with these GL filters.
void tex_begin(int32_t& name, int32_t mag_filter, int32_t min_filter);

// Uploads the w x h rectangle of the image at (x, y) (w 0: to the right edge,
// h 0: to the bottom edge) under name, re-specifying it when not 0, else under
// a new name; with twin, builds the mip-mapped twin under a new name written
// there. False when the rectangle is empty, exceeds the texture size limit or
// the staging block cannot be allocated; the texture uploaded last stays bound.
bool tex_upload_region(const PixelBuffer& image, int x, int y, int w, int h, int32_t& name,
                       int32_t* twin, bool normal_map, bool nearest);

// The language's commands.
int32_t spr_find_free();
int32_t spr_texture_name(int32_t slot);
