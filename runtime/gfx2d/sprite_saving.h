// Image files of sprites and of the screen: a slot's image, or the window as
// the user sees it, written as PNG, JPEG or 24-bit BMP by the name's
// extension. The device routines are OpenGLPrisms members (gfx2d/device.h).
// Main thread, GL context current.
#pragma once

#include <cstdint>

#include "core/rt_string.h"
#include "platform/files.h"

// The language's commands on g_device: error 3 when the save fails (a name
// that cannot be created, a "mem://" name, a free slot, no free sprite slot
// for the screen's copy).
void scr_save_file(const RtString& name);
void spr_save_file(const RtString& name, int32_t slot);
// The slot's image saved under name only while nothing is there (a file that
// appears during the save is kept): NAME_TAKEN then, with no error; FAILED
// raises error 3 as above.
PlatPlaced spr_save_new_file(const RtString& name, int32_t slot);
