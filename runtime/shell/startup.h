// Start-up: the log begun afresh, the clock, the device with its window and
// context, and every singleton of the runtime state in a fixed order, with a
// progress line in the log at each step.
#pragma once

// What the lower layers call of the shell: program end for fatal errors, the
// window procedure and the typed-character queue for the device. Start-up
// installs them first; a test that builds a device without start-up can too.
void app_install_hooks();

// False when the window or its OpenGL context cannot be made: the log and
// standard error then say why, and nothing after the device exists.
bool app_start(void* instance, int show_flag, const char* caption);
