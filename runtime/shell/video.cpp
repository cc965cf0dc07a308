// Video: the background media commands and film playback over the platform's
// media windows, their sound mixed into the sound device's output. Names are
// resolved through the packed archive's temporary-file lookup, so an archive
// entry plays from an extracted file (the media layer cannot open "mem://").
// The background media plays in a hidden window, made with the mouse hidden,
// while the frame loop goes on, its sound kept with its clock at every pump; a
// looping one restarts once its length (at least 500 ms) has passed on the
// clock since it left its start (held at its first frame until the output
// plays its sound), and a pause holds that time back.
// A film blocks, pumping messages, until its end, a typed character or a mouse
// button (earlier characters are dropped, held buttons waited out). Each new
// picture is drawn into the main window's OpenGL context, black around the
// fitted, centred rectangle, and swapped; state changes go through the
// render-state and colour caches, and the device's texture binding is reset.
// Limits: without a graphics device a film plays unseen (sound and timing only).
#include "shell/video.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "core/rt_error.h"
#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/render_state.h"
#include "platform/media.h"
#include "services/clock.h"
#include "services/pack_archive.h"
#include "shell/input_context.h"
#include "shell/show_screen.h"
#include "shell/sound.h"

double g_bg_video_speed = -1.0;
double g_bg_video_pause_start = 0.0;

namespace {

constexpr double MIN_LOOP_MS = 500.0;

bool g_media_name_made = false;
RtString g_media_name;

void media_name_dtor() { str_release(g_media_name); }

RtString& media_name() {
  if (!g_media_name_made) {
    g_media_name_made = true;
    str_init(g_media_name);
    std::atexit(media_name_dtor);
  }
  return g_media_name;
}

intptr_t send(MediaHandle media, uint32_t message, intptr_t lparam = 0) {
  return plat_media_send(media, message, 0, lparam);
}

double loop_length(MediaHandle media) {
  send(media, MCIWNDM_SETTIMEFORMATA, reinterpret_cast<intptr_t>("ms"));
  return std::max(static_cast<double>(send(media, MCIWNDM_GETLENGTH)), MIN_LOOP_MS);
}

// A name outside the archive comes back unchanged, an entry as the path of its
// extracted temporary file.
bool resolve(const RtString& name, char path[PAK_PATH_ROOM]) {
  return pak_extract(g_pak_file_lookup, name.buf, path, 0) != 0;
}

PlatAudioDevice* audio_device() { return g_sound_device ? g_sound_device->interface : nullptr; }

bool interrupted() { return g_input && (inp_pop_any_key(*g_input) || inp_mouse_any_button(*g_input)); }

void draw_quad(const WinRect& r) {
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2i(r.left, r.top);
  glTexCoord2f(1, 0);
  glVertex2i(r.right, r.top);
  glTexCoord2f(1, 1);
  glVertex2i(r.right, r.bottom);
  glTexCoord2f(0, 1);
  glVertex2i(r.left, r.bottom);
  glEnd();
}

// Shows the film's picture in the main window: black around it, the picture
// at its destination rectangle.
void present(const MediaFrame& frame, GLuint texture, int client_width, int client_height) {
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  glViewport(0, 0, client_width, client_height);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, client_width, client_height, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  for (int e : {RS_BLEND, RS_ALPHA_TEST, RS_DEPTH_TEST, RS_STENCIL_TEST, RS_LIGHTING, RS_FOG, RS_CULL_FACE})
    dev_state_disable(e);
  glDisable(GL_TEXTURE_2D);
  dev_set_colour(0, 0, 0, 1);
  draw_quad({0, 0, client_width, client_height});
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, frame.width, frame.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, frame.pixels);
  dev_set_colour(1, 1, 1, 1);
  draw_quad(frame.dest);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  // The device's slot binding no longer holds; texturing is off as for slot -1.
  g_device->bound_slot = -1;
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  plat_gl_swap(g_device->window);
}

GLuint make_texture() {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

// Speed x 1000 truncated; a NaN, which no integer holds, sends 0 and values
// beyond the word's range are held at its ends.
intptr_t speed_word(double speed) {
  double word = speed * 1000.0;
  if (std::isnan(word)) return 0;
  constexpr double LIMIT = 2147483647.0;
  return static_cast<intptr_t>(std::clamp(word, -LIMIT, LIMIT));
}

}  // namespace

void video_bg_stop() {
  g_bg_video_speed = -1.0;
  g_bg_video_loop_time = 0.0;
  send(g_bg_video_window, MCI_STOP);
  send(g_bg_video_window, WM_CLOSE);
  g_bg_video_window = 0;
}

void video_bg_play(const RtString& name, int32_t loop) {
  video_bg_stop();
  str_assign(media_name(), name);
  char path[PAK_PATH_ROOM];
  if (!resolve(name, path)) {
    rt_raise_error(ERR_NO_SUCH_FILE);
    return;
  }
  // The mouse is hidden while the media is created, then restored.
  bool mouse_was_shown = g_input && g_input->mouse_shown;
  if (g_input) inp_apply_mouse_visibility(*g_input, false);
  g_bg_video_window = plat_media_open(path, audio_device(), false);
  if (g_input) inp_apply_mouse_visibility(*g_input, mouse_was_shown);
  double length = loop_length(g_bg_video_window);
  g_bg_video_loop_time = loop != 0 ? clock_elapsed_ms() + length : 0.0;
  send(g_bg_video_window, MCI_SEEK, MCIWND_START);
  send(g_bg_video_window, MCI_PLAY);
  if (g_bg_video_speed != 1.0) {
    g_bg_video_speed = 1.0;
    send(g_bg_video_window, MCIWNDM_SETSPEED, 1000);
  }
  if (g_input && !g_input->mouse_shown) {
    inp_apply_mouse_visibility(*g_input, true);
    inp_apply_mouse_visibility(*g_input, false);
  }
  rt_set_window_inactive(0);
}

