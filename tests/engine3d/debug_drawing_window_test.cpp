// Debug drawing in a 3D scene on a real window (Mesa under X): points, lines,
// axes, wire spheres and boxes, sprites and text read back where the camera
// puts them, the state each leaves behind, the geometry of the wire sphere
// through OpenGL's feedback mode, and the marks that the light and collision
// commands draw in debug mode.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime_state.h"
#include "cube_fixture.h"
#include "engine3d/engine.h"
#include "gfx2d/device_fixture.h"
#include "gfx2d/fonts.h"
#include "gfx2d/pixel_buffer.h"
#include "gfx2d/render_state.h"
#include "owned_text.h"

namespace {

constexpr int32_t RED = 0x0000FF, GREEN = 0x00FF00, BLUE = 0xFF0000, YELLOW = 0x00FFFF, MAGENTA = 0xFF00FF;

int32_t word(const Rgba& p) { return p.r | p.g << 8 | p.b << 16; }

// Two colour words within 8 in each channel.
bool near(int32_t a, int32_t b) {
  for (int shift : {0, 8, 16})
    if (std::abs(((a >> shift) & 0xFF) - ((b >> shift) & 0xFF)) > 8) return false;
  return true;
}

// A scene on the black window, the camera on the z axis 10 from the origin.
class DebugDrawingTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    g_prisms3d = new Prisms3D(device);
    dev_set_scene_matrix_source(e3d_scene_matrices);
    e3d_cmd_begin_3d(1, 200, 60);
    e3d_cmd_camera(0, 0, 10, 0, 0, 0);
    clear();
  }
  void TearDown() override {
    g_debug_mode = 0;
    e3d_cmd_end_3d();
    dev_set_scene_matrix_source(nullptr);
    delete g_prisms3d;
    g_prisms3d = nullptr;
    DeviceTest::TearDown();
  }
  Prisms3D& engine() { return *g_prisms3d; }
  void clear() {
    draw_set_clear_colour(0);
    e3d_cmd_clear_depth();
  }

  // The window pixel under a world point.
  void window_point(double x, double y, double z, int& wx, int& wy) {
    double sx = -1, sy = -1, depth = -1;
    e3d_cmd_world_to_screen(x, y, z, sx, sy, depth);
    wx = static_cast<int>(std::floor(sx));
    wy = static_cast<int>(std::floor(sy));
  }
  int32_t at(double x, double y, double z) {
    glFinish();
    int wx, wy;
    window_point(x, y, z, wx, wy);
    return word(pixel(wx, wy));
  }
  // Some pixel within two of the point's shows the colour on the black
  // background, at least at 40 % (a thin smoothed line covers its pixels only
  // in part).
  bool shows(double x, double y, double z, int32_t colour) {
    glFinish();
    int wx, wy;
    window_point(x, y, z, wx, wy);
    const double want[3] = {static_cast<double>(colour & 0xFF), static_cast<double>((colour >> 8) & 0xFF),
                            static_cast<double>((colour >> 16) & 0xFF)};
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) {
        const Rgba p = pixel(wx + dx, wy + dy);
        const double got[3] = {static_cast<double>(p.r), static_cast<double>(p.g), static_cast<double>(p.b)};
        const double coverage = std::max({got[0], got[1], got[2]}) / 255;
        bool close = coverage >= 0.4;
        for (int c = 0; c < 3; ++c) close &= std::fabs(got[c] - coverage * want[c]) <= 30;
        if (close) return true;
      }
    }
    return false;
  }
  // The colour, material, smoothing, texturing and arrays that every mark
  // leaves.
  void expect_state_after(const std::string& what) {
    const float want[4] = {1, 1, 1, device->global_alpha};
    float current[4];
    glGetFloatv(GL_CURRENT_COLOR, current);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(current[i], want[i]) << what << ": colour " << i;
    EXPECT_EQ(g_colour_cache.r, 1) << what;
    EXPECT_EQ(g_colour_cache.a, device->global_alpha) << what;
    for (GLenum cap : {GL_COLOR_MATERIAL, GL_POINT_SMOOTH, GL_LINE_SMOOTH, GL_TEXTURE_2D, GL_VERTEX_ARRAY, GL_COLOR_ARRAY})
      EXPECT_FALSE(glIsEnabled(cap)) << what << ": capability 0x" << std::hex << cap;
    float size = 0, width = 0;
    glGetFloatv(GL_POINT_SIZE, &size);
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(size, 1) << what;
    EXPECT_EQ(width, 1) << what;
    EXPECT_EQ(get(GL_MODELVIEW_STACK_DEPTH), 1) << what;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;
  }

  // The world points of the line segments a drawing sends down, from OpenGL's
  // feedback buffer (window coordinates) taken back through the camera.
  std::vector<std::array<float, 3>> segment_ends(const std::function<void()>& draw) {
    std::vector<GLfloat> buffer(1 << 16);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint count = glRenderMode(GL_RENDER);
    std::vector<std::array<float, 3>> ends;
    const int32_t viewport[4] = {0, 0, device->width, device->height};
    for (GLint i = 0; i < count;) {
      const GLfloat token = buffer[i++];
      const int vertices = token == GL_POINT_TOKEN ? 1 : token == GL_PASS_THROUGH_TOKEN ? 0 : 2;
      if (token == GL_PASS_THROUGH_TOKEN) ++i;
      for (int v = 0; v < vertices; ++v, i += 3) {
        float x, y, z;
        e3d_unproject(buffer[i], buffer[i + 1], buffer[i + 2], x, y, z, viewport, engine().projection_matrix,
                      engine().view_matrix);
        if (token != GL_POINT_TOKEN) ends.push_back({x, y, z});
      }
    }
    return ends;
  }
};

