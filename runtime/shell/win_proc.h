// The main window's procedure and the touch table it keeps from pointer
// messages. Relies on the runtime state, pause handling and program end.
#pragma once

#include <cstdint>

#include "platform/window.h"

intptr_t win_proc(WinHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Clears the touch table and declares the two pointer entry points.
void win_static_init();
void inp_touch_state(int32_t n, int32_t& x, int32_t& y, int32_t& buttons);
// mode 0 update, 1 down, -1 up.
void inp_on_pointer_event(int32_t mode, uintptr_t wparam);
