// Shader slots on a real context (Mesa under X): sources from files, "mem://"
// blocks and the packed archive compile, link and draw; uniforms and attributes read back
// through GL; compile and link failures deliver the info log and the stage's
// message; names with nothing to read (unregistered "mem://" texts included)
// leave the slot empty; slots outside 0..254 and a context without shader
// support touch no slot.
#define GL_GLEXT_PROTOTYPES
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "engine3d/shaders.h"
#include "gfx2d/device_fixture.h"
#include "mem_block.h"
#include "owned_text.h"
#include "platform/debugger.h"
#include "services/archive_builder.h"
#include "services/pack_archive.h"

namespace {

// Each test writes shader text to a temporary folder, a MemBlock or an archive, loads it into a
// numbered slot through load(), then compares the handles in the slot with what GL reports and
// with the colour a filled rectangle leaves on screen. Callback messages collect in g_messages and
// debug output in g_debug_text, both cleared in SetUp, so the order of the texts can be checked as
// well as their content. Uniforms and attributes go to the slot that is current, so shader_use
// must come before them. Most tests end with glGetError to show that no call left a GL error
// behind.
const char* const PLAIN_VERTEX = "void main() { gl_Position = ftransform(); }\n";
// Read back in 8 bits this is 255, 153, 51, since 0.6 x 255 = 153 and 0.2 x 255 = 51; the fixed
// pipeline draws green here, so the two cannot be confused.
const char* const ORANGE_FRAGMENT = "void main() { gl_FragColor = vec4(1.0, 0.6, 0.2, 1.0); }\n";
// The assignment has no right-hand side, which is a syntax error in either stage, so the same text
// serves as a broken vertex or a broken fragment shader.
const char* const BROKEN_SOURCE = "void main() { gl_Position = ; }\n";
// Compiles, but calls a function that no shader defines: only linking fails.
const char* const UNRESOLVED_FRAGMENT = "float shade();\nvoid main() { gl_FragColor = vec4(shade()); }\n";

// Global because the callback receives only the text and no context pointer. Each call adds one
// entry, so a failure that reports a log and a message leaves two.
std::vector<std::string> g_messages;
void record(const char* text) { g_messages.push_back(text); }

// Joined without separators; the "TX" prefixes and newlines in the expected strings therefore come
// from the debug output itself.
std::string g_debug_text;
void debug_sink(const char* text) { g_debug_text += text; }

// Stops before the terminating zero, so a block made from this holds exactly strlen(text) bytes.
std::vector<uint8_t> bytes(const char* text) { return {text, text + std::strlen(text)}; }

// Asks GL for the log's length first, then reads that many characters.
std::string info_log(uint32_t object) {
  GLint length = 0;
  glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
  // With no log the length can be 0; one byte is kept so there is still a valid, zero-terminated
  // buffer.
  std::string text(static_cast<size_t>(length > 0 ? length : 1), '\0');
  glGetInfoLogARB(object, length, nullptr, text.data());
  // Going through c_str() cuts the string at the first zero. The length GL gives counts the
  // terminator, which would otherwise stay in the string and make comparisons fail.
  return text.c_str();
}

class ShaderWindowTest : public DeviceTest {
 protected:
  std::string folder;

  void SetUp() override {
    DeviceTest::SetUp();
    // Skipping returns from SetUp before the engine and the folder exist, yet gtest still runs
    // TearDown, which therefore has to cope with both being absent.
    if (!g_gl.CreateShaderObjectARB) GTEST_SKIP() << "no shader objects on this context";
    g_prisms3d = new Prisms3D(device);
    std::string pattern = ::testing::TempDir() + "torvane_shaders_XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer, and the
    // folder name is copied only after it succeeds.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    g_messages.clear();
    g_debug_text.clear();
  }
  void TearDown() override {
    // The engine was built on the fixture's device, so it is deleted before the base TearDown. The
    // debug mode and sink are globals and would otherwise carry over into the next test.
    delete g_prisms3d;
    g_prisms3d = nullptr;
    g_debug_mode = 0;
    plat_set_debug_sink(nullptr);
    // The folder is empty when SetUp stopped early, and then there is nothing to remove.
    if (!folder.empty()) std::filesystem::remove_all(folder);
    DeviceTest::TearDown();
  }

