// The viewer's media as the build left them beside veska: every file there,
// the pictures read by PIL at their sizes (the fonts in their ink colours,
// their cells matched against PIL's reading of the bitmap face they came from),
// the click read by Python's wave module and by the sound loader, the objects
// loaded by the engine with their triangle counts and faces turned outward,
// and the lower-case spellings of the folders found through the file layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/rt_error.h"
#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "owned_text.h"
#include "platform/audio.h"
#include "services/file_system.h"
#include "shell/sound.h"

namespace {

const std::string MEDIA = TORVANE_BINARY_DIR "/";

struct Picture {
  const char* name;
  int width, height;
};
const Picture PICTURES[] = {
    {"System/Fonts/fontsys1.png", 96, 160},       {"System/Fonts/fontsys1Gray.png", 96, 160},
    {"System/Fonts/fontsys1R.png", 96, 160},      {"System/Fonts/fontsys1G.png", 96, 160},
    {"System/Fonts/fontsys1B.png", 96, 160},      {"System/Fonts/fontsys2.png", 192, 320},
    {"System/Fonts/fontsys1Gray2.png", 80, 128},  {"System/Texture/Grid.png", 512, 512},
    {"System/Texture/Prism1.png", 256, 256},      {"System/Bumpmap/Bumpmap1.png", 256, 256},
    {"Media/Textures/Checker.png", 256, 256},     {"Media/Textures/Bricks.png", 256, 256},
    {"Media/Bumpmaps/Bricks.png", 256, 256},      {"Media/Bumpmaps/Waves.png", 256, 256},
};

struct Model {
  const char* name;
  int triangles;
};
// Sphere: 16 rings of 32 quads; cube: 6 faces of 2; torus: 48 tube sections of 24 quads.
const Model MODELS[] = {
    {"System/Object/Sphere.mox", 16 * 64}, {"Media/Objects/Cube.mox", 12}, {"Media/Objects/Torus.mox", 48 * 48}};

// Debian's python3 (the one with PIL) on the arguments; its standard output.
std::string python(const std::string& script, const std::vector<std::string>& arguments) {
  std::string command = "/usr/bin/python3 -c '" + script + "'";
  for (const std::string& a : arguments) command += " '" + a + "'";
  std::string out;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
  }
  return out;
}

TEST(VeskaMedia, EveryFileLiesBesideVeska) {
  std::vector<std::string> names = {"veska", "System/Sounds/Click.wav"};
  for (const Picture& p : PICTURES) names.push_back(p.name);
  for (const Model& m : MODELS) names.push_back(m.name);
  for (const std::string& name : names) {
    EXPECT_TRUE(std::filesystem::is_regular_file(MEDIA + name)) << "expected the file " << MEDIA + name;
  }
}

// PIL's size, mode, brightest opaque colour and number of opaque colours of
// each picture.
struct PilView {
  int width = 0, height = 0;
  std::string mode;
  std::array<int, 3> brightest{};
  int opaque_colours = 0;
};
std::map<std::string, PilView> pil_views() {
  const char* script =
      "import sys\n"
      "from PIL import Image\n"
      "for path in sys.argv[1:]:\n"
      "    im = Image.open(path)\n"
      "    im.load()\n"
      "    opaque = [p[:3] for p in im.convert(\"RGBA\").getdata() if p[3] == 255]\n"
      "    r, g, b = max(opaque, key=sum) if opaque else (0, 0, 0)\n"
      "    print(path, im.size[0], im.size[1], im.format + \"/\" + im.mode, r, g, b, len(set(opaque)))\n";
  std::vector<std::string> paths;
  for (const Picture& p : PICTURES) paths.push_back(MEDIA + p.name);
  std::istringstream lines(python(script, paths));
  std::map<std::string, PilView> out;
  std::string path;
  PilView v;
  while (lines >> path >> v.width >> v.height >> v.mode >> v.brightest[0] >> v.brightest[1] >> v.brightest[2] >>
         v.opaque_colours) {
    out[path.substr(MEDIA.size())] = v;
  }
  return out;
}

