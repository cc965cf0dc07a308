// Platform layer: facts about the machine for the platform-information query.
// Stands in for GetSystemPowerStatus, GetDeviceCaps(LOGPIXELSX),
// GetSystemDefaultUILanguage, SHGetSpecialFolderPathA and the OpenGL entry
// point test. Each answers "unknown" rather than guessing.
#pragma once

#include <cstdint>
#include <string>

// The kernel's major and minor version (0, 0 when unknown), which the input
// context logs where the other platform logged its own version.
void plat_os_version(int& major, int& minor);
// Whether the OpenGL library itself exports an entry point of that name.
bool plat_gl_library_exports(const char* name);
// Battery charge 0..100, or -1 when there is no battery or it is unknown.
int plat_battery_percent();
// Horizontal dots per inch of the first screen, 0 when unknown (no video yet).
int plat_screen_dpi();
// The interface language as a Windows language id (primary language in the
// low 10 bits, sublanguage above), from LC_ALL, LC_MESSAGES or LANG; 0 unknown.
uint16_t plat_ui_language_id();
// The language id of a POSIX locale name such as "de_CH.UTF-8"; 0 unknown.
uint16_t plat_language_id_of(const char* locale);
// The user's documents and local application-data folders, "" when unknown.
std::string plat_documents_folder();
std::string plat_local_appdata_folder();
