// The two process-wide texts the runtime keeps for the program: its command line (set once by
// program entry, handed back unchanged, never parsed) and its application name (the window
// title, written by the project settings). Each is made empty on first use and released by an
// exit handler registered at that moment.
#pragma once

#include "core/rt_string.h"

RtString& sys_command_line();
// Replaces the command line with a copy of `text` (null counts as empty), releasing the old one.
void sys_set_command_line(const char* text);
// A new string holding the command line; the caller owns it.
RtString sys_command_line_copy();

RtString& sys_app_name();
