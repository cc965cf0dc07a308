// Video: the background media (a hidden media window that plays while the
// frame loop goes on, restarted by the frame step when it loops) and the
// blocking film playback, drawn fitted and centred in the main window.
// Relies on the platform media module (platform/media.h), the packed
// archive's temporary-file lookup, the clock, the sound device, the input
// context's typed characters and the show-screen step's message pump.
// Main thread only.
#pragma once

#include <cstdint>

#include "core/rt_string.h"
#include "platform/window.h"

// The speed last sent to the background media (1.0 = normal), -1 at load and
// after a stop; the clock time at which a looping background media was paused.
extern double g_bg_video_speed;
extern double g_bg_video_pause_start;

void video_bg_play(const RtString& name, int32_t loop);
void video_bg_stop();
void video_bg_replay();
void video_bg_set_speed(double speed);
bool video_bg_is_playing();
void video_bg_pause(int32_t flag);
// Restarts a looping background media whose loop time has come; the frame
// step, the waiting loops and film playback run it before each message pump.
void video_bg_serve_loop();

// 0 when played (to the end or interrupted), 3 when the file cannot be found
// or opened.
int32_t video_play_file(const RtString& name, int32_t loop);
int32_t video_play_loop(const RtString& name);
int32_t video_play_once(const RtString& name);

// The film's rectangle scaled to fit the client area and centred in it.
WinRect video_fit_rect(int source_width, int source_height, int client_width, int client_height);
