// The system's open and save file dialogs: a separate dialog program shown
// while the caller's window keeps being served, answering the chosen path.
// Implemented by file_dialog.cpp. Main thread only.
#pragma once

#include <string>
#include <vector>

// One entry of the dialog's type list: its text and its patterns, several
// separated by ';' as the other platform writes them ("*.png;*.bmp").
struct PlatFileFilter {
  std::string description;
  std::string patterns;
};

// Called over and over (about every 10 ms) while the dialog is open.
using PlatDialogPump = void (*)();

// Shows the dialog in the folder with the filters in order, the first one
// selected. True with the chosen path in chosen; false when the user
// cancelled, the dialog failed or no dialog program could be started.
bool plat_file_dialog(bool open, const std::vector<PlatFileFilter>& filters,
                      const std::string& folder, PlatDialogPump pump, std::string& chosen);
