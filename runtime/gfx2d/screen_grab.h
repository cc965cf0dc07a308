// Screen grab, background picture and cross-fade: rectangles of the frame
// buffer copied into texture slots (bottom row at v = 0, like every upload),
// the background picture that each frame start draws in place of clearing
// (auto handle 0), and the cross-fade from the screen to a picture file. The
// device routines are OpenGLPrisms members (gfx2d/device.h). Grabs taken at a
// virtual-screen scale above 1 are resampled through an off-screen screen
// that no grab keeps.
// Main thread, GL context current.
#pragma once

#include <cstdint>

#include "core/rt_string.h"

// What shows each frame of the cross-fade: the shell's show-screen step
// (swap, frame reset, pacing, messages). Until one is installed the fade's
// frames are drawn but not shown.
using ScreenShower = void (*)();
void dev_set_screen_shower(ScreenShower shower);

// The language's commands on g_device. Positions are user units: on a virtual
// screen they start at its top-left corner, and above scale 1 the slot gets
// the rectangle scaled down to w x h, rendered through a screen (normal alpha
// blending on and the alpha test off afterwards). While a screen is in use the
// grab reads that screen. The background grab and the cross-fade take the
// user's whole area the same way; their grabs keep the alpha mode, the alpha
// test and the viewport as they found them.
void spr_grab(int32_t slot, int32_t x, int32_t y, int32_t w, int32_t h);
void scr_grab_background();
// A picture that cannot be found or loaded raises error 3, drops the
// background picture and makes frames clear to black.
void scr_load_background(const RtString& name);
// Fades from the screen to the picture over that many milliseconds, one shown
// frame at least; the picture then is the background, and alpha mode 0 is set
// (blending off, global alpha 1). Fails as the load does.
void scr_fade_to_picture(const RtString& name, int32_t milliseconds);
