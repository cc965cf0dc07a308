// Viewport and 2D projection of the device, orientation mappings between user
// and window coordinates, the virtual screen and the viewport commands.
// Relies on a current OpenGL context and on the 3D engine's hook for closing
// its shadow pass before the viewport changes. On an off-screen screen the
// viewport is the screen's, unturned and unscaled.
#include "gfx2d/viewport.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <tuple>

#include "core/maths.h"
#include "core/runtime_state.h"
#include "gfx2d/device.h"

// Turns user rectangles into glViewport calls and projections, for a window that may be turned in
// quarter steps or hold a scaled virtual screen. The commands first turn virtual units into target
// pixels by scale and offset; set_viewport then applies the orientation and records the rectangle
// as it stood before the turn. The getters undo the scale and offset from that record. The virtual
// screen and the target number are shared state, so a change of orientation or virtual size ends
// by setting the default viewport again.
int32_t g_target_screen = -1;

namespace {

VirtualScreen g_virtual = {0.0f, 0, 0, 0, 0};
int32_t g_viewport_record[4];

// The orientation's maps of user points and directions to the window of W x H
// pixels and back, in 64 bits: a program may hand in any point or vector, and
// the viewport's rectangle may lie at the int range's ends.
void point_to_window(int32_t orientation, int64_t W, int64_t H, int64_t x, int64_t y, int64_t& out_x,
                     int64_t& out_y) {
  // The -1 keeps results on pixel indices: with W 800 and orientation 1, user (10, 20) lands on
  // (779, 10) and user (0, 0) on the last column, 799.
  switch (orientation) {
    case 1: out_x = W - 1 - y; out_y = x; break;
    case 2: out_x = W - 1 - x; out_y = H - 1 - y; break;
    case 3: out_x = y; out_y = H - 1 - x; break;
    default: out_x = x; out_y = y; break;
  }
}

void point_to_user(int32_t orientation, int64_t W, int64_t H, int64_t x, int64_t y, int64_t& out_x,
                   int64_t& out_y) {
  // Exact inverse of point_to_window: with W 800 and orientation 1, window (779, 10) gives back
  // (10, 20).
  switch (orientation) {
    case 1: out_x = y; out_y = W - 1 - x; break;
    case 2: out_x = W - 1 - x; out_y = H - 1 - y; break;
    case 3: out_x = H - 1 - y; out_y = x; break;
    default: out_x = x; out_y = y; break;
  }
}

void vector_to_window(int32_t orientation, int64_t dx, int64_t dy, int64_t& out_dx, int64_t& out_dy) {
  // A direction has no origin, so W and H play no part; only axes and signs change.
  switch (orientation) {
    case 1: out_dx = -dy; out_dy = dx; break;
    case 2: out_dx = -dx; out_dy = -dy; break;
    case 3: out_dx = dy; out_dy = -dx; break;
    default: out_dx = dx; out_dy = dy; break;
  }
}

void vector_to_user(int32_t orientation, int64_t dx, int64_t dy, int64_t& out_dx, int64_t& out_dy) {
  switch (orientation) {
    case 1: out_dx = dy; out_dy = -dx; break;
    case 2: out_dx = -dx; out_dy = -dy; break;
    case 3: out_dx = -dy; out_dy = dx; break;
    default: out_dx = dx; out_dy = dy; break;
  }
}

// A pair mapped in 64 bits, held in the int range for the device's int forms.
void hold_in_int(int64_t x, int64_t y, int& out_x, int& out_y) {
  out_x = math_saturate_int(x);
  out_y = math_saturate_int(y);
}

}  // namespace

void scr_apply_default_viewport() {
  dev_close_shadow_pass();
  const VirtualScreen& v = g_virtual;
  if (scr_virtual_active())
    g_device->set_viewport(v.offset_x, v.offset_y, math_trunc_to_int(v.scale * v.size_w),
                           math_trunc_to_int(v.scale * v.size_h), v.scale);
  else
    g_device->set_viewport(0, 0, 0, 0, 1.0f);
}

const VirtualScreen& scr_virtual_screen() { return g_virtual; }

bool scr_virtual_active() { return g_virtual.scale != 0.0f && g_target_screen == -1; }

void dev_ortho_matrix(float left, float right, float bottom, float top, float near_z, float far_z, float m[16]) {
  for (int i = 0; i < 16; ++i) m[i] = 0.0f;
  // Column-major, with the translation in m[12] to m[14]. Opposite bounds must differ, or these
  // divide by zero. With left 0 and right 800, x 0 goes to -1 and x 800 to 1; a bottom greater
  // than top makes m[5] negative, so y grows downwards.
  m[0] = 2.0f / (right - left);
  m[5] = 2.0f / (top - bottom);
  m[10] = -2.0f / (far_z - near_z);
  m[12] = -(right + left) / (right - left);
  m[13] = -(top + bottom) / (top - bottom);
  m[14] = -(far_z + near_z) / (far_z - near_z);
  m[15] = 1.0f;
}