TEST(VeskaMedia, PilReadsEveryPictureAtItsSizeAndTheFontsInTheirInk) {
  const std::map<std::string, PilView> views = pil_views();
  for (const Picture& p : PICTURES) {
    ASSERT_TRUE(views.count(p.name)) << "PIL did not read " << p.name;
    const PilView& v = views.at(p.name);
    EXPECT_EQ(v.mode, "PNG/RGBA") << p.name;
    EXPECT_EQ(std::pair(v.width, v.height), std::pair(p.width, p.height)) << p.name;
  }
  using Ink = std::array<int, 3>;
  auto ink = [&](const char* font) { return views.at(std::string("System/Fonts/") + font).brightest; };
  auto dominant = [](const Ink& c, int k) { return c[k] == 255 && c[(k + 1) % 3] < 160 && c[(k + 2) % 3] < 160; };
  EXPECT_EQ(ink("fontsys1.png"), (Ink{255, 255, 255}));
  EXPECT_EQ(ink("fontsys2.png"), (Ink{255, 255, 255}));
  for (const auto& [font, channel] : {std::pair{"fontsys1R.png", 0}, {"fontsys1G.png", 1}, {"fontsys1B.png", 2}}) {
    EXPECT_TRUE(dominant(ink(font), channel))
        << font << ": expected channel " << channel << " at 255 over the others, got "
        << ::testing::PrintToString(ink(font));
  }
  const Ink grey = ink("fontsys1Gray.png"), grey2 = ink("fontsys1Gray2.png");
  EXPECT_TRUE(grey[0] == grey[1] && grey[1] == grey[2] && grey[0] < 200 && grey2[0] == grey2[1] &&
              grey2[1] == grey2[2] && grey2[0] < grey[0])
      << "expected two greys, the second darker: " << ::testing::PrintToString(grey) << " and "
      << ::testing::PrintToString(grey2);
  // Dark labels on light buttons have no dark outline round them.
  EXPECT_EQ(views.at("System/Fonts/fontsys1Gray2.png").opaque_colours, 1);
}

