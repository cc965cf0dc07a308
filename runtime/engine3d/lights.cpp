// The per-scene render state of the 3D engine: the eight OpenGL lights and
// their mask, the shading light that mesh drawing reads, fog, face culling,
// the depth test and depth clear, the texture offset and sphere mapping, and
// their commands. Lighting, fog, culling and the depth test switch through the
// render-state cache; the lights themselves are outside it.
#include <GL/gl.h>

#include <cmath>
#include <cstdint>

#include "core/maths.h"
#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "engine3d/transforms.h"
#include "gfx2d/render_state.h"

// The sign of the last value given to e3d_cmd_set_cull_face while an engine existed. set_cull_mode
// does not write it, so a direct call there leaves it as it was.
int32_t g_cull_face_sign = 0;

namespace {

// Debug marks of a light's position and a spot's direction.
constexpr int32_t LIGHT_MARK = 0x80C8FF;
constexpr int32_t SPOT_MARK = 0x6CAAE1;

}  // namespace

// Red is the low byte: 0x80C8FF gives 1.0, 200/255 and 128/255. Bits above the low 24 are ignored,
// so -1 comes out white.
void e3d_colour_floats(int32_t colour, float alpha, float out[4]) {
  out[0] = (colour & 0xFF) / 255.0f;
  out[1] = ((colour >> 8) & 0xFF) / 255.0f;
  out[2] = ((colour >> 16) & 0xFF) / 255.0f;
  out[3] = alpha;
}

// The negated test turns NaN into 0 as well, and the bound lies just under 2^63, so the cast to 64
// bits is defined. Only the low 32 bits are kept: 4294967295.0 becomes -1, the word set_fog takes
// as off.
int32_t e3d_colour_word(double colour) {
  if (!(std::fabs(colour) < 9.2e18)) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(colour)));
}