  std::string file(const std::string& name, const char* text) {
    std::string path = folder + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Indexes without a range check; pass only slots inside the table.
  ShaderSlot& slot(int n) { return g_prisms3d->shader_slots[n]; }
  GLhandleARB program_in_use() { return glGetHandleARB(GL_PROGRAM_OBJECT_ARB); }
  bool load(int n, const std::string& vertex, const std::string& fragment) {
    return g_prisms3d->shader_load(n, vertex.c_str(), fragment.c_str(), record);
  }
};

TEST_F(ShaderWindowTest, SourcesFromFilesBlocksAndTheArchiveDrawTheFragmentShadersColour) {
  MemBlock vertex_block(bytes(PLAIN_VERTEX)), fragment_block(bytes(ORANGE_FRAGMENT));
  const std::string vertex_file = file("plain.vert", PLAIN_VERTEX);
  const std::string fragment_file = file("orange.frag", ORANGE_FRAGMENT);
  // Each stage's name is looked up in the archive just before it is read.
  const std::string archive = folder + "/media.pak";
  // Written and closed in this one statement, before the lookup paths are set. The entries have
  // lower-case names without folders, while the packed case asks for "Shaders/Plain.vert" and
  // "Shaders\orange.frag", so folder, either slash and letter case must not matter.
  std::ofstream(archive, std::ios::binary)
      << archive_test::build({{"plain.vert", archive_test::pack_with_codec(PLAIN_VERTEX)},
                              {"orange.frag", archive_test::pack_with_codec(ORANGE_FRAGMENT)}});
  pak_set_lookup_paths(Text(archive).s, Text(archive).s);
  struct Case {
    const char* name;
    std::string vertex, fragment;
    // Whether the slot should hold a vertex shader afterwards. When it is false the program is
    // linked from the fragment shader alone, and the load still succeeds.
    bool vertex_read;
  } cases[] = {
      {"both files", vertex_file, fragment_file, true},
      {"both blocks", vertex_block.name, fragment_block.name, true},
      {"both packed", "Shaders/Plain.vert", "Shaders\\orange.frag", true},
      {"fragment file alone", "", fragment_file, false},
      {"fragment block alone", "", fragment_block.name, false},
      {"missing vertex file, fragment block", folder + "/none.vert", fragment_block.name, false},
  };
  // Every case loads slot 4 again, so each one after the first also replaces the objects of the
  // case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_messages.clear();
    ASSERT_TRUE(load(4, c.vertex, c.fragment));
    EXPECT_EQ(g_messages, std::vector<std::string>{}) << "a missing file is skipped without a message";
    EXPECT_EQ(slot(4).vertex_shader != 0, c.vertex_read);
    EXPECT_NE(slot(4).fragment_shader, 0u);
    g_prisms3d->shader_use(4);
    EXPECT_EQ(g_prisms3d->current_shader, 4);
    EXPECT_EQ(program_in_use(), slot(4).program);
    fill_rect(0, 0, 320, 240);
    EXPECT_EQ(pixel(160, 120), (Rgba{255, 153, 51, 255}));
    // Back to no slot, so the next fill shows that the program no longer affects drawing.
    g_prisms3d->shader_use(-1);
    fill_rect(0, 0, 320, 240);
    EXPECT_EQ(pixel(160, 120), (Rgba{0, 255, 0, 255})) << "fixed function again";
  }
  pak_release_lookups();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShaderWindowTest, ReloadingTheSlotInUseDrawsWithItsNewProgram) {
  const std::string vertex = file("plain.vert", PLAIN_VERTEX);
  ASSERT_TRUE(load(3, vertex, file("green.frag", "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n")));
  g_prisms3d->shader_use(3);
  const std::string red =
      file("red.frag", "uniform float level;\nvoid main() { gl_FragColor = vec4(level, 0.0, 0.0, 1.0); }\n");
  // Slot 3 is in use while it is reloaded: the new program has to be made current without another
  // shader_use.
  ASSERT_TRUE(load(3, vertex, red));
  EXPECT_EQ(g_prisms3d->current_shader, 3);
  EXPECT_EQ(program_in_use(), slot(3).program);
  // A uniform is 0 after linking, so without this the fill would be black. Full red shows that the
  // value reached the new program.
  g_prisms3d->shader_uniform_float("level", 1, record);
  fill_rect(0, 0, 320, 240);
  EXPECT_EQ(pixel(160, 120), (Rgba{255, 0, 0, 255})) << "the new program, with the uniform set on it";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // Another slot's load leaves the program in use alone.
  ASSERT_TRUE(load(5, vertex, red));
  EXPECT_EQ(program_in_use(), slot(3).program);

  // A failed reload leaves no program in use, and the slot still current.
  MemBlock broken(bytes(BROKEN_SOURCE));
  // The vertex file is good and only the fragment is broken, so the load fails at the fragment
  // stage.
  EXPECT_FALSE(load(3, vertex, broken.name));
  EXPECT_EQ(g_prisms3d->current_shader, 3);
  EXPECT_EQ(program_in_use(), 0u);
  fill_rect(0, 0, 320, 240);
  EXPECT_EQ(pixel(160, 120), (Rgba{0, 255, 0, 255})) << "fixed function";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(g_messages.size(), 2u) << "the fragment's info log and its message";
}

// Using a slot whose program did not link selects the fixed pipeline instead
// of leaving the program before in use.
TEST_F(ShaderWindowTest, ASlotWhoseLinkFailedUsesTheFixedPipeline) {
  const std::string vertex = file("plain.vert", PLAIN_VERTEX);
  ASSERT_TRUE(load(3, vertex, file("orange.frag", ORANGE_FRAGMENT)));
  g_prisms3d->shader_use(3);
  // Slot 3's orange program is still in use at this point, so a shader_use(6) that did nothing
  // would show as orange below.
  EXPECT_FALSE(load(6, vertex, file("unresolved.frag", UNRESOLVED_FRAGMENT)));
  EXPECT_EQ(g_messages.back(), "link shader failed");
  EXPECT_NE(slot(6).program, 0u) << "the program stays in the slot";
  g_prisms3d->shader_use(6);
  EXPECT_EQ(g_prisms3d->current_shader, 6);
  EXPECT_EQ(program_in_use(), 0u);
  fill_rect(0, 0, 320, 240);
  EXPECT_EQ(pixel(160, 120), (Rgba{0, 255, 0, 255})) << "fixed function, not the orange program";
  g_messages.clear();
  g_prisms3d->shader_uniform_float("level", 1, record);
  // Slot 6 counts as current even though its link failed, so a failed lookup is reported; with no
  // slot current the same call is silent.
  EXPECT_EQ(g_messages, (std::vector<std::string>{"undefined uniform:", "level"}));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShaderWindowTest, UniformsAndAttributesAreSetByNameOnTheCurrentProgram) {
  // The attribute feeds a varying that the fragment shader reads, because a linker may drop inputs
  // that do not affect the result and their names would then not be found.
  const char* vertex =
      "attribute float weight;\nvarying float w;\n"
      "void main() { w = weight; gl_Position = ftransform(); }\n";
  const char* fragment =
      "uniform float scale;\nuniform int mode;\nuniform sampler2D TextureID1;\nvarying float w;\n"
      "void main() { gl_FragColor = texture2D(TextureID1, vec2(0.5)) * scale + vec4(float(mode), w, 0.0, 1.0); }\n";
  ASSERT_TRUE(load(9, file("u.vert", vertex), file("u.frag", fragment)));
  const GLhandleARB program = slot(9).program;
  e3d_cmd_shader_use(9);
  g_debug_mode = 1;
  plat_set_debug_sink(debug_sink);
  e3d_cmd_shader_uniform(Text("scale").s, 0.1);
  g_prisms3d->shader_uniform_int("mode", -7, record);
  // A null callback is accepted, both here where the name exists and below where "TextureID2" does
  // not.
  g_prisms3d->shader_uniform_int("TextureID1", 1, nullptr);
  g_prisms3d->shader_attrib("weight", 0.75f, record);

  float scale = 0;
  GLint mode = 0, unit = 0;
  // Reads by program handle, so the check does not depend on which slot is current.
  glGetUniformfvARB(program, glGetUniformLocationARB(program, "scale"), &scale);
  glGetUniformivARB(program, glGetUniformLocationARB(program, "mode"), &mode);
  glGetUniformivARB(program, glGetUniformLocationARB(program, "TextureID1"), &unit);
  EXPECT_EQ(scale, 0.1f) << "the value narrowed to f32";
  EXPECT_EQ(mode, -7);
  EXPECT_EQ(unit, 1);
  float attrib[4] = {};
  // An attribute's current value belongs to the context and is found by its location, not stored
  // in the program like a uniform.
  glGetVertexAttribfvARB(glGetAttribLocationARB(program, "weight"), GL_CURRENT_VERTEX_ATTRIB_ARB, attrib);
  EXPECT_EQ(attrib[0], 0.75f);

  // Names the program lacks: the kind's message, then the name.
  e3d_cmd_shader_uniform(Text("missing").s, 1);
  g_prisms3d->shader_attrib("absent", 1, record);
  g_prisms3d->shader_uniform_int("TextureID2", 1, nullptr);
  // Only the command's failure appears here, each text with its own "TX" and newline. The
  // null-callback failure shows up in neither list.
  EXPECT_EQ(g_debug_text, "TXundefined uniform:\nTXmissing\n");
  EXPECT_EQ(g_messages, (std::vector<std::string>{"undefined attrib:", "absent"}));

  // No slot current: program 0, and setting does nothing and says nothing.
  for (int off : {-1, 255, 300, INT_MIN}) {
    SCOPED_TRACE(off);
    // Slot 9 is selected again in each round, so every value has to switch it off by itself.
    g_prisms3d->shader_use(9);
    e3d_cmd_shader_use(off);
    EXPECT_EQ(g_prisms3d->current_shader, -1);
    EXPECT_EQ(program_in_use(), 0u);
    g_prisms3d->shader_uniform_float("missing", 2, record);
    g_prisms3d->shader_uniform_int("mode", 3, record);
    g_prisms3d->shader_attrib("weight", 4, record);
  }
  EXPECT_EQ(g_messages.size(), 2u) << "nothing reported with no slot current";
  // The loop tried to set mode to 3; the program still holds -7, so none of those calls reached
  // it.
  glGetUniformivARB(program, glGetUniformLocationARB(program, "mode"), &mode);
  EXPECT_EQ(mode, -7);

  // A slot without a program selects the fixed-function pipeline.
  g_prisms3d->shader_use(10);
  EXPECT_EQ(g_prisms3d->current_shader, 10);
  EXPECT_EQ(program_in_use(), 0u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShaderWindowTest, FailuresDeliverTheInfoLogAndTheStagesMessage) {
  MemBlock broken(bytes(BROKEN_SOURCE));
  const std::string good_vertex = file("good.vert", PLAIN_VERTEX), good_fragment = file("good.frag", ORANGE_FRAGMENT);
  struct Case {
    const char* name;
    std::string vertex, fragment;
    std::vector<std::string> messages;  // "<vertex>", "<fragment>", "<program>": that object's info log
    // Whether the slot keeps a program handle. A vertex failure does not stop the load, so a
    // program is still made and fails to link; a fragment failure ends it before there is one.
    bool program;
  } cases[] = {
      {"broken vertex, good fragment: linked anyway", broken.name, good_fragment,
       {"<vertex>", "vertex shader failed", "<program>", "link shader failed"}, true},
      {"good vertex, broken fragment", good_vertex, broken.name, {"<fragment>", "fragment shader failed"}, false},
      {"unresolved function", good_vertex, file("unresolved.frag", UNRESOLVED_FRAGMENT),
       {"<program>", "link shader failed"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_messages.clear();
    // Makes the slot current before the load, so each case checks a load into the slot in use.
    g_prisms3d->shader_use(2);
    EXPECT_FALSE(load(2, c.vertex, c.fragment));
    EXPECT_EQ(g_prisms3d->current_shader, 2) << "reloading keeps the slot current";
    const ShaderSlot& s = slot(2);
    EXPECT_NE(s.vertex_shader, 0u);
    EXPECT_NE(s.fragment_shader, 0u);
    EXPECT_EQ(s.program != 0, c.program);
    std::vector<std::string> expected;
    for (const std::string& m : c.messages) {
      // Plain entries are compared literally. Bracketed ones are replaced by the log read from the
      // slot's own object, because the wording of a log depends on the driver.
      if (m[0] != '<') {
        expected.push_back(m);
        continue;
      }
      const uint32_t object = m == "<vertex>" ? s.vertex_shader : m == "<fragment>" ? s.fragment_shader : s.program;
      expected.push_back(info_log(object));
      // Without this an empty log would match an empty message and the comparison would prove
      // nothing.
      EXPECT_NE(expected.back(), "") << "an info log for " << m;
    }
    EXPECT_EQ(g_messages, expected);
  }

  // Through the command, in debug mode only, to the debug output.
  plat_set_debug_sink(debug_sink);
  const Text vertex(good_vertex), fragment(broken.name);
  EXPECT_FALSE(e3d_cmd_shader_load(2, vertex.s, fragment.s));
  // Debug mode is still 0, so the failure is seen only in the return value.
  EXPECT_EQ(g_debug_text, "");
  g_debug_mode = 1;
  EXPECT_FALSE(e3d_cmd_shader_load(2, vertex.s, fragment.s));
  EXPECT_EQ(g_debug_text, "TX" + info_log(slot(2).fragment_shader) + "\nTXfragment shader failed\n");
}

TEST_F(ShaderWindowTest, NamesWithNothingToReadLeaveTheSlotEmpty) {
  const std::string fragment = file("orange.frag", ORANGE_FRAGMENT);
  std::string dropped;
  {
    // The block is destroyed at the closing brace, so only its name outlives it.
    MemBlock block(bytes(ORANGE_FRAGMENT));
    dropped = block.name;
  }
  // The text of a block name for memory that was never registered.
  char forged[MEM_NAME_ROOM];
  // Length and address are those of real, readable text, so the name can be refused only because
  // no block was registered for it.
  std::snprintf(forged, sizeof forged, "mem://%8x.%8lx", static_cast<unsigned>(std::strlen(ORANGE_FRAGMENT)),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ORANGE_FRAGMENT)));
  for (const std::string& name : {std::string(), std::string(forged), dropped, folder + "/none.frag"}) {
    SCOPED_TRACE(name);
    // A good program is loaded first in each round, so the failing load has something to clear.
    ASSERT_TRUE(load(0, "", fragment));
    const uint32_t old_program = slot(0).program;
    EXPECT_FALSE(load(0, name, name));
    EXPECT_EQ(slot(0).program, 0u);
    EXPECT_EQ(slot(0).vertex_shader, 0u);
    EXPECT_EQ(slot(0).fragment_shader, 0u);
    GLint status = 0;
    glGetObjectParameterivARB(old_program, GL_OBJECT_DELETE_STATUS_ARB, &status);
    // Querying a deleted object raises GL_INVALID_VALUE. The program was not in use, so deleting
    // it took effect at once rather than being deferred.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_VALUE)) << "the old program is gone";
  }
  EXPECT_EQ(g_messages, std::vector<std::string>{});
}

TEST_F(ShaderWindowTest, SlotsOutsideTheTableTouchNoSlot) {
  const std::string fragment = file("orange.frag", ORANGE_FRAGMENT);
  // Fills the first and the last slot, so a write next to either end of the table would change
  // known handles.
  for (int n : {0, 254}) ASSERT_TRUE(load(n, "", fragment));
  std::vector<ShaderSlot> before(g_prisms3d->shader_slots, g_prisms3d->shader_slots + Prisms3D::SHADER_SLOTS);
  for (int n : {255, 256, 300, -1, INT_MIN}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(load(n, "", fragment));
    EXPECT_FALSE(e3d_cmd_shader_load(n, Text("").s, Text(fragment).s));
    // As unsigned values -1 becomes 4294967295 and INT_MIN becomes 2147483648, both far past the
    // table.
    g_prisms3d->shader_slot_delete(static_cast<uint32_t>(n));
    // Compares the whole table byte by byte, so a change in any slot is caught, not just in 0 and
    // 254.
    EXPECT_EQ(std::memcmp(before.data(), g_prisms3d->shader_slots, sizeof g_prisms3d->shader_slots), 0);
  }
  EXPECT_EQ(g_messages, std::vector<std::string>{});
}

TEST_F(ShaderWindowTest, WithoutShaderSupportTheMessageComesOncePerProcess) {
  const GlEntryPoints saved = g_gl;
  // Clearing one entry point stands for a context without shaders. The saved table is put back
  // before the checks, so TearDown runs with the real functions.
  g_gl.CompileShaderARB = nullptr;
  const std::string fragment = file("orange.frag", ORANGE_FRAGMENT);
  EXPECT_FALSE(load(1, "", fragment));
  EXPECT_FALSE(load(1, "", fragment));
  g_gl = saved;
  // Two refused loads, one message: the second fails silently.
  EXPECT_EQ(g_messages, std::vector<std::string>{"No OpenGL 2.0 Shader Support"});
  EXPECT_EQ(slot(1).fragment_shader, 0u);
}

}  // namespace
