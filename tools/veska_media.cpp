// veska_media FOLDER FACE LABEL_FACE: makes the viewer's media below FOLDER
// (the folder of veska): the seven font images from bitmap font faces (gzipped
// PCF files; the button labels' font from the narrower LABEL_FACE, the others
// from FACE), the floor grid, a synthesised click, the default sphere, texture
// and bump map, and a few samples in the file dialog's folders. Images go
// through the runtime's PNG writer, objects through the engine's builder and
// mox writer; neither needs a window or an OpenGL context, so this runs in a
// build without a display. Everything is computed, so the files are the same
// on every run with the same faces.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/maths.h"
#include "core/rt_string.h"
#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "gfx2d/image_files.h"
#include "gfx2d/pixel_buffer.h"
#include "platform/windows_1252.h"
#include "viewer/viewer.h"

namespace {

std::string g_root;
bool g_failed = false;

void fail(const std::string& what) {
  std::fprintf(stderr, "veska_media: %s\n", what.c_str());
  g_failed = true;
}

// The path below the output folder, its folders made.
std::string place(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(g_root) / name;
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) fail("cannot make " + path.parent_path().string() + ": " + error.message());
  return path.string();
}

struct Image {
  PixelBuffer b;
  Image() = default;
  Image(int w, int h) {
    if (!img_buffer_size(b, w, h)) fail("no memory for an image");
  }
  ~Image() { img_buffer_reset(b); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  uint8_t* at(int x, int y) { return b.pixels + (static_cast<size_t>(y) * b.width + x) * 4; }
};

void save_png(const std::string& name, const Image& image) {
  if (!image.b.pixels || !img_png_save(place(name).c_str(), image.b.pixels, image.b.width, image.b.height)) {
    fail("cannot write " + name);
  }
}

struct Rgba {
  uint8_t r, g, b, a;
};
using Pattern = std::function<Rgba(double x, double y)>;

// A w x h picture whose pixel centres take the pattern at (x, y) in 0..1.
void save_pattern(const std::string& name, int w, int h, const Pattern& pattern) {
  Image image(w, h);
  if (!image.b.pixels) return;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgba c = pattern((x + 0.5) / w, (y + 0.5) / h);
      uint8_t* p = image.at(x, y);
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  }
  save_png(name, image);
}

uint8_t byte_of(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }
Rgba grey(double v) { return {byte_of(v), byte_of(v), byte_of(v), 255}; }
double fraction(double v) { return v - std::floor(v); }

// ---- fonts

// The fonts are drawn from a fixed bitmap face of the X fonts (Debian's
// xfonts-base; the "misc" faces are public domain), read from its gzipped PCF
// file: a table of contents, then tables whose format word says how their
// integers and bitmap bits are laid out.
class PcfFile {
 public:
  explicit PcfFile(const std::string& path) : path_(path) {
    gzFile in = gzopen(path.c_str(), "rb");
    if (!in) {
      bad("cannot open it (scripts/setup installs xfonts-base)");
      return;
    }
    uint8_t buffer[16384];
    for (int n; (n = gzread(in, buffer, sizeof buffer)) > 0;) bytes_.insert(bytes_.end(), buffer, buffer + n);
    gzclose(in);
    if (bytes_.size() < 8 || std::string(bytes_.begin(), bytes_.begin() + 4) != "\1fcp") bad("not a PCF file");
  }

  // The bytes of one table and its format word.
  struct Table {
    size_t start = 0, size = 0;
    uint32_t format = 0;
    bool big_endian() const { return format & 4; }
    bool bits_msb_first() const { return format & 8; }
    int row_pad() const { return 1 << (format & 3); }
    int scan_unit() const { return 1 << ((format >> 4) & 3); }
    bool compressed_metrics() const { return (format & 0xFFFFFF00u) == 0x100; }
  };

  // The table of contents and the format words are little-endian.
  Table table(uint32_t type) {
    const Table file{0, bytes_.size(), 0};
    const uint32_t count = number(file, 4, 4);
    for (uint32_t i = 0; i < count && !failed_; ++i) {
      const size_t entry = 8 + 16 * static_cast<size_t>(i);
      if (number(file, entry, 4) != type) continue;
      Table t{number(file, entry + 12, 4), number(file, entry + 8, 4), 0};
      if (t.start + t.size > bytes_.size()) break;
      t.format = number(t, 0, 4);
      return t;
    }
    bad("no table of type " + std::to_string(type) + " within the file");
    return {};
  }