TEST_F(DebugDrawingTest, PointsAndLinesLandWhereTheCameraPutsThem) {
  e3d_cmd_draw_point(2, 1, 0, 9, RED);
  expect_state_after("point");
  e3d_cmd_draw_line(-3, -2, 0, 3, -2, 0, 5, GREEN);
  expect_state_after("line");
  EXPECT_EQ(at(2, 1, 0), RED);
  EXPECT_EQ(at(2.6, 1, 0), 0) << "beyond the point's 9 pixels";
  EXPECT_EQ(at(0, -2, 0), GREEN);
  EXPECT_EQ(at(0, -2.5, 0), 0);
  EXPECT_EQ(at(3.5, -2, 0), 0) << "beyond the line's end";

  // Sizes below 1 become 1: OpenGL refuses a size of 0.
  e3d_cmd_draw_point(-2, 1, 0, 0, RED);
  e3d_cmd_draw_line(0, 0, 0, 0, 1, 0, -3, RED);
  expect_state_after("size and width 0");
  // A line of no length still sends its two vertices.
  const float p[3] = {1, 1, 1};
  EXPECT_EQ(segment_ends([&] { engine().draw_line(p, p, RED, 1); }).size(), 2u);

  // Unlit while a light is on, and lighting on again afterwards.
  e3d_cmd_light(0, 0x202020, 0, 0, 5, 0, 0, 0, 120);
  clear();
  e3d_cmd_draw_point(0, 0, 0, 9, BLUE);
  EXPECT_EQ(at(0, 0, 0), BLUE) << "not darkened by the dim light";
  EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
  e3d_cmd_light(0, 0, 0, 0, 0, 0, 0, 0, 0);
  e3d_cmd_draw_point(0, 0, 0, 9, BLUE);
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING)) << "no light, no lighting";
}

struct Mark {
  bool point;
  float start[3], end[3];
  int32_t colour;
  float size;
};

