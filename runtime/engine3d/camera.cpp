// The 3D scene: its start (viewport from the device's window rectangle in every
// orientation, projection, the default 3D state, camera and transforms reset)
// and end (the device's 2D state again), the camera and its frustum planes,
// points between world and screen, and the scene commands. Relies on the device
// in g_device and a current OpenGL context. On an off-screen screen the
// scene's viewport is the screen's, unturned.
#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "engine3d/transforms.h"
#include "gfx2d/device.h"
#include "gfx2d/render_state.h"

int32_t g_cur_texture_a = -1;
int32_t g_cur_texture_b = -1;

namespace {

constexpr float RAD_89 = 1.553343f;

}  // namespace

float e3d_poly_tan(float h) {
  const float h2 = h * h;
  float p = 0.009516809f;
  for (float c : {0.002900525f, 0.02456509f, 0.05337406f, 0.1333924f, 0.3333314f, 1.0f}) p = c + h2 * p;
  return h * p;
}

bool e3d_project(float x, float y, float z, float& sx, float& sy, float& depth, const int32_t viewport[4],
                 const float projection[16], const float view[16]) {
  const float point[4] = {x, y, z, 1.0f};
  float eye[4], clip[4];
  mat4_transform(view, point, eye);
  mat4_transform(projection, eye, clip);
  if (clip[3] == 0.0f) return false;
  const float vx = static_cast<float>(viewport[0]), vy = static_cast<float>(viewport[1]);
  const float vw = static_cast<float>(viewport[2]), vh = static_cast<float>(viewport[3]);
  sx = vx + (clip[0] / clip[3] + 1.0f) * vw * 0.5f;
  // Down from the viewport's top edge at vy.
  sy = vy + vh - (clip[1] / clip[3] + 1.0f) * vh * 0.5f;
  depth = (clip[2] / clip[3] + 1.0f) * 0.5f;
  return true;
}

bool e3d_unproject(float sx, float sy, float depth, float& x, float& y, float& z, const int32_t viewport[4],
                   const float projection[16], const float view[16]) {
  float m[16], inverse[16];
  mat4_multiply(projection, view, m);
  if (!mat4_invert(m, inverse)) mat4_identity(inverse);
  const float vx = static_cast<float>(viewport[0]), vy = static_cast<float>(viewport[1]);
  const float vw = static_cast<float>(viewport[2]), vh = static_cast<float>(viewport[3]);
  const float ndc[4] = {2.0f * (sx - vx) / vw - 1.0f, 2.0f * (sy - vy) / vh - 1.0f, 2.0f * depth - 1.0f, 1.0f};
  float p[4];
  mat4_transform(inverse, ndc, p);
  if (p[3] == 0.0f) return false;
  x = p[0] / p[3];
  y = p[1] / p[3];
  z = p[2] / p[3];
  return true;
}

bool e3d_frustum_sphere_test(const float planes[6][4], float x, float y, float z, float radius) {
  for (int i = 0; i < 6; ++i) {
    const float* p = planes[i];
    if (p[0] * x + p[1] * y + p[2] * z + p[3] < -radius) return false;
  }
  return true;
}

void Prisms3D::extract_frustum() {
  float k[16];
  mat4_multiply(projection_matrix, view_matrix, k);
  // Row i of k is (k[i], k[4 + i], k[8 + i], k[12 + i]); each plane is row 3
  // plus or minus one of the others.
  static constexpr struct {
    int row;
    float sign;
  } PLANES[6] = {{0, -1}, {0, 1}, {1, 1}, {1, -1}, {2, -1}, {2, 1}};
  for (int i = 0; i < 6; ++i) {
    float* plane = frustum_planes[i];
    for (int c = 0; c < 4; ++c) plane[c] = k[4 * c + 3] + PLANES[i].sign * k[4 * c + PLANES[i].row];
    const float length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
    if (!(length > 0.0f) || !std::isfinite(length)) {
      // A far plane beyond single precision (far / near about 1e7 and more)
      // loses its normal: it admits every point.
      plane[0] = plane[1] = plane[2] = 0.0f;
      plane[3] = 1.0f;
      continue;
    }
    for (int c = 0; c < 4; ++c) plane[c] /= length;
  }
}

void Prisms3D::set_camera(float eye_x, float eye_y, float eye_z, float target_x, float target_y, float target_z) {
  camera_eye[0] = eye_x;
  camera_eye[1] = eye_y;
  camera_eye[2] = eye_z;
  camera_target[0] = target_x;
  camera_target[1] = target_y;
  camera_target[2] = target_z;
  e3d_matrix_look_at(camera_eye, camera_target, camera_up, view_matrix);
  reset_transforms();
  extract_frustum();
}

void Prisms3D::set_camera_up(float x, float y, float z) {
  camera_up[0] = x;
  camera_up[1] = y;
  camera_up[2] = z;
}

