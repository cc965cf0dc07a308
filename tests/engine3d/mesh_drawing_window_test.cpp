// Mesh drawing on a real window (Mesa under X), read back pixel by pixel:
// objects loaded from mox and model files and drawn through the commands land
// where the camera and the transforms put them, lit by each light kind, fogged,
// culled by each mode, textured from the device's slots and from a model's own
// list, blended and interpolated between frames, DOT3 bump-mapped on two
// texture units; a mesh outside the view makes no OpenGL call, a tiny one
// scaled up into it is drawn; a large mesh shows whole; one without triangles
// shows nothing; the state the draw leaves behind.
#define GL_GLEXT_PROTOTYPES
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <string>

#include "gfx2d/pixel_buffer.h"
#include "gfx2d/render_state.h"
#include "mesh_drawing_fixture.h"
#include "owned_text.h"

namespace {

TEST_F(MeshDrawingTest, AnObjectLandsWhereTheCameraAndTheTransformsPutIt) {
  load(1, quad_mox({{0, 0, 1}}));
  load(2, quad_mox({{0, 0, 1}}, RED));
  scene();
  e3d_cmd_move(3, 0, 0);
  e3d_cmd_scale(0.5, 0.5, 0.5);
  e3d_cmd_draw_object(1, 0);
  e3d_cmd_pop_matrix();
  e3d_cmd_move(-2, 1, 0);
  e3d_cmd_draw_object(2, 0);
  EXPECT_EQ(word(at(3.3, 0.3)), WHITE);
  EXPECT_EQ(word(at(3.7, 0)), 0) << "scaled to half its size";
  EXPECT_EQ(word(at(-2.9, 1.9)), RED) << "its vertex colours";
  EXPECT_EQ(word(at(0, 0)), 0);

  scene();
  e3d_cmd_camera(3, 0, 10, 3, 0, 0);
  e3d_cmd_move(3, 0, 0);
  e3d_cmd_draw_object(1, 0);
  EXPECT_EQ(word(at(3, 0)), WHITE);
  EXPECT_EQ(pixel(160, 120), (Rgba{255, 255, 255, 255})) << "the camera looks at it: the window's middle";
}

TEST_F(MeshDrawingTest, EachLightKindLightsTheObject) {
  load(1, quad_mox({{0, 0, 2}}, WHITE, 16));
  struct Case {
    const char* name;
    float x, y, z, dx, dy, dz, cutoff;
    bool lit_centre, lit_edge;
  };
  const Case cases[] = {
      {"default light", 0, 0, 0, 0, 0, 0, 360, true, true},
      {"directional light towards the quad", 1, 1, 1, 0, 0, -1, 180, true, true},
      {"directional light from behind", 1, 1, 1, 0, 0, 1, 180, false, false},
      {"point light in front", 0, 0, 3, 0, 0, 0, 120, true, true},
      {"point light behind", 0, 0, -3, 0, 0, 0, 120, false, false},
      {"narrow spot light", 0, 0, 5, 0, 0, -1, 8, true, false},
  };
  for (const Case& c : cases) {
    scene();
    e3d_cmd_light(0, RED, c.x, c.y, c.z, c.dx, c.dy, c.dz, c.cutoff);
    e3d_cmd_draw_object(1, 0);
    const Rgba centre = at(0, 0), edge = at(1.8, 1.8);
    EXPECT_EQ(centre.r > 200, c.lit_centre) << c.name << ": centre " << centre;
    EXPECT_EQ(edge.r > 150, c.lit_edge) << c.name << ": edge " << edge;
    EXPECT_LT(centre.g, 40) << c.name << ": red light on a white quad";
    e3d_cmd_light(0, RED, 0, 0, 0, 0, 0, 0, 0);
  }
}

TEST_F(MeshDrawingTest, FogFadesTheObjectTowardsTheFogColour) {
  load(1, quad_mox({{0, 0, 1}}));
  scene();
  e3d_cmd_fog(GREEN, 0, 1, 11);
  e3d_cmd_draw_object(1, 0);
  // 10 units away on fog from 1 to 11: a tenth of the object's own colour.
  const Rgba fogged = at(0, 0);
  EXPECT_NEAR(fogged.r, 26, 4) << fogged;
  EXPECT_EQ(fogged.g, 255);
  scene();
  e3d_cmd_fog(-1, 0, 0, 0);
  e3d_cmd_draw_object(1, 0);
  EXPECT_EQ(word(at(0, 0)), WHITE) << "fog off";
}

TEST_F(MeshDrawingTest, EachCullingModeDrawsItsFaces) {
  load(1, quad_mox({{0, 0, 1}}));
  // The quad is counter-clockwise seen from the front (+z).
  struct Case {
    int mode;
    bool front, back;
  };
  for (const Case c : {Case{0, true, true}, Case{-1, true, false}, Case{1, false, true}, Case{-7, true, false}}) {
    for (bool from_front : {true, false}) {
      scene(from_front ? 10 : -10);
      e3d_cmd_set_cull_face(c.mode);
      e3d_cmd_draw_object(1, 0);
      EXPECT_EQ(word(at(0, 0)) == WHITE, from_front ? c.front : c.back)
          << "mode " << c.mode << (from_front ? ", front" : ", back");
    }
  }
}

TEST_F(MeshDrawingTest, TexturesComeFromTheDevicesSlotsOrTheModelsOwnList) {
  load(1, quad_mox({{0, 0, 1}}));
  sprite(3, RED, GREEN);
  scene();
  e3d_cmd_set_textures(3, -1);
  e3d_cmd_draw_object(1, 0);
  EXPECT_EQ(word(at(-0.5, 0)), RED);
  EXPECT_EQ(word(at(0.5, 0)), GREEN);
  scene();
  e3d_cmd_set_textures(3, -1);
  e3d_cmd_texture_offset(0.5, 0);
  e3d_cmd_draw_object(1, 0);
  EXPECT_EQ(word(at(-0.5, 0)), GREEN) << "texture offset by half its width";

  // Two slots: the second on unit 0, the first on unit 1, modulated.
  sprite(4, WHITE, BLUE);
  scene();
  e3d_cmd_set_textures(4, 3);
  e3d_cmd_draw_object(1, 0);
  EXPECT_EQ(word(at(-0.5, 0)), RED);
  EXPECT_EQ(word(at(0.5, 0)), 0) << "green times blue";
  // What the draw leaves: no client array on either unit, no buffer bound,
  // colour material off in OpenGL and in the cache, unit 0 selected and modulating.
  EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
  g_gl.ClientActiveTextureARB(GL_TEXTURE1_ARB);
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY)) << "unit 1's coordinates";
  g_gl.ClientActiveTextureARB(GL_TEXTURE0_ARB);
  EXPECT_EQ(get(GL_ARRAY_BUFFER_BINDING_ARB), 0);
  EXPECT_FALSE(glIsEnabled(GL_COLOR_MATERIAL));
  EXPECT_EQ(g_render_state.entries[RS_COLOR_MATERIAL], 0);
  EXPECT_EQ(get(GL_ACTIVE_TEXTURE_ARB), GL_TEXTURE0_ARB);
  EXPECT_EQ(get(GL_CLIENT_ACTIVE_TEXTURE_ARB), GL_TEXTURE0_ARB);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // A model's meshes with textures of its own list; an index beyond the list
  // draws untextured.
  folder.write("m/a.bmp", bmp_two_colours(16, 16, RED, GREEN));
  folder.write("m/b.bmp", bmp_two_colours(16, 16, BLUE, WHITE));
  folder.write("m/left.mox", quad_mox({{-3, 0, 1}}));
  folder.write("m/middle.mox", quad_mox({{0, 0, 1}}));
  folder.write("m/right.mox", quad_mox({{3, 0, 1}}, GREEN));
  folder.write("m/set.mow", ";MOW\n[textures]\ncount=2\n1=a.bmp\n2=b.bmp\n[objects]\ncount=3\n"
                            "1=left.mox\n1tb=-1\n2=middle.mox\n2ta=2\n2tb=-1\n3=right.mox\n3ta=3\n3tb=-1\n");
  e3d_cmd_object_load(Text("m/set.mow").s, 2);
  scene();
  e3d_cmd_set_textures(4, 3);
  e3d_cmd_draw_object(2, 0);
  EXPECT_EQ(word(at(-3.5, 0)), RED);
  EXPECT_EQ(word(at(-2.5, 0)), GREEN);
  EXPECT_EQ(word(at(-0.5, 0)), BLUE);
  EXPECT_EQ(word(at(0.5, 0)), WHITE);
  EXPECT_EQ(word(at(2.5, 0)), GREEN) << "no texture: the mesh's own colour";
  EXPECT_EQ(word(at(3.5, 0)), GREEN);
}