  uint32_t u32(const Table& t, size_t at) { return number(t, at, 4, t.big_endian()); }
  int16_t i16(const Table& t, size_t at) { return static_cast<int16_t>(number(t, at, 2, t.big_endian())); }
  uint8_t byte(const Table& t, size_t at) { return static_cast<uint8_t>(number(t, at, 1)); }

  void bad(const std::string& what) {
    if (!failed_) fail("font face " + path_ + ": " + what);
    failed_ = true;
  }
  bool failed() const { return failed_; }

 private:
  // An n-byte unsigned integer at `at` within the table; 0 past its end.
  uint32_t number(const Table& t, size_t at, int n, bool big_endian = false) {
    if (at + n > t.size) {
      bad("a read past the end of a table");
      return 0;
    }
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) {
      const uint8_t b = bytes_[t.start + at + k];
      v = big_endian ? v << 8 | b : v | static_cast<uint32_t>(b) << (8 * k);
    }
    return v;
  }

  std::string path_;
  std::vector<uint8_t> bytes_;
  bool failed_ = false;
};

constexpr uint32_t PCF_METRICS = 1 << 2, PCF_BITMAPS = 1 << 3, PCF_BDF_ENCODINGS = 1 << 5;

struct GlyphMetrics {
  int left, right, advance, ascent, descent;
};

// The glyphs of the printable Windows-1252 codes (32..126 and 128..255 but
// the five that stand for no character), each drawn from the face's glyph of
// its code point (the face's codes are rows of 256 code points), in 16 rows
// of cells of the face's own pitch and line height (its widest advance; its
// highest ascent plus its deepest descent), the baseline at the same row in
// every cell: white ink with a dark outline where the cell has room for it,
// as the runtime's built-in font has. The other codes stay empty.
void make_font(Image& font, const std::string& face_path) {
  PcfFile face(face_path);
  const PcfFile::Table encodings = face.table(PCF_BDF_ENCODINGS);
  const PcfFile::Table metrics = face.table(PCF_METRICS);
  const PcfFile::Table bitmaps = face.table(PCF_BITMAPS);
  if (face.failed()) return;
  const int first_column = face.i16(encodings, 4), last_column = face.i16(encodings, 6);
  const int first_row = face.i16(encodings, 8), last_row = face.i16(encodings, 10);
  const int metric_count = metrics.compressed_metrics() ? face.i16(metrics, 4) : face.u32(metrics, 4);
  const int bitmap_count = static_cast<int>(face.u32(bitmaps, 4));
  struct Glyph {
    int code, index;
    GlyphMetrics m;
  };
  std::vector<Glyph> glyphs;
  for (int code = 32; code < 256; ++code) {
    if (code == 127) continue;
    const uint32_t code_point = plat_cp1252_code_point(static_cast<uint8_t>(code));
    const int row = static_cast<int>(code_point >> 8), column = static_cast<int>(code_point & 0xFF);
    if (code_point == 0 || row < first_row || row > last_row || column < first_column || column > last_column)
      continue;
    const size_t entry =
        static_cast<size_t>(row - first_row) * (last_column - first_column + 1) + (column - first_column);
    const uint16_t index = static_cast<uint16_t>(face.i16(encodings, 14 + 2 * entry));
    if (index == 0xFFFF) continue;
    if (index >= metric_count || index >= bitmap_count) {
      face.bad("glyph " + std::to_string(index) + " of code " + std::to_string(code) + " is out of range");
      return;
    }
    GlyphMetrics m;
    if (metrics.compressed_metrics()) {
      int field[5];
      for (int k = 0; k < 5; ++k) field[k] = face.byte(metrics, 6 + 5 * static_cast<size_t>(index) + k) - 0x80;
      m = {field[0], field[1], field[2], field[3], field[4]};
    } else {
      const size_t at = 8 + 12 * static_cast<size_t>(index);
      m = {face.i16(metrics, at), face.i16(metrics, at + 2), face.i16(metrics, at + 4), face.i16(metrics, at + 6),
           face.i16(metrics, at + 8)};
    }
    glyphs.push_back({code, index, m});
  }
  if (glyphs.empty()) face.bad("no glyph for the printable codes");
  if (face.failed()) return;
  int cell_width = 0, ascent = 0, descent = 0;
  for (const Glyph& g : glyphs) {
    cell_width = std::max(cell_width, g.m.advance);
    ascent = std::max(ascent, g.m.ascent);
    descent = std::max(descent, g.m.descent);
  }
  const int cell_height = ascent + descent;
  if (cell_width <= 0 || cell_height <= 0 || !img_buffer_size(font.b, 16 * cell_width, 16 * cell_height)) {
    face.bad("no room for cells of " + std::to_string(cell_width) + " x " + std::to_string(cell_height));
    return;
  }
  const size_t data = 8 + 4 * static_cast<size_t>(bitmap_count) + 16;
  std::vector<uint8_t> ink(static_cast<size_t>(cell_width) * cell_height);
  for (const Glyph& g : glyphs) {
    std::fill(ink.begin(), ink.end(), 0);
    const int width = g.m.right - g.m.left, rows = g.m.ascent + g.m.descent;
    const int row_bytes = ((width + 7) / 8 + bitmaps.row_pad() - 1) / bitmaps.row_pad() * bitmaps.row_pad();
    const size_t glyph_start = data + face.u32(bitmaps, 8 + 4 * static_cast<size_t>(g.index));
    const int unit = bitmaps.scan_unit();
    // Bytes of a scan unit stand in the byte order; when that differs from the bit order they are reversed.
    const bool swap_units = unit > 1 && bitmaps.big_endian() != bitmaps.bits_msb_first();
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < width; ++c) {
        int b = c / 8;
        if (swap_units) b = b - b % unit + (unit - 1 - b % unit);
        const uint8_t bits = face.byte(bitmaps, glyph_start + static_cast<size_t>(r) * row_bytes + b);
        const bool set = bits >> (bitmaps.bits_msb_first() ? 7 - c % 8 : c % 8) & 1;
        const int x = g.m.left + c, y = ascent - g.m.ascent + r;
        if (set && x >= 0 && x < cell_width && y >= 0 && y < cell_height) ink[y * cell_width + x] = 1;
      }
    }
    if (face.failed()) return;
    const int x0 = g.code % 16 * cell_width, y0 = g.code / 16 * cell_height;
    auto inked = [&](int x, int y) {
      return x >= 0 && x < cell_width && y >= 0 && y < cell_height && ink[y * cell_width + x];
    };
    for (int y = 0; y < cell_height; ++y) {
      for (int x = 0; x < cell_width; ++x) {
        const bool outline = inked(x - 1, y) || inked(x + 1, y) || inked(x, y - 1) || inked(x, y + 1);
        const uint8_t shade = inked(x, y) ? 255 : outline ? 8 : 0;
        uint8_t* p = font.at(x0 + x, y0 + y);
        p[0] = p[1] = p[2] = shade;
        p[3] = shade ? 255 : 0;
      }
    }
  }
}