void dev_mult_ortho(float left, float right, float bottom, float top, float near_z, float far_z) {
  float m[16];
  dev_ortho_matrix(left, right, bottom, top, near_z, far_z, m);
  glMultMatrixf(m);
}

void OpenGLPrisms::load_orientation_matrix() const {
  float m[16] = {};
  m[10] = m[15] = 1.0f;
  switch (target_orientation()) {
    // Sends clip (x, y) to (y, -x): the user's top left (-1, 1) goes to (1, 1), the window's top
    // right, in step with point_to_window.
    case 1: m[1] = -1; m[4] = 1; break;
    case 2: m[0] = m[5] = -1; break;
    case 3: m[1] = 1; m[4] = -1; break;
    default: m[0] = m[5] = 1; break;
  }
  glLoadMatrixf(m);
}

// Turned and flipped in 64 bits, then held in the int range that glViewport
// takes.
void OpenGLPrisms::apply_window_viewport(int x, int y, int w, int h, int& sw, int& sh) const {
  const int32_t turn = target_orientation();
  int64_t px, py, pw, ph;
  point_to_window(turn, width, height, x, y, px, py);
  vector_to_window(turn, w, h, pw, ph);
  // A turned extent can point backwards from its corner pixel, so the corner moves to the other
  // end, with + 1 as it is itself included. In an 800 x 600 window at orientation 1, the rectangle
  // 10, 20, 100, 50 gives px 779 and pw -50, then px 730 and pw 50: columns 730 to 779.
  if (pw < 0) { px += pw + 1; pw = -pw; }
  if (ph < 0) { py += ph + 1; ph = -ph; }
  sw = math_saturate_int(pw);
  sh = math_saturate_int(ph);
  // glViewport counts rows from the bottom: with 600 target rows, py 10 and sh 100 give 490.
  glViewport(math_saturate_int(px), math_saturate_int(target_rows() - int64_t{sh} - py), sw, sh);
}

void OpenGLPrisms::set_viewport(int x, int y, int w, int h, float scale) {
  // A zero height marks the virtual size as not set; scr_set_virtual_size clears it to have the
  // window's size copied here.
  if (virtual_height == 0) {
    virtual_width = width;
    virtual_height = height;
  }
  const bool turned = target_orientation() == 1 || target_orientation() == 3;
  if (w < 1 || h < 1) {
    x = y = 0;
    std::tie(w, h) = target_size();
  }
  glMatrixMode(GL_PROJECTION);
  // Loaded before the ortho matrix is multiplied in, so vertices are projected first and turned
  // afterwards.
  load_orientation_matrix();
  int sw, sh;
  apply_window_viewport(x, y, w, h, sw, sh);
  // sw and sh are window extents; a quarter turn swaps them back into the user's width and height.
  if (turned) dev_mult_ortho(0, static_cast<float>(sh), static_cast<float>(sw), 0, -1, 1);
  else dev_mult_ortho(0, static_cast<float>(sw), static_cast<float>(sh), 0, -1, 1);
  viewport_x = x;
  viewport_y = y;
  viewport_w = w;
  viewport_h = h;
  // The modelview matrix stays current and is reset, so a transform set earlier does not survive a
  // viewport change.
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  if (scale != 1.0f && current_screen == -1) glScalef(scale, scale, scale);
}

// The result points to one shared array that the next call overwrites.
const int32_t* OpenGLPrisms::viewport_rect() {
  g_viewport_record[0] = viewport_x;
  g_viewport_record[1] = viewport_y;
  g_viewport_record[2] = viewport_w;
  g_viewport_record[3] = viewport_h;
  return g_viewport_record;
}

void OpenGLPrisms::user_to_window(int x, int y, int& out_x, int& out_y) const {
  int64_t wx, wy;
  point_to_window(orientation, width, height, x, y, wx, wy);
  hold_in_int(wx, wy, out_x, out_y);
}

void OpenGLPrisms::window_to_user(int x, int y, int& out_x, int& out_y) const {
  int64_t ux, uy;
  point_to_user(orientation, width, height, x, y, ux, uy);
  hold_in_int(ux, uy, out_x, out_y);
}

void OpenGLPrisms::orient_vector(int dx, int dy, int& out_dx, int& out_dy) const {
  int64_t wx, wy;
  vector_to_window(orientation, dx, dy, wx, wy);
  hold_in_int(wx, wy, out_dx, out_dy);
}

void OpenGLPrisms::orient_point_vector(int x, int y, int dx, int dy, int& ox, int& oy, int& odx,
                                       int& ody) const {
  user_to_window(x, y, ox, oy);
  orient_vector(dx, dy, odx, ody);
}

void OpenGLPrisms::orient_point_counter_vector(int x, int y, int dx, int dy, int& ox, int& oy,
                                               int& odx, int& ody) const {
  user_to_window(x, y, ox, oy);
  int64_t wx, wy;
  // Turns the vector the opposite way to orient_vector: at orientation 1, (1, 0) gives (0, -1)
  // here and (0, 1) there. At 0 and 2 both agree.
  vector_to_user(orientation, dx, dy, wx, wy);
  hold_in_int(wx, wy, odx, ody);
}