// The viewer's overlays over twelve triangles that overlap at several depths:
// per triangle its edges (1.75 wide), its centre (4), its corners' normals (1
// wide) and its corners (6), each in corner colours of its own, with some
// groups left out so that two sizes or two widths follow each other, and in
// place of the edges now and then a line as wide as the corners are large.
std::vector<Mark> overlay_marks() {
  std::vector<Mark> marks;
  auto line = [&](const float* a, const float* b, int32_t colour, float width) {
    marks.push_back({false, {a[0], a[1], a[2]}, {b[0], b[1], b[2]}, colour, width});
  };
  auto point = [&](const float* a, int32_t colour, float size) {
    marks.push_back({true, {a[0], a[1], a[2]}, {}, colour, size});
  };
  for (int t = 0; t < 12; ++t) {
    float p[3][3], tips[3][3], centre[3] = {};
    int32_t colours[3];
    for (int k = 0; k < 3; ++k) {
      const float a = 0.7f * t + 2.1f * k;
      p[k][0] = std::cos(a) * (1 + 0.2f * t);
      p[k][1] = std::sin(a) * (1 + 0.15f * t);
      p[k][2] = 0.3f * ((t * 7 + k * 3) % 5) - 0.6f;
      tips[k][0] = p[k][0] * 1.3f;
      tips[k][1] = p[k][1] * 1.3f;
      tips[k][2] = p[k][2] + 0.5f;
      for (int i = 0; i < 3; ++i) centre[i] += p[k][i] / 3;
      colours[k] = 0x402000 * k + 0x1F3F5F * (t % 4) + 0x10;
    }
    if (t % 4 == 3) line(p[0], p[1], 0x2040C0, 6);
    else
      for (int k = 0; k < 3; ++k) line(p[k], p[(k + 1) % 3], 0x101010 + 0x30 * k, 1.75f);
    if (t % 3 != 1) point(centre, 0x80FF80, 4);
    if (t % 2 == 0)
      for (int k = 0; k < 3; ++k) line(p[k], tips[k], colours[k], 1);
    for (int k = 0; k < 3; ++k) point(p[k], colours[k], 6);
  }
  return marks;
}

void draw_through_the_engine(const std::vector<Mark>& marks) {
  for (const Mark& m : marks) {
    if (m.point) g_prisms3d->draw_point(m.start, m.colour, m.size);
    else g_prisms3d->draw_line(m.start, m.end, m.colour, m.size);
  }
}

// Each mark in a draw of its own, in plain OpenGL: unlit, the colour
// tracked by the material, smoothed, the state put back after it.
void draw_one_by_one_in_opengl(const std::vector<Mark>& marks) {
  for (const Mark& m : marks) {
    float rgba[4];
    e3d_colour_floats(m.colour, 1, rgba);
    glEnable(GL_COLOR_MATERIAL);
    glColor4fv(rgba);
    glDisable(GL_LIGHTING);
    const GLenum smoothing = m.point ? GL_POINT_SMOOTH : GL_LINE_SMOOTH;
    glEnable(smoothing);
    if (m.point) glPointSize(m.size);
    else glLineWidth(m.size);
    glBegin(m.point ? GL_POINTS : GL_LINES);
    glVertex3fv(m.start);
    if (!m.point) glVertex3fv(m.end);
    glEnd();
    glPointSize(1);
    glLineWidth(1);
    glDisable(smoothing);
    glColor4f(1, 1, 1, 1);
    glDisable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHTING);
  }
}

// Points and lines a few pixels apart about the plane z = 0, near and far
// from the camera by turns, unit world units a pixel: rows of a point 6
// large, a line 1.75 wide, a point 4 large and a line 1 wide, again and
// again, the next a gap further on, the gap from 2 to 11.4 pixels by rows,
// each row set off by a further part of a pixel; and halfway a line from
// behind the eye.
std::vector<Mark> marks_a_few_pixels_apart(float unit) {
  std::vector<Mark> marks;
  for (int row = 0; row < 48; ++row) {
    if (row == 24) marks.push_back({false, {-1, -1, 20}, {0.5f, 0.5f, 0}, 0x3060F0, 1.75f});
    const float gap = (2 + 0.2f * row) * unit, y = (row - 24) * 12 * unit;
    for (int i = 0; i < 12; ++i) {
      const float x = (i - 6) * gap + 0.37f * row * unit, z = i % 2 ? 0.3f : -0.3f;
      const int32_t colour = 0x203040 * (i % 4 + 1) + 0x0F * row;
      const float sizes[4] = {6, 1.75f, 4, 1};
      if (i % 2 == 0) marks.push_back({true, {x, y, z}, {}, colour, sizes[i % 4]});
      else marks.push_back({false, {x, y - 5 * unit, z}, {x, y + 5 * unit, z}, colour, sizes[i % 4]});
    }
  }
  return marks;
}