// PIL's own reader of the faces the build drew the fonts from (the button
// labels' font from the narrower face, the others from the text face), with
// Python's own Windows-1252 codec: every cell of each font's 16 rows holds in
// its ink exactly the face's glyph of the character of that code (printable
// Windows-1252; the other cells empty), at the face's pitch
// and line height or twice them, and no two printable ASCII glyphs look alike,
// so text reads back unambiguously.
TEST(VeskaMedia, TheFontsHoldTheFacesGlyphsCellForCell) {
  const char* script =
      "import gzip, io, sys\n"
      "from PIL import Image, PcfFontFile\n"
      "args = sys.argv[1:]\n"
      "for face_path, path in zip(args[::2], args[1::2]):\n"
      "    with gzip.open(face_path) as f:\n"
      "        face = PcfFontFile.PcfFontFile(io.BytesIO(f.read()), \"cp1252\")\n"
      "    codes = [*range(32, 127), *range(128, 256)]\n"
      "    glyphs = {c: face.glyph[c] for c in codes if face.glyph[c]}\n"
      "    ascent = max(-g[1][1] for g in glyphs.values())\n"
      "    face_cw = max(g[0][0] for g in glyphs.values())\n"
      "    face_ch = ascent + max(g[1][3] for g in glyphs.values())\n"
      "    im = Image.open(path).convert(\"RGBA\")\n"
      "    cw, ch = im.width // 16, im.height // 16\n"
      "    scale = cw // face_cw\n"
      "    ink = max((p[:3] for p in im.getdata() if p[3] == 255), key=sum)\n"
      "    wrong, printable = 0, set()\n"
      "    for c in range(256):\n"
      "        x0, y0 = c % 16 * cw, c // 16 * ch\n"
      "        got = bytes(p[3] == 255 and p[:3] == ink for p in im.crop((x0, y0, x0 + cw, y0 + ch)).getdata())\n"
      "        want = Image.new(\"1\", (face_cw, face_ch))\n"
      "        if c in glyphs:\n"
      "            want.paste(glyphs[c][3], (glyphs[c][1][0], ascent + glyphs[c][1][1]))\n"
      "        want = bytes(v != 0 for v in want.resize((face_cw * scale, face_ch * scale)).getdata())\n"
      "        wrong += got != want\n"
      "        if 33 <= c < 127:\n"
      "            printable.add(got)\n"
      "    print(path, cw, ch, face_cw * scale, face_ch * scale, len(glyphs), wrong, len(printable))\n";
  const struct {
    const char* name;
    const char* face;
    int cell_width, cell_height, scale;
  } fonts[] = {
      {"fontsys1.png", VESKA_FONT_FACE, 6, 10, 1},       {"fontsys1Gray.png", VESKA_FONT_FACE, 6, 10, 1},
      {"fontsys1R.png", VESKA_FONT_FACE, 6, 10, 1},      {"fontsys1G.png", VESKA_FONT_FACE, 6, 10, 1},
      {"fontsys1B.png", VESKA_FONT_FACE, 6, 10, 1},      {"fontsys2.png", VESKA_FONT_FACE, 12, 20, 2},
      {"fontsys1Gray2.png", VESKA_LABEL_FONT_FACE, 5, 8, 1},
  };
  std::vector<std::string> arguments;
  for (const auto& f : fonts) {
    arguments.push_back(f.face);
    arguments.push_back(MEDIA + "System/Fonts/" + f.name);
  }
  std::istringstream lines(python(script, arguments));
  std::string path;
  int cell_width, cell_height, face_width, face_height, glyphs, wrong, distinct;
  size_t read = 0;
  while (read < std::size(fonts) &&
         lines >> path >> cell_width >> cell_height >> face_width >> face_height >> glyphs >> wrong >> distinct) {
    const auto& f = fonts[read++];
    EXPECT_EQ(path, MEDIA + "System/Fonts/" + f.name);
    EXPECT_EQ(std::pair(cell_width, cell_height), std::pair(f.cell_width, f.cell_height)) << path;
    EXPECT_EQ(std::pair(cell_width, cell_height), std::pair(face_width, face_height))
        << path << ": cells of the pitch and line height of " << f.face << " (times " << f.scale << ")";
    EXPECT_EQ(glyphs, 95 + 27 + 96) << path << ": printable Windows-1252 glyphs of " << f.face;
    EXPECT_EQ(wrong, 0) << path << ": cells whose ink differs from the glyph of " << f.face;
    EXPECT_EQ(distinct, 127 - 33) << path << ": distinct printable glyphs";
  }
  EXPECT_EQ(read, std::size(fonts)) << "fonts PIL read";
}

TEST(VeskaMedia, PythonsWaveModuleReadsAShortClick) {
  const char* script =
      "import sys, wave\n"
      "w = wave.open(sys.argv[1])\n"
      "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n";
  std::istringstream out(python(script, {MEDIA + "System/Sounds/Click.wav"}));
  int channels = 0, width = 0, rate = 0, frames = 0;
  ASSERT_TRUE(out >> channels >> width >> rate >> frames) << "the wave module read nothing";
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(rate, 22050);
  EXPECT_TRUE(frames > 0 && frames <= 22050 / 10) << "expected a click of up to 100 ms, got " << frames << " frames";
}

TEST(VeskaMedia, TheSoundLoaderTakesTheClick) {
  g_sound_device = new SoundDevice;
  snd_device_clear(*g_sound_device);
  g_sound_device->interface = plat_audio_open_offline();
  snd_init_slots();
  const Text name(MEDIA + "System/Sounds/Click.wav");
  snd_load(name.s, 0, 4);
  EXPECT_EQ(g_last_error, 0);
  EXPECT_EQ(g_sound_slots[0].voice_count, 4);
  for (int v = 0; v < 4; ++v) EXPECT_NE(g_sound_slots[0].voices[v], nullptr) << "voice " << v;
  snd_release_slots();
  snd_release_device();
}

class MediaObjects : public ::testing::Test {
 protected:
  void SetUp() override { g_prisms3d = new Prisms3D(nullptr); }
  void TearDown() override {
    delete g_prisms3d;
    g_prisms3d = nullptr;
  }
};

