// Start-up: the log begun afresh, the clock, the device with its window and
// context, and every singleton of the runtime state in a fixed order, with a
// progress line in the log at each step.
#pragma once

// False when the window or its OpenGL context cannot be made: the log and
// standard error then say why, and nothing after the device exists.
bool app_start(void* instance, int show_flag, const char* caption);