// Lines from behind the eye, which may reach any pixel, each after a point of
// its size elsewhere and before points of that size on the line: those points
// come after the line.
std::vector<Mark> points_on_lines_from_behind_the_eye() {
  std::vector<Mark> marks;
  for (int k = 0; k < 8; ++k) {
    const float a = 0.785f * k + 0.3f, c = std::cos(a), s = std::sin(a);
    const float from[3] = {-0.2f * c, -0.2f * s, 20}, to[3] = {3 * c, 3 * s, 0};
    const float size = k % 2 ? 6.0f : 4.0f;
    marks.push_back({true, {-3.5f * c, -3.5f * s, 0}, {}, 0x20A040 + 0x10 * k, size});
    marks.push_back({false, {from[0], from[1], from[2]}, {to[0], to[1], to[2]}, 0x3060F0 - 0x0C * k, size});
    for (float u : {0.7f, 0.85f, 0.97f}) {
      float on[3];
      for (int i = 0; i < 3; ++i) on[i] = from[i] + u * (to[i] - from[i]);
      marks.push_back({true, {on[0], on[1], on[2]}, {}, 0xF0C020 - 0x1000 * k, size});
    }
  }
  return marks;
}

// Drawn lit and blended, so that the smoothed edges show what lies below them.
TEST_F(DebugDrawingTest, ABatchOfMarksDrawsThePixelsOfTheMarksEachInADrawOfItsOwn) {
  e3d_cmd_light(0, 0x606060, 0, 0, 5, 0, 0, 0, 120);
  draw_set_alpha_mode(-1);
  double x0, x1, y, depth;
  e3d_cmd_world_to_screen(0, 0, 0, x0, y, depth);
  e3d_cmd_world_to_screen(1, 0, 0, x1, y, depth);
  const struct {
    const char* name;
    std::vector<Mark> marks;
  } cases[] = {
      {"overlapping triangles", overlay_marks()},
      {"marks a few pixels apart", marks_a_few_pixels_apart(static_cast<float>(1 / (x1 - x0)))},
      {"points on lines from behind the eye", points_on_lines_from_behind_the_eye()},
  };
  auto picture = [&](const std::function<void()>& draw) {
    clear();
    draw();
    glFinish();
    std::vector<uint8_t> rgba(4 * device->width * device->height);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, device->width, device->height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> reference = picture([&] { draw_one_by_one_in_opengl(c.marks); });
    int lit = 0;
    for (size_t i = 0; i < reference.size(); i += 4) lit += reference[i] + reference[i + 1] + reference[i + 2] > 0;
    EXPECT_GT(lit, 2000) << c.name;
    auto differing = [&](const std::vector<uint8_t>& shown) {
      int n = 0;
      for (size_t i = 0; i < reference.size(); i += 4) n += !std::equal(&reference[i], &reference[i + 3], &shown[i]);
      return n;
    };
    EXPECT_EQ(differing(picture([&] { draw_through_the_engine(c.marks); })), 0)
        << c.name << " one by one, of " << lit << " lit";
    expect_state_after("marks one by one");
    EXPECT_EQ(differing(picture([&] {
                engine().begin_marks();
                draw_through_the_engine(c.marks);
                engine().end_marks();
              })),
              0)
        << c.name << " in a batch, of " << lit << " lit";
    expect_state_after("batch");
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
  }

  // The marks wait until the end.
  clear();
  engine().begin_marks();
  e3d_cmd_draw_line(-3, -2, 0, 3, -2, 0, 5, GREEN);
  e3d_cmd_draw_line(-3, 0, 0, 3, 0, 0, 3, GREEN);
  EXPECT_EQ(at(0, -2, 0), 0);
  EXPECT_EQ(at(0, 0, 0), 0);
  engine().end_marks();
  EXPECT_EQ(at(0, -2, 0), GREEN);
  EXPECT_EQ(at(0, 0, 0), GREEN);
  e3d_cmd_light(0, 0, 0, 0, 0, 0, 0, 0, 0);
}

TEST_F(DebugDrawingTest, AxesStandAtTheWorldPointWhateverTheTransforms) {
  e3d_cmd_camera(25, 20, 40, 0, 0, 0);
  e3d_cmd_move(5, 0, 0);
  glTranslatef(0, 5, 0);
  e3d_cmd_draw_axes(0, 0, 0);
  glLoadMatrixf(engine().view_matrix);
  expect_state_after("axes");
  struct Probe {
    double x, y, z;
    int32_t colour;
  } probes[] = {
      {10, 0, 0, RED},     {0, 10, 0, GREEN},       {0, 0, 10, BLUE},
      {17.5, 2.5, 0, RED},  // the barb from the tip back to (15, 5, 0)
      {0, 17.5, 2.5, GREEN}, {2.5, 0, 17.5, BLUE},
  };
  for (const Probe& p : probes)
    EXPECT_TRUE(shows(p.x, p.y, p.z, p.colour)) << "(" << p.x << ", " << p.y << ", " << p.z << ")";
  EXPECT_FALSE(shows(5, 10, 0, GREEN)) << "not moved by the transform stack";
  EXPECT_FALSE(shows(0, 15, 0, RED)) << "not moved by the OpenGL matrix";
}