TEST_F(MeshDrawingTest, TheTextureCommandPointsTheShadersSamplersAtUnitsZeroAndOne) {
  if (!g_gl.CreateShaderObjectARB) GTEST_SKIP() << "no shader objects on this context";
  const std::string vertex = "void main() { gl_Position = ftransform(); }\n";
  const std::string fragment =
      "uniform sampler2D TextureID1;\nuniform sampler2D TextureID2;\n"
      "void main() { gl_FragColor = texture2D(TextureID1, vec2(0.0)) + texture2D(TextureID2, vec2(0.0)); }\n";
  folder.write("shader.vert", vertex);
  folder.write("shader.frag", fragment);
  ASSERT_TRUE(engine().shader_load(3, "shader.vert", "shader.frag", nullptr));
  scene();
  engine().shader_use(3);
  engine().shader_uniform_int("TextureID1", 5, nullptr);
  engine().shader_uniform_int("TextureID2", 6, nullptr);
  e3d_cmd_set_textures(-1, -1);
  const GLhandleARB program = engine().shader_slots[3].program;
  auto unit_of = [&](const char* sampler) {
    GLint unit = -1;
    glGetUniformivARB(program, glGetUniformLocationARB(program, sampler), &unit);
    return unit;
  };
  EXPECT_EQ(unit_of("TextureID1"), 0);
  EXPECT_EQ(unit_of("TextureID2"), 1);
  engine().shader_use(-1);
}