// The glyphs' white ink in another colour; their dark outline stays unless
// another colour is given for it.
void save_font(const std::string& name, const Image& font, Rgba ink, const Rgba* outline = nullptr) {
  Image tinted(font.b.width, font.b.height);
  if (!tinted.b.pixels || !font.b.pixels) return;
  for (int i = 0; i < font.b.width * font.b.height; ++i) {
    const uint8_t* from = font.b.pixels + 4 * i;
    uint8_t* to = tinted.b.pixels + 4 * i;
    const bool white = from[0] == 255 && from[1] == 255 && from[2] == 255;
    const bool dark = from[3] != 0 && !white;
    const Rgba c = white ? ink : dark && outline ? *outline : Rgba{from[0], from[1], from[2], from[3]};
    to[0] = c.r, to[1] = c.g, to[2] = c.b, to[3] = c.a;
  }
  save_png(name, tinted);
}

void make_fonts(const std::string& face_path, const std::string& label_face_path) {
  Image font, label_font;
  make_font(font, face_path);
  make_font(label_font, label_face_path);
  save_font("System/Fonts/fontsys1.png", font, {255, 255, 255, 255});
  save_font("System/Fonts/fontsys1Gray.png", font, {112, 112, 112, 255});
  save_font("System/Fonts/fontsys1R.png", font, {255, 72, 72, 255});
  save_font("System/Fonts/fontsys1G.png", font, {72, 255, 72, 255});
  save_font("System/Fonts/fontsys1B.png", font, {96, 140, 255, 255});
  // Button labels on light buttons, where a dark outline would blot them; the
  // state texts beside the buttons share the font and end at the window's
  // edge, so its face is a narrower one.
  const Rgba none{0, 0, 0, 0};
  save_font("System/Fonts/fontsys1Gray2.png", label_font, {40, 40, 40, 255}, &none);
  // The second face: the first at twice the size.
  if (font.b.pixels && !img_upscale_2x(font.b)) fail("cannot enlarge the font");
  save_font("System/Fonts/fontsys2.png", font, {255, 255, 255, 255});
}

// ---- pictures

