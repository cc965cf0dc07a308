// The show-screen command and its parts (the frame step, the 2D reset after
// the frame), the waiting loop of a paused program, the pause state and the
// program's message hook. Relies on the device, the 3D engine, the input
// context, the clock, call by name and program end. Main thread only.
#pragma once

#include <cstdint>

void app_show_screen();
void app_show_frame();
void app_frame_reset_2d();
void app_process_messages();
// Shows the frame the program finished on the window again, when the frame
// step is waiting to show it (paused); otherwise nothing. The window procedure
// calls it when the window was exposed.
void app_repaint_waiting_frame();
// Restarts a due looping background video, looks the program's message hook
// up once and pumps the window messages with it.
void app_pump_messages(bool wait);
void app_idle_counter_reset();
void win_call_msg_hook();
void rt_set_window_inactive(int32_t inactive);
void rt_set_pause_enabled(int32_t enabled);
// Calls the program's function of that name, when it defines it.
int rt_call_by_name_cstr(const char* name);