TEST_F(MeshDrawingTest, FramesAreBlendedAndInterpolated) {
  load(1, quad_mox({{-3, 0, 1}, {3, 0, 1}, {3, 3, 1}}));
  struct Case {
    int a, b;
    double x;
    int interpolate;
    double cx, cy;
  };
  const Case cases[] = {
      {0, 1, 0.5, 0, 0, 0},   {0, 1, 0, 0, -3, 0},    {0, 1, 1, 0, 3, 0},
      {5, 5, 0, 0, 3, 3},     {-5, -5, 0, 0, -3, 0},  {0, 1, 0.25, 1, -1.5, 0},
      {0, 2, 0.75, 1, 3, 1.5}, {2, 0, 0.25, 1, 3, 1.5}, {0, 1, 1.25, 1, -1.5, 0},
      {1, 1, 0.7, 1, 3, 0},
  };
  for (const Case& c : cases) {
    scene();
    e3d_cmd_draw_object_anim(1, c.a, c.b, c.x, c.interpolate);
    const std::string name = "frames " + std::to_string(c.a) + ", " + std::to_string(c.b) + " at " +
                             std::to_string(c.x) + (c.interpolate ? " interpolated" : "");
    EXPECT_EQ(word(at(c.cx + 0.8, c.cy + 0.8)), WHITE) << name;
    EXPECT_EQ(word(at(c.cx - 0.8, c.cy - 0.8)), WHITE) << name;
    EXPECT_EQ(word(at(c.cx + 1.2, c.cy)), 0) << name;
    EXPECT_EQ(word(at(c.cx - 1.2, c.cy)), 0) << name;
  }
}