// Lines every sixteenth of the floor, every fourth of them brighter, over
// half-transparent cells (the floor is drawn alpha-blended).
Rgba grid(double x, double y) {
  auto line = [](double v, int cells, double half_width) {
    return std::abs(fraction(v * cells + 0.5) - 0.5) < half_width;
  };
  if (line(x, 4, 0.006) || line(y, 4, 0.006)) return {255, 255, 255, 255};
  if (line(x, 16, 0.02) || line(y, 16, 0.02)) return {176, 176, 176, 255};
  return {72, 72, 80, 112};
}

Rgba hue(double h, double value) {
  auto channel = [&](double offset) {
    return byte_of(value * (0.5 + 0.5 * std::cos(2 * std::numbers::pi * (h - offset))));
  };
  return {channel(0.0), channel(1.0 / 3), channel(2.0 / 3), 255};
}

// The spectrum around the object, in facets that darken toward their edges.
Rgba prism(double x, double y) {
  const double facet = std::abs(fraction(y * 8) - 0.5) * 2;
  return hue(std::floor(x * 24) / 24, 1.0 - 0.45 * facet * facet);
}

Rgba checker(double x, double y) {
  const bool light = (static_cast<int>(x * 8) + static_cast<int>(y * 8)) % 2 == 0;
  return light ? Rgba{228, 228, 228, 255} : Rgba{48, 56, 72, 255};
}

// Bricks in 8 courses of 4, every other course offset by half a brick: the
// height (0 in the mortar, rising to 1 over a bevel) and a shade per brick.
struct Brick {
  double height;
  double shade;
};
Brick brick(double x, double y) {
  const double courses = 8, per_course = 4, mortar = 0.06, bevel = 0.12;
  const int course = static_cast<int>(y * courses);
  const double along = x * per_course + (course % 2 ? 0.5 : 0.0);
  const double bx = fraction(along), by = fraction(y * courses);
  const double edge = std::min({bx * 2, (1 - bx) * 2, by, 1 - by}) / 2;
  const double height = std::clamp((edge - mortar / 2) / bevel, 0.0, 1.0);
  const int index = course * 8 + static_cast<int>(std::floor(along)) % 8;
  return {height, 0.8 + 0.2 * fraction(index * 0.618034)};
}

Rgba brick_colour(double x, double y) {
  const Brick b = brick(x, y);
  if (b.height == 0) return {150, 146, 138, 255};
  return {byte_of(0.66 * b.shade), byte_of(0.30 * b.shade), byte_of(0.22 * b.shade), 255};
}

// Heights for the bump maps: grey, so the blue byte the loader reads is the height.
Rgba domes(double x, double y) {
  const double dx = fraction(x * 8) - 0.5, dy = fraction(y * 8) - 0.5;
  return grey(std::sqrt(std::max(0.0, 1 - (dx * dx + dy * dy) * 4)));
}
Rgba brick_height(double x, double y) { return grey(brick(x, y).height); }
Rgba waves(double x, double y) {
  const double t = 2 * std::numbers::pi;
  return grey(0.5 + 0.25 * std::sin(t * (3 * x + 2 * y)) + 0.25 * std::sin(t * (5 * y - x)));
}

void make_pictures() {
  save_pattern("System/Texture/Grid.png", 512, 512, grid);
  save_pattern("System/Texture/Prism1.png", 256, 256, prism);
  save_pattern("System/Bumpmap/Bumpmap1.png", 256, 256, domes);
  save_pattern("Media/Textures/Checker.png", 256, 256, checker);
  save_pattern("Media/Textures/Bricks.png", 256, 256, brick_colour);
  save_pattern("Media/Bumpmaps/Bricks.png", 256, 256, brick_height);
  save_pattern("Media/Bumpmaps/Waves.png", 256, 256, waves);
}

// ---- the click

