// Frame presentation: swapping the buffers, the next frame's clear, holding
// the main thread until the next frame time while the window messages keep
// being pumped, the message pump itself and the frame commands.
// Relies on the clock, the thread layer's sleep, platform/window.h and the
// stop request of platform/process_guard.h.
// A background picture (auto handle 0) is drawn in place of the clear. Every
// frame ends the screen in use first. The frame drawn so far can be put on the
// window again without a swap, for a window exposed while the program waits.
#include <cstdint>

#include "core/maths.h"
#include "core/rt_error.h"
#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "platform/process_guard.h"
#include "services/clock.h"
#include "services/threads.h"

// The pending depth clear waits while a background picture is drawn.
void OpenGLPrisms::frame_start() {
  if (auto_sprites[0] != -1) {
    draw_background(0);
    return;
  }
  if (!auto_clear && !depth_clear_pending) return;
  GLbitfield mask = auto_clear ? GL_COLOR_BUFFER_BIT : 0;
  if (depth_clear_pending) {
    depth_clear_pending = false;
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  glClear(mask);
}

void OpenGLPrisms::clear_screen() { frame_start(); }

// A swap would leave the back buffer undefined, and the frame it holds is
// still to be shown: the back buffer is copied to the front instead.
void OpenGLPrisms::repaint_window() {
  static const auto blit = reinterpret_cast<PFNGLBLITFRAMEBUFFEREXTPROC>(
      plat_gl_proc_address("glBlitFramebufferEXT", "GL_EXT_framebuffer_blit"));
  if (!blit) return;
  end_screen();
  if (plat_gl_show_picture_again(window)) return;
  GLint read_buffer = GL_BACK, draw_buffer = GL_BACK;
  glGetIntegerv(GL_READ_BUFFER, &read_buffer);
  glGetIntegerv(GL_DRAW_BUFFER, &draw_buffer);
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  glDisable(GL_SCISSOR_TEST);
  glReadBuffer(GL_BACK);
  glDrawBuffer(GL_FRONT);
  blit(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glFlush();
  glDrawBuffer(static_cast<GLenum>(draw_buffer));
  glReadBuffer(static_cast<GLenum>(read_buffer));
  if (scissor) glEnable(GL_SCISSOR_TEST);
}

int OpenGLPrisms::pump_messages(MessageHook hook, bool wait) {
  if (wait) plat_wait_message();
  WinMsg msg;
  for (;;) {
    if (hook) {
      if (!plat_peek_message(msg, window, false)) break;
      hook();
    }
    if (!plat_peek_message(msg, window, true)) break;
    if (msg.message == WM_CHAR) dev_queue_typed_char(static_cast<int8_t>(msg.wparam & 0xFF));
    if (msg.message == WM_KEYDOWN) plat_translate_message(msg);
    plat_dispatch_message(msg);
  }
  return 1;
}

int OpenGLPrisms::show_frame(MessageHook hook) {
  end_screen();
  plat_gl_swap(window);
  frame_start();
  double now;
  for (;;) {
    if (pump_messages(hook, false) == 0) return 0;
    now = clock_elapsed_ms();
    double wait = next_frame_time - now;
    if (wait <= 1.0) break;
    // A sleep of 1 ms lands within a fraction of a millisecond here, so the
    // last milliseconds are slept one at a time, pumping between, not spun.
    thread_sleep(wait > 7.0f ? static_cast<uint32_t>(wait - 3.0f) : 1);
  }
  if (frame_interval > 0.0) {
    double n = next_frame_time + frame_interval;
    if (now > n) n += frame_interval;
    if (now > n) n = now + frame_interval;
    next_frame_time = n;
  }
  return 1;
}

void OpenGLPrisms::set_frame_rate(int fps, bool vertical_sync) {
  if (g_gl.swap_control) plat_gl_set_swap_interval(vertical_sync ? 1 : 0);
  frame_interval = fps <= 0 ? 2.0 : static_cast<double>(1000.0f / fps);
}

void scr_set_frame_rate(double fps, int32_t vertical_sync) {
  if (g_device) g_device->set_frame_rate(math_trunc_to_int(fps), vertical_sync != 0);
}

int32_t scr_is_fullscreen() { return g_device && g_device->fullscreen ? 1 : 0; }

double scr_last_frame_time() {
  double d = g_frame_time - g_prev_frame_time;
  return d > 0.0 ? d : 1.0;
}

void scr_sleep_ms(int32_t milliseconds) {
  thread_sleep(milliseconds > 0 ? static_cast<uint32_t>(milliseconds) : 0);
  // A program without a window pumps no messages: its sleeps are where a
  // request to stop ends it, as the close of a window would.
  if (plat_take_stop_request() != 0) rt_end_program();
}
