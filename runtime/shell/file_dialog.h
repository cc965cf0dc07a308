// The file dialog command: the system's open or save dialog, shown in the
// desktop mode; the screen returns to the mode the runtime state records.
// Relies on platform/file_dialog.h, the device, the current folder of the
// file system services and the screen-mode follow-up. Main thread only.
#pragma once

#include <cstdint>

#include "core/rt_string.h"

// The chosen path with '/' separators, or "NO_FILE" when nothing was chosen.
// The filter alternates descriptions and patterns separated by bars, e.g.
// "Images|*.png;*.bmp|All Files *.*|*.*".
RtString app_file_dialog(int32_t open, const RtString& filter);
