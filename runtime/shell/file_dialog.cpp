// The file dialog command: the filter text read as the system reads its
// filter buffer, the dialog run while the window keeps being served, the
// screen's mode restored and the answer normalised.
// Relies on platform/file_dialog.h, g_device and the runtime state.
// Limits: the filter and the answer keep the 1024-byte buffers of the
// system's dialog record, so a longer answer counts as a failed dialog. The
// dialog runs as another process, so it cannot change the current folder.
#include "shell/file_dialog.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "platform/file_dialog.h"
#include "shell/screen_mode.h"

namespace {

constexpr size_t DIALOG_BUFFER = 1024;
constexpr const char* NO_FILE = "NO_FILE";

// The filter as the system reads its buffer: the bars become NULs, the zero
// fill ends the list, and the list ends at its first empty entry. Entries
// pair up as description and patterns; a description without patterns is
// not shown.
std::vector<PlatFileFilter> filters_of(const RtString& filter) {
  // One byte beyond the system's buffer, so that a full buffer still ends in
  // two NULs.
  char buffer[DIALOG_BUFFER + 1] = {};
  std::memcpy(buffer, filter.buf, std::min<size_t>(filter.length, DIALOG_BUFFER - 1));
  std::replace(buffer, buffer + DIALOG_BUFFER - 1, '|', '\0');
  std::vector<PlatFileFilter> filters;
  const char* p = buffer;
  for (;;) {
    if (*p == 0) break;
    std::string description = p;
    p += description.size() + 1;
    if (*p == 0) break;
    std::string patterns = p;
    p += patterns.size() + 1;
    filters.push_back({description, patterns});
  }
  return filters;
}

std::string current_folder() {
  char buffer[DIALOG_BUFFER];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

// The system's dialog runs its own message loop, in which the window
// procedure keeps serving the main window.
void serve_window() {
  if (g_device) g_device->pump_messages(nullptr, false);
}

void restore_screen_mode() {
  if (!g_device) return;
  if (g_fullscreen != 0) {
    g_device->set_mode(g_screen_width, g_screen_height, 0, 1);
    app_follow_device_window();
  } else {
    g_device->set_windowed();
  }
}

}  // namespace

RtString app_file_dialog(int32_t open, const RtString& filter) {
  std::vector<PlatFileFilter> filters = filters_of(filter);
  std::string folder = current_folder();
  if (g_device) g_device->leave_fullscreen();
  std::string chosen;
  bool ok = plat_file_dialog(open != 0, filters, folder, serve_window, chosen);
  restore_screen_mode();
  if (!ok || chosen.empty() || chosen.size() >= DIALOG_BUFFER)
    chosen = NO_FILE;
  std::replace(chosen.begin(), chosen.end(), '\\', '/');
  RtString result;
  str_from_cstr(result, chosen.c_str());
  return result;
}