TEST_F(DebugDrawingTest, WireSpheresAndBoxes) {
  const float centre[3] = {1, 0, 0};
  engine().draw_wire_sphere(centre, 3, RED, 3);
  expect_state_after("sphere");
  EXPECT_FALSE(glIsEnabled(GL_BLEND)) << "blending stays off";
  // Where an edge's normalised midpoint lies on the outline, and beyond it.
  EXPECT_EQ(at(4, 0, 0), RED);
  EXPECT_EQ(at(1, 3, 0), RED);
  EXPECT_EQ(at(1, 0, 3), RED) << "the nearest point, at the sphere's middle";
  EXPECT_EQ(at(4.5, 0, 0), 0);
  EXPECT_EQ(at(1, 3.5, 0), 0);

  // 80 line loops of three segments, every corner on the sphere.
  const auto ends = segment_ends([&] { engine().draw_wire_sphere(centre, 3, RED, 1); });
  EXPECT_EQ(ends.size(), 2u * 240);
  for (const auto& e : ends) {
    const double r = std::hypot(e[0] - 1, e[1], e[2]);
    ASSERT_NEAR(r, 3, 0.01) << "(" << e[0] << ", " << e[1] << ", " << e[2] << ")";
  }
  const float origin[3] = {0, 0, 0};
  for (const auto& e : segment_ends([&] { engine().draw_wire_sphere(origin, 0, RED, 1); }))
    ASSERT_NEAR(std::hypot(e[0], e[1], e[2]), 0, 1e-2) << "radius 0 collapses to the centre";

  clear();
  const float box_centre[3] = {0, 0, 0}, a[3] = {2, 0, 0}, b[3] = {0, 1, 0}, c[3] = {0, 0, 1};
  engine().draw_wire_box(box_centre, a, b, c, GREEN, 3);
  expect_state_after("box");
  EXPECT_EQ(at(0, 1, 1), GREEN) << "the front face's top edge";
  EXPECT_EQ(at(2, 0, 1), GREEN) << "its right edge";
  EXPECT_EQ(at(0, 0, 1), 0) << "the middle of the front face";
  EXPECT_EQ(at(2.4, 0, 1), 0);
  const auto box_ends = segment_ends([&] { engine().draw_wire_box(box_centre, a, b, c, GREEN, 1); });
  EXPECT_EQ(box_ends.size(), 2u * 12);
}