// 30 ms of 16-bit mono at 22050 Hz: a falling tone with a noisy attack under
// a fast decay.
void make_click(const std::string& name) {
  constexpr uint32_t rate = 22050, frames = rate * 30 / 1000;
  std::vector<int16_t> samples(frames);
  uint32_t noise = 1;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    noise = noise * 1664525u + 1013904223u;
    const double hiss = (static_cast<double>(noise >> 8) / (1u << 24) - 0.5) * std::exp(-t / 0.0015);
    const double tone = std::sin(2 * std::numbers::pi * (2400 * t - 16000 * t * t));
    samples[i] = static_cast<int16_t>(std::lround(20000 * std::exp(-t / 0.005) * (0.8 * tone + hiss)));
  }
  std::vector<uint8_t> bytes;
  auto put = [&](uint32_t v, int n) {
    for (int k = 0; k < n; ++k) bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  auto tag = [&](const char* t) { bytes.insert(bytes.end(), t, t + 4); };
  const uint32_t data_bytes = frames * 2;
  tag("RIFF");
  put(4 + 8 + 16 + 8 + data_bytes, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // channels
  put(rate, 4);
  put(rate * 2, 4);  // bytes per second
  put(2, 2);  // block alignment
  put(16, 2);  // bits per sample
  tag("data");
  put(data_bytes, 4);
  for (int16_t s : samples) put(static_cast<uint16_t>(s), 2);
  std::ofstream out(place(name), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + name);
}

// ---- objects

constexpr int32_t WHITE = 0xFFFFFF;

void save_object(const std::string& name, int32_t object) {
  RtString path;
  str_from_cstr(path, place(name).c_str());
  if (!e3d_cmd_object_save(path, object)) fail("cannot write " + name);
  str_release(path);
}

// A cube of side 2 x half, one strip of two triangles per face, flat normals,
// each face textured whole.
void build_cube(int32_t object, double half) {
  // Per face: a corner and the two edges it spans, in the order that turns
  // the face's triangles clockwise seen from outside.
  struct Face {
    double origin[3], across[3], down[3];
  };
  const Face faces[] = {
      {{-1, 1, 1}, {2, 0, 0}, {0, -2, 0}},   {{1, 1, -1}, {-2, 0, 0}, {0, -2, 0}},
      {{1, 1, 1}, {0, 0, -2}, {0, -2, 0}},   {{-1, 1, -1}, {0, 0, 2}, {0, -2, 0}},
      {{-1, 1, -1}, {2, 0, 0}, {0, 0, 2}},   {{-1, -1, 1}, {2, 0, 0}, {0, 0, -2}},
  };
  e3d_cmd_set_normal_mode(1);
  e3d_cmd_build_start(object);
  for (const Face& f : faces) {
    for (const auto& [u, v] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
      double p[3];
      for (int k = 0; k < 3; ++k) p[k] = (f.origin[k] + u * f.across[k] + v * f.down[k]) * half;
      e3d_cmd_build_vertex(p[0], p[1], p[2], u, v, WHITE);
    }
    e3d_cmd_build_strip();
  }
  e3d_cmd_build_end();
}

// A ring of radius `major` round the y axis whose tube has radius `minor`: one
// strip per step round the ring, u round the ring, v round the tube.
void build_torus(int32_t object, double major, double minor, int ring_steps, int tube_steps) {
  e3d_cmd_set_normal_mode(2);
  e3d_cmd_build_start(object);
  for (int i = 0; i < ring_steps; ++i) {
    for (int j = 0; j <= tube_steps; ++j) {
      const double tube = 360.0 * j / tube_steps;
      const double reach = major + minor * math_cos_deg(tube), y = minor * math_sin_deg(tube);
      for (const int step : {i, i + 1}) {
        const double round = 360.0 * step / ring_steps;
        e3d_cmd_build_vertex(reach * math_cos_deg(round), y, reach * math_sin_deg(round),
                             static_cast<double>(step) / ring_steps, static_cast<double>(j) / tube_steps, WHITE);
      }
    }
    e3d_cmd_build_strip();
  }
  e3d_cmd_build_end();
}

void make_objects() {
  Prisms3D engine(nullptr);
  g_prisms3d = &engine;
  // The builder echoes every vertex on standard output; a build log has no use for that.
  std::FILE* echo = std::freopen("/dev/null", "w", stdout);
  // The viewer's sphere builder saves without a result: the file tells.
  const std::string sphere_path = place("System/Object/Sphere.mox");
  std::filesystem::remove(sphere_path);
  RtString sphere;
  str_from_cstr(sphere, sphere_path.c_str());
  __TORVANE__::viewer_build_sphere(0, sphere, 20, 32, 2, WHITE);
  str_release(sphere);
  if (!std::filesystem::exists(sphere_path)) fail("cannot write System/Object/Sphere.mox");
  build_cube(0, 10);
  save_object("Media/Objects/Cube.mox", 0);
  build_torus(0, 16, 6, 48, 24);
  save_object("Media/Objects/Torus.mox", 0);
  if (!echo) fail("cannot silence the builder's echo");
  g_prisms3d = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: veska_media FOLDER FONT_FACE.pcf.gz LABEL_FONT_FACE.pcf.gz\n");
    return 2;
  }
  g_root = argv[1];
  make_fonts(argv[2], argv[3]);
  make_pictures();
  make_click("System/Sounds/Click.wav");
  make_objects();
  return g_failed ? 1 : 0;
}
