// Sprite loading and pixel arrays: image files (BMP, else PNG, else JPEG; disk
// files or "mem://" blocks) decoded into texture slots or into slots that an
// auto handle keeps, a slot's pixels read back, and sprites moved to and from
// the language's int arrays of pixel words 0xAABBGGRR, top row first. The
// device operations are OpenGLPrisms members (gfx2d/device.h). Failed loads
// raise error 3 and leave the slot free. Main thread, GL context current.
#pragma once

#include <cstdint>

#include "core/rt_array.h"
#include "core/rt_string.h"

void spr_load(const RtString& name, int32_t slot);
void spr_load_anim(const RtString& name, int32_t slot, int32_t frame_width, int32_t frame_height);
// The file's blue channel read as heights; the slot gets their normal map.
void spr_load_bumpmap(const RtString& name, int32_t slot);
int32_t spr_from_pixel_array(RtArray& pixels, int32_t slot, int32_t width, int32_t height);
int32_t spr_to_pixel_array(RtArray& pixels, int32_t slot);
int32_t img_load_pixel_array(const RtString& name, int32_t& width, int32_t& height, RtArray& pixels);