TEST_F(DebugDrawingTest, SpritesAndTextAtA3DPoint) {
  PixelBuffer image;
  img_buffer_size(image, 16, 16);
  for (int i = 0; i < 16 * 16; ++i) {
    uint8_t* px = image.pixels + 4 * i;
    px[0] = 255, px[1] = 0, px[2] = 255, px[3] = 255;
  }
  ASSERT_TRUE(device->set_sprite_from_image(5, image, -1, false));
  img_buffer_reset(image);

  // Counter-clockwise to the camera, drawn though the program culls them.
  e3d_cmd_set_cull_face(1);
  e3d_cmd_sprite_in_3d(5, 1, -1, 0, 0.1);  // 0.8 wide, 0.8 high, standing on the point
  EXPECT_EQ(at(1, -0.6, 0), MAGENTA);
  EXPECT_EQ(at(1, -1.1, 0), 0) << "below its bottom edge";
  EXPECT_EQ(at(1.5, -0.6, 0), 0) << "beside it";
  EXPECT_EQ(engine().cull_mode, 1);
  EXPECT_EQ(get(GL_FRONT_FACE), GL_CW);
  engine().set_cull_mode(2);
  e3d_cmd_sprite_in_3d(-1, 1, -1, 0, 0.1);
  EXPECT_EQ(engine().cull_mode, 2) << "slot -1 does nothing";

  // Text in the built-in font, flat at the projected point and facing the camera.
  device->build_default_font(0);
  font_select(0, 1);
  clear();
  Text text("HH");
  auto ink_around = [&](double x, double y, double z, int left, int right, int up, int down) {
    glFinish();
    int wx, wy, ink = 0;
    window_point(x, y, z, wx, wy);
    for (int py = wy - up; py <= wy + down; ++py)
      for (int px = wx - left; px <= wx + right; ++px) ink += word(pixel(px, py)) != 0;
    return ink;
  };
  e3d_cmd_print_3d(text.s, -3, 2, 0, 0, 0);
  EXPECT_GT(ink_around(-3, 2, 0, 8, 8, 8, 0), 10) << "flat: centred over the point";
  EXPECT_EQ(ink_around(-3, -2, 0, 20, 20, 20, 20), 0);
  e3d_cmd_print_3d(text.s, 3, -2, 0, 0.1, 0);
  EXPECT_GT(ink_around(3, -1.6, 0, 12, 12, 12, 12), 10) << "facing the camera, 0.8 high";
  EXPECT_EQ(ink_around(3, 2, 0, 20, 20, 20, 20), 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DebugDrawingTest, LightAndCollisionCommandsMarkTheirProbesInDebugMode) {
  e3d_cmd_light(0, 0xFFFFFF, 0, 3, 0, 0, -1, 0, 30);
  EXPECT_EQ(at(0, 3, 0), 0) << "no marks outside debug mode";
  g_debug_mode = 1;
  e3d_cmd_light(0, 0xFFFFFF, 0, 3, 0, 0, -1, 0, 30);
  EXPECT_TRUE(near(at(0, -2, 0), 0x6CAAE1)) << "the spot's direction, 3 wide";
  EXPECT_EQ(at(0.5, 3, 0), 0x80C8FF) << "the light's place, 40 wide";
  EXPECT_EQ(at(0, 3.5, 0), 0x80C8FF);
  clear();
  e3d_cmd_light(1, 0xFFFFFF, 0, 0, 0, 0, 0, 0, 45);
  EXPECT_EQ(at(0, 0, 0), 0) << "no mark for the default light";
  e3d_cmd_light(0, 0, 0, 0, 0, 0, 0, 0, 0);
  e3d_cmd_light(1, 0, 0, 0, 0, 0, 0, 0, 0);

  build_triangles(engine(), 1, cube(1));

  clear();
  EXPECT_EQ(e3d_cmd_collide_sphere(1, 0, 0.5, 0.3, 0.2, 1.2), 1);
  EXPECT_EQ(at(0.8, 0.2, 1.2), RED) << "a hit: red, 5 wide";
  EXPECT_EQ(e3d_cmd_collide_sphere(1, 0, 0.5, -4, 2, 0), 0);
  EXPECT_TRUE(shows(-3.5, 2, 0, GREEN)) << "none: thin green";
  EXPECT_EQ(e3d_cmd_collide_box(1, 0, 3, -2, 1, 1, 1, 1), 0);
  EXPECT_TRUE(shows(3.5, -1.5, 1.5, GREEN));
  EXPECT_EQ(e3d_cmd_collide_box(1, 0, -3, -3, 1, 4.4, 4.4, 1), 1);
  EXPECT_EQ(at(-0.8, -1.5, 1.5), RED) << "the hit box's front edge";

  clear();
  // From (-5, y, 0) along x: the line runs from the origin to the hit, or
  // 1000 along the ray without one.
  struct Ray {
    const char* what;
    double y, dx, distance;
    int32_t colour;
    double inside_x, beyond_x;
  } rays[] = {
      {"a hit in front: green, 5 wide", 0, 1, 4, GREEN, -3, 0},
      {"behind: yellow, 5 wide", 0, -1, -4, YELLOW, -3, 0},
      {"none: red, 1 wide", 3, 1, 0, RED, 4, -5.5},
  };
  for (const Ray& r : rays) {
    clear();
    EXPECT_NEAR(e3d_cmd_collide_ray(1, 0, -5, r.y, 0, r.dx, 0, 0), r.distance, 1e-5) << r.what;
    EXPECT_TRUE(shows(r.inside_x, r.y, 0, r.colour)) << r.what;
    EXPECT_FALSE(shows(r.beyond_x, r.y, 0, r.colour)) << r.what << ": beyond the line";
    EXPECT_FALSE(shows(-5.5, r.y, 0, r.colour)) << r.what << ": before the origin";
  }
  expect_state_after("collision marks");
}

}  // namespace