void scr_set_viewport(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!g_device) return;
  float scale = 1.0f;
  if (scr_virtual_active()) {
    const VirtualScreen& v = g_virtual;
    // The default size must be filled in before scaling, as it is in virtual pixels.
    if (w <= 0) {
      w = v.size_w;
      h = v.size_h;
    }
    scale = v.scale;
    // With scale 2 and offset 40, x 10 becomes 60. The sum is made in 64 bits so that it cannot
    // wrap before it is held in range.
    x = math_saturate_int(int64_t{v.offset_x} + math_trunc_to_int(scale * x));
    y = math_saturate_int(int64_t{v.offset_y} + math_trunc_to_int(scale * y));
    w = math_trunc_to_int(scale * w);
    h = math_trunc_to_int(scale * h);
  }
  dev_close_shadow_pass();
  g_device->set_viewport(x, y, w, h, scale);
}

void scr_get_viewport_f(double& x, double& y, double& w, double& h) {
  if (!g_device) {
    x = y = w = h = 0;
    return;
  }
  const OpenGLPrisms& d = *g_device;
  if (scr_virtual_active()) {
    const VirtualScreen& v = g_virtual;
    // Undoes scr_set_viewport: 60 with offset 40 and scale 2 reads as 10.
    x = (static_cast<double>(d.viewport_x) - v.offset_x) / v.scale;
    y = (static_cast<double>(d.viewport_y) - v.offset_y) / v.scale;
    w = d.viewport_w / static_cast<double>(v.scale);
    h = d.viewport_h / static_cast<double>(v.scale);
  } else {
    x = d.viewport_x;
    y = d.viewport_y;
    w = d.viewport_w;
    h = d.viewport_h;
  }
}

void scr_get_viewport(int32_t& x, int32_t& y, int32_t& w, int32_t& h) {
  double fx, fy, fw, fh;
  scr_get_viewport_f(fx, fy, fw, fh);
  x = math_trunc_to_int(fx);
  y = math_trunc_to_int(fy);
  w = math_trunc_to_int(fw);
  h = math_trunc_to_int(fh);
}

void scr_set_orientation(int32_t n) {
  if (!g_device) return;
  g_device->orientation = std::max(0, std::min(3, n));
  // The projection carries the turn, so the new orientation shows only once the viewport is set
  // again.
  scr_apply_default_viewport();
}

int32_t scr_orientation() { return g_device ? g_device->orientation : 0; }

void scr_target_size(int32_t& w, int32_t& h) {
  if (!g_device) {
    w = h = 0;
    return;
  }
  std::tie(w, h) = g_device->target_size();
}

void scr_target_size_f(double& w, double& h) {
  int32_t iw, ih;
  scr_target_size(iw, ih);
  w = iw;
  h = ih;
}

void scr_desktop_size(int32_t& w, int32_t& h) {
  w = g_desktop_width;
  h = g_desktop_height;
}

void scr_desktop_size_f(double& w, double& h) {
  w = g_desktop_width;
  h = g_desktop_height;
}

void scr_set_virtual_size(double w, double h) {
  if (!g_device) return;
  VirtualScreen& v = g_virtual;
  v.scale = 0.0f;
  // The next viewport takes the window's size again, so that a size set anew
  // is measured against the window, not against the previous virtual size.
  g_device->virtual_width = 0;
  g_device->virtual_height = 0;
  // Below one pixel (and NaN) there is no virtual screen: the scale would be
  // unbounded.
  if (w >= 1 && h >= 1) {
    g_target_screen = -1;
    dev_close_shadow_pass();
    g_device->end_screen();
    // Copies the window's size into the cleared virtual size, so it must come before the target is
    // measured.
    g_device->set_viewport(0, 0, 0, 0, 1.0f);
    int32_t tw, th;
    scr_target_size(tw, th);
    // The smaller ratio lets both sides fit.
    float s = static_cast<float>(std::min(tw / w, th / h));
    if (s >= 10.0f) {
      s = std::floor(s);
    } else {
      float snapped = 1.0f;
      // Steps run downwards and the first that fits wins: 320 x 180 in 1920 x 1080 has ratio 6 and
      // takes 4. Anything under 1.5 takes 1, even below 1, so a virtual screen larger than the
      // target is not shrunk.
      for (float step : {8.0f, 4.0f, 3.0f, 2.0f, 1.5f}) {
        if (s >= step) {
          snapped = step;
          break;
        }
      }
      s = snapped;
    }
    v.scale = s;
    // Centres the area: 1920 - 320 * 4 leaves 640, so the offset is 320. It is negative when the
    // area is wider than the target.
    v.offset_x = math_trunc_to_int((tw - w * s) * 0.5);
    v.offset_y = math_trunc_to_int((th - h * s) * 0.5);
    v.size_w = math_trunc_to_int(w);
    v.size_h = math_trunc_to_int(h);
    g_device->virtual_width = v.size_w;
    g_device->virtual_height = v.size_h;
  }
  scr_apply_default_viewport();
}