// The viewport is the device's window rectangle in every orientation, and the
// aspect ratio the rectangle's own as the user sees it: the orientation's turn
// in the projection carries it onto the window.
void Prisms3D::begin_scene(float near_z, float far_z, float fov) {
  device->depth_clear_pending = true;
  set_shadow_pass(false);
  view_cone_tan = fov + 5.0f <= 89.0f ? std::tan((fov + 5.0f) * E3D_DEG_TO_RAD) : std::tan(RAD_89);
  far_plane = far_z;
  near_plane = near_z;
  set_camera_up(0.0f, 1.0f, 0.0f);

  const int32_t* rect = device->viewport_rect();
  glMatrixMode(GL_PROJECTION);
  device->load_orientation_matrix();
  int window_w, window_h;
  device->apply_window_viewport(rect[0], rect[1], rect[2], rect[3], window_w, window_h);
  const float aspect = static_cast<float>(rect[2]) / static_cast<float>(rect[3]);
  if (fov > 0.0f) {
    const float t = near_z * e3d_poly_tan(fov * 3.1415927f / 360.0f);
    e3d_matrix_frustum(-aspect * t, aspect * t, -t, t, near_z, far_z, projection_matrix);
  } else {
    const float d = near_z * e3d_poly_tan(fov * -3.1415927f / 360.0f) * 100.0f;
    e3d_matrix_ortho(-aspect * d, aspect * d, -d, d, near_z, far_z, projection_matrix);
    view_cone_tan = std::tan(RAD_89);
  }

  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  dev_state_enable(RS_CULL_FACE);
  glFrontFace(GL_CCW);
  for (int e : {RS_FOG, RS_LINE_SMOOTH, RS_POINT_SMOOTH, RS_POLYGON_SMOOTH, RS_POLYGON_OFFSET_POINT, RS_AUTO_NORMAL})
    dev_state_disable(e);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
  for (int e : {RS_STENCIL_TEST, RS_NORMALIZE, RS_LIGHTING}) dev_state_disable(e);
  glShadeModel(GL_SMOOTH);
  dev_state_enable(RS_DITHER);
  glLightModelf(GL_LIGHT_MODEL_TWO_SIDE, 0.0f);
  set_zbuffer(true);

  sphere_mapping = false;
  shading_light_on = false;
  reset_transforms();
  set_cull_mode(0);
  set_texture_offset(0.0f, 0.0f);
  device->bind_sprite(-1, -1, 0);
  set_camera(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f);
}

void e3d_scene_matrices(const Prisms3D& engine, float view[16], float projection[16]) {
  std::memcpy(view, engine.view_matrix, sizeof engine.view_matrix);
  std::memcpy(projection, engine.projection_matrix, sizeof engine.projection_matrix);
}

void e3d_cmd_begin_3d(double near_z, double far_z, double fov) {
  Prisms3D* e = g_prisms3d;
  if (!e) return;
  e->clear_depth();
  e->begin_scene(static_cast<float>(near_z), static_cast<float>(far_z), static_cast<float>(fov));
  g_cull_face_sign = 0;
  e->set_cull_mode(0);
  e->light_mask = 0;
  e->shading_light_on = false;
  g_cur_texture_a = -1;
  g_cur_texture_b = -1;
  e->device->bind_sprite(-1, -1, g_e3d_texture_mode);
  e->device->apply_texture_filter();
  if (e->current_shader >= 0) {
    e->shader_uniform_int("TextureID1", 0, nullptr);
    e->shader_uniform_int("TextureID2", 1, nullptr);
  }
}

void e3d_cmd_end_3d() {
  Prisms3D* e = g_prisms3d;
  if (!e) return;
  e->set_shadow_pass(false);
  e->device->reset_render_state();
}

void e3d_cmd_camera(double eye_x, double eye_y, double eye_z, double target_x, double target_y, double target_z) {
  if (Prisms3D* e = g_prisms3d)
    e->set_camera(static_cast<float>(eye_x), static_cast<float>(eye_y), static_cast<float>(eye_z),
                  static_cast<float>(target_x), static_cast<float>(target_y), static_cast<float>(target_z));
}

void e3d_cmd_camera_up(double x, double y, double z) {
  if (Prisms3D* e = g_prisms3d) e->set_camera_up(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

void e3d_cmd_world_to_screen(double x, double y, double z, double& sx, double& sy, double& depth) {
  Prisms3D* e = g_prisms3d;
  if (!e) return;
  float fx, fy, fd;
  if (!e3d_project(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), fx, fy, fd,
                   e->device->viewport_rect(), e->projection_matrix, e->view_matrix))
    return;
  sx = fx;
  sy = fy;
  depth = fd;
}

// The screen y, down from the viewport's top, becomes the unprojection's y up
// from its bottom, so that a projected point comes back where it was.
void e3d_cmd_screen_to_world(double sx, double sy, double depth, double& x, double& y, double& z) {
  Prisms3D* e = g_prisms3d;
  if (!e) return;
  const int32_t* rect = e->device->viewport_rect();
  const float up = static_cast<float>(2 * rect[1] + rect[3]) - static_cast<float>(sy);
  float fx, fy, fz;
  if (!e3d_unproject(static_cast<float>(sx), up, static_cast<float>(depth), fx, fy, fz, rect, e->projection_matrix,
                     e->view_matrix))
    return;
  x = fx;
  y = fy;
  z = fz;
}
