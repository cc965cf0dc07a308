// The screen-mode command, and what every change of the device's window or
// full-screen state is followed by: mouse visibility re-applied, the device's
// window handed to the input context, the runtime state and the sound device,
// and five frames shown so the new mode settles before the program draws.
// Relies on the device (gfx2d/device.h), the input context, the sound device
// and the show-screen step. Main thread only.
#pragma once

#include <cstdint>

// Stores the size and flag in the runtime state and switches the device.
void app_set_screen(int32_t width, int32_t height, int32_t fullscreen);

// Everything that follows a mode change of the device (which must exist);
// the file dialog uses it when it returns to full screen.
void app_follow_device_window();
