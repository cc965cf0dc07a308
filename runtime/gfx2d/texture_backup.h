// The texture backup file: every occupied texture slot's pixels copied out of
// OpenGL into one file in the private temporary folder, and the slots made
// again from it. Records, little-endian, no header: i32 slot, i32 width,
// i32 height, then width x height RGBA pixels, rows top-down. The device
// routines are OpenGLPrisms members (gfx2d/device.h); the device's
// constructor and destructor delete the file, so no backup outlives its
// process. Main thread, GL context current.
#pragma once

#include <cstdint>

// Flag 0 writes the backup, any other value restores from it; 1 on success.
int32_t rt_textures_to_temp(int32_t flag);