// A negative id only records the shading light. Other ids pick an OpenGL light by their low three
// bits, so id 9 is light 1. The cutoff then chooses the kind: exactly 0 is off, exactly 180
// directional, another value above 90 a point light, the rest a spot.
void Prisms3D::set_light(int32_t id, int32_t colour, float x, float y, float z, float dx, float dy, float dz,
                         float cutoff, int32_t debug) {
  if (id < 0) {
    // When the cutoff is practically 0 the light goes off but keeps its last colour and position;
    // the kind is still updated below.
    shading_light_on = std::fabs(cutoff) >= 0.00001f;
    if (shading_light_on) {
      shading_light_colour = colour;
      shading_light_pos[0] = x;
      shading_light_pos[1] = y;
      shading_light_pos[2] = z;
    }
    if (id == -3) {
      shading_light_kind = 3;
      set_shadow_pass(shading_light_on);
    } else {
      shading_light_kind = id == -1 ? 1 : 2;
    }
    return;
  }
  const int n = id & 7;
  const GLenum light = GL_LIGHT0 + n;
  if (cutoff == 0.0f) {
    glDisable(light);
    // One bit per enabled light. Lighting as a whole goes off only with the last bit: turning off
    // light 2 while light 0 burns leaves RS_LIGHTING on.
    light_mask &= static_cast<uint8_t>(~(1u << n));
    if (light_mask == 0) dev_state_disable(RS_LIGHTING);
    return;
  }
  const float position[4] = {x, y, z, 1.0f};
  float direction[4] = {dx, dy, dz, 0.0f};
  float rgba[4];
  e3d_colour_floats(colour, 1.0f, rgba);
  static constexpr float NO_SPECULAR[4] = {0.0f, 0.0f, 0.0f, 1.0f};

  dev_state_enable(RS_LIGHTING);
  glEnable(light);
  light_mask |= static_cast<uint8_t>(1u << n);
  glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
  // Placed through the current modelview matrix, the camera's view during a
  // scene: positions and directions are in world coordinates.
  glMatrixMode(GL_MODELVIEW);
  // Every way out below has to pop this matrix, the early return included.
  glPushMatrix();
  // With no position and no direction there is nothing to normalise, so the light shines from +z
  // (w = 0 makes it directional). The cutoff is not consulted and no debug mark is drawn.
  if (x == 0.0f && y == 0.0f && z == 0.0f && dx == 0.0f && dy == 0.0f && dz == 0.0f) {
    static constexpr float ALONG_Z[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    glLightfv(light, GL_POSITION, ALONG_Z);
    glLightfv(light, GL_DIFFUSE, rgba);
    glLightfv(light, GL_SPECULAR, NO_SPECULAR);
    glLightf(light, GL_SPOT_CUTOFF, 180.0f);
    glPopMatrix();
    return;
  }
  // OpenGL wants the vector towards a directional light, so the direction is negated: light
  // travelling along (0, 0, -1) is given as (0, 0, 1, 0). The position x, y, z then serves only
  // the debug mark.
  if (cutoff == 180.0f) {
    glLightf(light, GL_SPOT_CUTOFF, 180.0f);
    for (int i = 0; i < 3; ++i) direction[i] = -direction[i];
    e3d_normalise(direction);
    glLightfv(light, GL_POSITION, direction);
    glLightfv(light, GL_DIFFUSE, rgba);
    glLightfv(light, GL_SPECULAR, NO_SPECULAR);
  } else if (cutoff > 90.0f) {
    // OpenGL accepts a spot cutoff of 0 to 90 or exactly 180, so a value such as 120 becomes 180:
    // a light at the position, shining all round, its direction unused.
    glLightf(light, GL_SPOT_CUTOFF, 180.0f);
    glLightfv(light, GL_POSITION, position);
    glLightfv(light, GL_DIFFUSE, rgba);
    glLightfv(light, GL_SPECULAR, rgba);
  } else {
    glLightf(light, GL_SPOT_CUTOFF, cutoff);
    e3d_normalise(direction);
    glLightfv(light, GL_POSITION, position);
    glLightfv(light, GL_SPOT_DIRECTION, direction);
    glLightfv(light, GL_DIFFUSE, rgba);
    glLightfv(light, GL_SPECULAR, rgba);
  }
  glPopMatrix();
  if (debug == 0) return;
  draw_point(position, LIGHT_MARK, 40.0f);
  if (cutoff <= 90.0f) {
    const float end[3] = {x + 500.0f * direction[0], y + 500.0f * direction[1], z + 500.0f * direction[2]};
    draw_line(position, end, SPOT_MARK, 3.0f);
  }
}

// The light travels from the eye towards the world origin. An eye at (0, 0, 10) gives the light
// vector (0, 0, 1, 0); an eye at the origin makes all six values zero and takes set_light's
// fallback along z.
void Prisms3D::set_light_default(int32_t id, int32_t colour) {
  set_light(id, colour, camera_eye[0], camera_eye[1], camera_eye[2], -camera_eye[0], -camera_eye[1], -camera_eye[2],
            180.0f, 0);
}

// In the exponential mode first is the density and second is unused; in mode 0 they are the start
// and end distances.
void Prisms3D::set_fog(int32_t colour, int32_t mode, float first, float second) {
  if (colour == -1) {
    dev_state_disable(RS_FOG);
    return;
  }
  dev_state_enable(RS_FOG);
  if (mode != 0) {
    glFogf(GL_FOG_MODE, GL_EXP);
    glFogf(GL_FOG_DENSITY, first);
  } else {
    glFogf(GL_FOG_MODE, GL_LINEAR);
    // Both zero stand for the whole depth range of the view.
    if (first == 0.0f && second == 0.0f) {
      first = near_plane;
      second = far_plane;
    }
    glFogf(GL_FOG_START, first);
    glFogf(GL_FOG_END, second);
  }
  float rgba[4];
  e3d_colour_floats(colour, 0.0f, rgba);
  glFogfv(GL_FOG_COLOR, rgba);
}

// The culled face stays OpenGL's default, the back.
void Prisms3D::set_cull_mode(int32_t mode) {
  // Stored before the switch, so a mode other than -1, 0 or 1 is remembered while OpenGL's state
  // stays as it was.
  cull_mode = static_cast<int8_t>(mode);
  switch (mode) {
    case 0:
      dev_state_disable(RS_CULL_FACE);
      break;
    case 1:
      // Clockwise faces become the front, so the counter-clockwise ones are culled; mode -1 is the
      // reverse.
      glFrontFace(GL_CW);
      dev_state_enable(RS_CULL_FACE);
      break;
    case -1:
      dev_state_enable(RS_CULL_FACE);
      glFrontFace(GL_CCW);
      break;
    default:
      break;
  }
}

// With the test off OpenGL writes no depth either, so what is drawn then does not hide later
// geometry.
void Prisms3D::set_zbuffer(bool on) {
  if (on) {
    dev_state_enable(RS_DEPTH_TEST);
    glDepthFunc(GL_LESS);
  } else {
    dev_state_disable(RS_DEPTH_TEST);
  }
}

// glClear obeys the depth mask and scissor in force, so the shadow pass is ended first.
void Prisms3D::clear_depth() {
  set_shadow_pass(false);
  glClear(GL_DEPTH_BUFFER_BIT);
}

void Prisms3D::set_texture_offset(float u, float v) {
  texture_offset_u = u;
  texture_offset_v = v;
}

// Like the other commands, does nothing without an engine. Cutoffs of 0 and 180 survive the
// narrowing to float exactly, as set_light's equality tests need.
void e3d_cmd_light(int32_t id, int32_t colour, double x, double y, double z, double dx, double dy, double dz,
                   double cutoff) {
  if (Prisms3D* e = g_prisms3d)
    e->set_light(id, colour, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                 static_cast<float>(dx), static_cast<float>(dy), static_cast<float>(dz), static_cast<float>(cutoff),
                 g_debug_mode);
}

void e3d_cmd_light_default(int32_t id, int32_t colour) {
  if (Prisms3D* e = g_prisms3d) e->set_light_default(id, colour);
}

void e3d_cmd_fog(double colour, double mode, double first, double second) {
  if (Prisms3D* e = g_prisms3d)
    e->set_fog(e3d_colour_word(colour), math_trunc_to_int(mode), static_cast<float>(first), static_cast<float>(second));
}

void e3d_cmd_set_cull_face(int32_t n) {
  Prisms3D* e = g_prisms3d;
  if (!e) return;
  // Reduced to a sign, so that 7 acts as 1 and set_cull_mode gets only modes it handles.
  g_cull_face_sign = n > 0 ? 1 : n < 0 ? -1 : 0;
  e->set_cull_mode(g_cull_face_sign);
}

void e3d_cmd_depth_test(int32_t on) {
  if (Prisms3D* e = g_prisms3d) e->set_zbuffer(on != 0);
}

void e3d_cmd_clear_depth() {
  if (Prisms3D* e = g_prisms3d) e->clear_depth();
}

void e3d_cmd_texture_offset(double u, double v) {
  if (Prisms3D* e = g_prisms3d) e->set_texture_offset(static_cast<float>(u), static_cast<float>(v));
}

void e3d_cmd_sphere_mapping(int32_t on) {
  if (Prisms3D* e = g_prisms3d) e->sphere_mapping = on != 0;
}
