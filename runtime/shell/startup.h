// Start-up: the log begun afresh, the clock, the device with its window and
// context, and every singleton of the runtime state in a fixed order, with a
// progress line in the log at each step.
#pragma once

// What the lower layers call of the shell: program end for fatal errors, the
// window procedure, the typed-character queue and the show-screen step of the
// cross-fade for the device, the log for the window layer's X errors. Start-up
// installs them first; a test that builds a device without start-up can too.
void app_install_hooks();

// Loads the small system font into font slot 0 from the first of its names
// that resolves (the built-in font stays there when none does, or when the
// file does not load) and selects font 0 at scale 1.
void app_load_small_font();

// False when the window or its OpenGL context cannot be made: the log and
// standard error then say why, and nothing after the device exists.
bool app_start(void* instance, int show_flag, const char* caption);