TEST_F(MeshDrawingTest, Dot3BumpMappingLightsBySurfaceAndLightDirection) {
  load(1, quad_mox({{0, 0, 1}}, WHITE, 4));
  sprite(5, RED, RED);
  PixelBuffer flat;
  ASSERT_TRUE(img_buffer_size(flat, 16, 16));
  for (int i = 0; i < 16 * 16; ++i) {
    flat.pixels[4 * i] = 128;
    flat.pixels[4 * i + 1] = 128;
    flat.pixels[4 * i + 2] = 255;
    flat.pixels[4 * i + 3] = 255;
  }
  ASSERT_TRUE(device->set_sprite_from_image(6, flat, -1, false));
  img_buffer_reset(flat);
  for (bool facing : {true, false}) {
    scene();
    e3d_cmd_set_textures(5, 6);
    e3d_cmd_light(-1, WHITE, facing ? 0 : 1000, 0, facing ? 5 : 0, 0, 0, 0, 360);
    e3d_cmd_draw_object(1, 0);
    const Rgba p = at(0.2, 0.1);
    if (facing) {
      EXPECT_GT(p.r, 220) << "light facing the surface: the colour texture at full strength " << p;
    } else {
      EXPECT_LT(p.r, 12) << "light in the surface's plane: dark " << p;
      // The light along the tangent (u grows with x), across the binormal and the normal.
      const float* d = engine().object_slots.data[1].meshes.data[0].work.data[0].dot3_light;
      EXPECT_NEAR(d[0], 1.0f, 1e-3f);
      EXPECT_NEAR(d[1], 0.5f, 1e-3f);
      EXPECT_NEAR(d[2], 0.5f, 1e-3f);
    }
    EXPECT_LT(p.g + p.b, 12) << p;
  }
  EXPECT_EQ(engine().object_slots.data[1].meshes.data[0].tangents_valid, 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(MeshDrawingTest, AMeshOutsideTheViewMakesNoDrawCall) {
  load(1, quad_mox({{0, 0, 1}}));
  const MeshObjectX& mesh = engine().object_slots.data[1].meshes.data[0];
  GLuint query = 0;
  glGenQueries(1, &query);
  auto primitives = [&](double x, double z) {
    e3d_cmd_move(x, 0, z);
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    e3d_cmd_draw_object(1, 0);
    glEndQuery(GL_PRIMITIVES_GENERATED);
    GLuint count = 0;
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &count);
    return count;
  };
  scene();
  const ColourCache before = {0.25f, 0.5f, 0.75f, 1.0f};
  for (auto [x, z] : {std::pair{100.0, 0.0}, {0.0, 20.0}, {0.0, -200.0}}) {
    g_colour_cache = before;
    EXPECT_EQ(primitives(x, z), 0u) << "at " << x << ", " << z;
    EXPECT_EQ(mesh.static_buffer, 0u) << "no buffer made";
    EXPECT_EQ(g_colour_cache.r, before.r) << "no colour set";
  }
  // Its bounding sphere reaching into the view is enough: at x = 9 the quad
  // lies just beyond the right edge (x 7.7), its sphere of radius 1.41 not.
  EXPECT_EQ(primitives(9, 0), 2u);
  EXPECT_EQ(word(at(7.5, 0)), 0) << "nothing to see";
  EXPECT_NE(mesh.static_buffer, 0u);
  EXPECT_EQ(primitives(0, 0), 2u);
  glDeleteQueries(1, &query);
}

// Two nodes make no triangle: every road that fills the work array has no
// record to take, and the draw shows nothing and leaves no error.
TEST_F(MeshDrawingTest, AMeshWithoutTrianglesDrawsNothingOnEveryRoad) {
  FrameV2 pair{{{0, 0, 0, 5, 0}, {1, 0, 0, 5, 0}}};
  load(1, mox_v2({2.0, {WHITE}, {{0, 0}, {1, 0}}}, {pair}));
  ASSERT_EQ(engine().object_slots.data[1].meshes.data[0].frames.data[0].triangles.size, 0);
  struct Case {
    const char* name;
    double offset;
    int32_t light;  // the shading light's id, 0 for none
  } cases[] = {{"texture offset", 0.5, 0}, {"DOT3 light", 0, -1}, {"cel light", 0, -2}, {"shadow light", 0, -3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene();
    e3d_cmd_set_cull_face(-1);
    e3d_cmd_texture_offset(c.offset, 0);
    if (c.light != 0) e3d_cmd_light(c.light, WHITE, 0, 0, 5, 0, 0, 0, 360);
    e3d_cmd_draw_object(1, 0);
    if (c.light != 0) e3d_cmd_light(c.light, WHITE, 0, 0, 5, 0, 0, 0, 0);
    EXPECT_EQ(word(at(0.3, 0)), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

// A triangle whose corners lie within 3e-4 of its centre, placed 10,000
// times larger with its centre just beyond the right edge (x 7.7): its true
// bounding sphere reaches into the view, so it is drawn.
TEST_F(MeshDrawingTest, ATinyMeshScaledUpIsDrawnWhereItShows) {
  FrameV2 tiny{{{0, 0, 0, 5, 0}, {2e-4f, 0, 0, 5, 0}, {0, 2e-4f, 0, 5, 0}}};
  load(1, mox_v2({2.0, {RED}, {{0, 0}, {0, 0}, {0, 0}}}, {tiny}));
  scene();
  e3d_cmd_move(7.3, 0, 0);
  e3d_cmd_scale(10000, 10000, 10000);
  e3d_cmd_draw_object(1, 0);
  EXPECT_EQ(word(at(7.45, 0.1)), RED) << "the corner inside the view";
  EXPECT_EQ(word(at(7.45, -0.2)), 0) << "below its lower edge";
}

TEST_F(MeshDrawingTest, AScaledObjectDrawsScaledFromItsBuffer) {
  load(1, quad_mox({{0, 0, 1}}));
  scene();
  e3d_cmd_draw_object(1, 0);
  EXPECT_EQ(word(at(1.5, 0)), 0);
  e3d_cmd_scale_object(1, 2, 2, 2);
  scene();
  e3d_cmd_draw_object(1, 0);
  EXPECT_EQ(word(at(1.5, 0)), WHITE);
}

// A mesh of 264,600 vertices fills its buffer in several parts side by side:
// every band of rows, from the first vertices of the list to the last, shows
// in its place, with its texture coordinates, and with its colours when it has them.
TEST_F(MeshDrawingTest, ALargeMeshDrawsEveryPartOfItsBuffer) {
  constexpr int CELLS = 210;
  sprite(3, RED, GREEN);
  const struct {
    int32_t colour, texture, left, right;
  } cases[] = {{WHITE, 3, RED, GREEN}, {BLUE, -1, BLUE, BLUE}};
  for (const auto& c : cases) {
    load(1, quad_mox({{0, 0, 2}}, static_cast<uint32_t>(c.colour), CELLS));
    scene();
    e3d_cmd_set_textures(c.texture, -1);
    e3d_cmd_draw_object(1, 0);
    // Rows run from the bottom (the list's start) to the top (its end).
    for (double y : {-1.9, -0.7, 0.7, 1.9}) {
      EXPECT_EQ(word(at(-1, y)), c.left) << "colour " << c.colour << ", left at y " << y;
      EXPECT_EQ(word(at(1, y)), c.right) << "colour " << c.colour << ", right at y " << y;
    }
    EXPECT_EQ(word(at(2.5, 0)), 0) << "beside it";
  }
}

}  // namespace