void video_bg_serve_loop() {
  // A media played from its start whose output has not taken its sound yet
  // goes back to its start when it does: its length counts from then.
  if (g_bg_video_loop_time > 0.0 && plat_media_awaited_sound_start(g_bg_video_window) == 0) {
    g_bg_video_loop_time = clock_elapsed_ms() + loop_length(g_bg_video_window);
  }
  // Asking the position keeps the media's sound where its clock is.
  send(g_bg_video_window, MCIWNDM_GETPOSITION);
  if (g_bg_video_loop_time <= 0.0 || clock_elapsed_ms() < g_bg_video_loop_time) return;
  double length = loop_length(g_bg_video_window);
  g_bg_video_loop_time = clock_elapsed_ms() + length;
  send(g_bg_video_window, MCI_PLAY);
  send(g_bg_video_window, MCI_SEEK, MCIWND_START);
  send(g_bg_video_window, MCI_PLAY);
}

void video_bg_replay() {
  send(g_bg_video_window, MCI_SEEK, MCIWND_START);
  send(g_bg_video_window, MCI_PLAY);
}

void video_bg_set_speed(double speed) {
  if (speed == g_bg_video_speed) return;
  g_bg_video_speed = speed;
  if (g_bg_video_window) send(g_bg_video_window, MCIWNDM_SETSPEED, speed_word(speed));
}

bool video_bg_is_playing() {
  if (!g_bg_video_window) return false;
  if (g_bg_video_loop_time > 0.0) return true;
  return send(g_bg_video_window, MCIWNDM_GETEND) > send(g_bg_video_window, MCIWNDM_GETPOSITION);
}

void video_bg_pause(int32_t flag) {
  if (!g_bg_video_window) return;
  if (flag != 0) {
    if (g_bg_video_loop_time > 0.0) {
      g_bg_video_pause_start = clock_elapsed_ms();
      g_bg_video_loop_time = -g_bg_video_loop_time;
    }
    send(g_bg_video_window, MCI_PAUSE);
  } else {
    if (g_bg_video_loop_time < 0.0)
      g_bg_video_loop_time = -g_bg_video_loop_time + (clock_elapsed_ms() - g_bg_video_pause_start);
    send(g_bg_video_window, MCI_RESUME);
  }
}

WinRect video_fit_rect(int source_width, int source_height, int client_width, int client_height) {
  if (source_width <= 0 || source_height <= 0) return {0, 0, 0, 0};
  double scale = std::min(static_cast<double>(client_width) / source_width,
                          static_cast<double>(client_height) / source_height);
  int w = static_cast<int>(source_width * scale);
  int h = static_cast<int>(source_height * scale);
  int x = (client_width - w) / 2;
  int y = (client_height - h) / 2;
  return {x, y, x + w, y + h};
}

int32_t video_play_file(const RtString& name, int32_t loop) {
  char path[PAK_PATH_ROOM];
  if (!resolve(name, path)) return ERR_NO_SUCH_FILE;
  MediaHandle film = plat_media_open(path, audio_device(), true);
  if (!film) return ERR_NO_SUCH_FILE;
  intptr_t end = send(film, MCIWNDM_GETSTART) + send(film, MCIWNDM_GETLENGTH);
  WinRect source{}, client = plat_window_rect(g_main_window);
  send(film, MCIWNDM_GET_SOURCE, reinterpret_cast<intptr_t>(&source));
  int client_width = client.right - client.left, client_height = client.bottom - client.top;
  WinRect fitted = video_fit_rect(source.right - source.left, source.bottom - source.top, client_width,
                                  client_height);
  send(film, MCIWNDM_PUT_DEST, reinterpret_cast<intptr_t>(&fitted));
  while (interrupted()) {
  }
  GLuint texture = g_device ? make_texture() : 0;
  uint64_t shown = 0;
  if (send(film, MCI_PLAY) == 0 && end > 0) {
    for (;;) {
      intptr_t position = send(film, MCIWNDM_GETPOSITION);
      if (interrupted()) break;
      app_pump_messages(false);
      MediaFrame frame;
      if (texture && plat_media_frame(film, frame) && frame.serial != shown) {
        shown = frame.serial;
        present(frame, texture, client_width, client_height);
      }
      if (loop != 0 && position >= end) {
        send(film, MCI_SEEK, MCIWND_START);
        send(film, MCI_PLAY);
        position = -1;
      }
      if (position >= end) break;
    }
  }
  if (texture) glDeleteTextures(1, &texture);
  send(film, MCI_STOP);
  send(film, WM_CLOSE);
  return 0;
}

int32_t video_play_loop(const RtString& name) { return video_play_file(name, 1); }

int32_t video_play_once(const RtString& name) { return video_play_file(name, 0); }