TEST_F(MediaObjects, LoadWithTheirTriangleCountsAndFacesTurnedOutward) {
  for (const Model& m : MODELS) {
    const Text name(MEDIA + m.name);
    ASSERT_EQ(e3d_cmd_object_load(name.s, 1), 1) << m.name;
    EXPECT_EQ(e3d_cmd_triangle_count(1), m.triangles) << m.name;
    const ObjectSlot& slot = g_prisms3d->object_slots.data[1];
    ASSERT_TRUE(slot.used && slot.meshes.size == 1) << m.name;
    const GrowVector<Vertex3D>& list = slot.meshes.data[0].frames.data[0].triangles;
    // Seen from outside the triangles turn clockwise, like the floor's from
    // above: their counter-clockwise normal points inward. The torus's
    // outside is away from its tube's core circle (radius 16 round y).
    const bool torus = std::string(m.name).find("Torus") != std::string::npos;
    int outward = 0, degenerate = 0;
    for (int32_t t = 0; t + 2 < list.size; t += 3) {
      const float* a = list.data[t].position;
      const float* b = list.data[t + 1].position;
      const float* c = list.data[t + 2].position;
      double e1[3], e2[3], centre[3];
      for (int k = 0; k < 3; ++k) {
        e1[k] = b[k] - a[k];
        e2[k] = c[k] - a[k];
        centre[k] = (a[k] + b[k] + c[k]) / 3.0;
      }
      const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      if (std::hypot(n[0], n[1], n[2]) < 1e-6) {
        ++degenerate;
        continue;
      }
      if (torus) {
        const double reach = std::hypot(centre[0], centre[2]);
        centre[0] -= centre[0] / reach * 16;
        centre[2] -= centre[2] / reach * 16;
      }
      if (n[0] * centre[0] + n[1] * centre[1] + n[2] * centre[2] > 0) ++outward;
    }
    EXPECT_EQ(outward, 0) << m.name << ": triangles turning counter-clockwise seen from outside";
    // Only the sphere's pole rows meet in a point.
    EXPECT_EQ(degenerate, torus || m.triangles == 12 ? 0 : 2 * 32) << m.name;
  }
}

TEST_F(MediaObjects, TheSphereHasRadius20) {
  const Text name(MEDIA + "System/Object/Sphere.mox");
  ASSERT_EQ(e3d_cmd_object_load(name.s, 1), 1);
  const GrowVector<Vertex3D>& list = g_prisms3d->object_slots.data[1].meshes.data[0].frames.data[0].triangles;
  ASSERT_GT(list.size, 0);
  for (int32_t i = 0; i < list.size; ++i) {
    const float* p = list.data[i].position;
    ASSERT_NEAR(std::hypot(p[0], p[1], p[2]), 20.0, 1e-3) << "corner " << i;
  }
}

// The folders as the viewer spells them, from veska's folder, and a file in each.
TEST(VeskaMedia, TheViewersSpellingsOfTheFoldersResolve) {
  const std::string before = std::filesystem::current_path();
  ASSERT_EQ(chdir(MEDIA.c_str()), 0);
  const struct {
    const char* folder;
    const char* file;
    const char* on_disk;
  } cases[] = {
      {"system/object", "Sphere.mox", "System/Object/"},   {"media/objects", "cube.mox", "Media/Objects/"},
      {"System/Texture", "Prism1.png", "System/Texture/"}, {"System/Bumpmap", "Bumpmap1.png", "System/Bumpmap/"},
      {"Media/Textures", "Checker.png", "Media/Textures/"}, {"Media/Bumpmaps", "Waves.png", "Media/Bumpmaps/"},
      {"system/fonts", "FONTSYS1GRAY2.PNG", "System/Fonts/"}, {"system/sounds", "click.wav", "System/Sounds/"},
  };
  for (const auto& c : cases) {
    Text folder(c.folder), file(c.file), up("..");
    EXPECT_EQ(fs_change_dir(folder.s), 1) << c.folder;
    RtString now = fs_current_dir();
    EXPECT_EQ(std::string(now.buf, now.length), MEDIA + c.on_disk) << c.folder;
    str_release(now);
    EXPECT_EQ(fs_file_exists(file.s), 1) << c.folder << "/" << c.file;
    fs_change_dir(up.s);
    fs_change_dir(up.s);
  }
  const Text sphere("system/object/sphere.mox");
  EXPECT_EQ(fs_file_exists(sphere.s), 1);
  ASSERT_EQ(chdir(before.c_str()), 0);
}

}  // namespace
