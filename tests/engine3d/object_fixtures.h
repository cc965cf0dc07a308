// Files for the object loading and drawing tests, written from the formats'
// layouts: mox quads and triangles, 24-bit BMP images of two colours, model
// files; and a scratch folder made the current folder (and TMPDIR) per test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mox_files.h"
#include "services/saved_environment.h"

// A square of half-side `half` in the plane z = 0 around (cx, cy) in each
// frame, facing +z, as a grid of cells x cells: one triangle strip per row of
// cells, counter-clockwise seen from +z. u runs 0..1 from left to right, v as
// the builder stores it, 0 at the top and -1 at the bottom (the image's top
// row at the top). Palette: the strip marker and the colour.
struct QuadFrame {
  float cx, cy, half;
};
inline Bytes quad_mox(const std::vector<QuadFrame>& frames, uint32_t colour = 0xFFFFFF, int cells = 1) {
  MoxHead head{2.0, {0xFFFFFFFE, colour}, {}};
  // Node k of a row: column k / 2, on the row's upper edge for even k.
  auto corner = [&](int row, int k, float& fx, float& fy) {
    fx = static_cast<float>(k / 2) / cells;
    fy = static_cast<float>(row + (k % 2 == 0 ? 1 : 0)) / cells;
  };
  for (int row = 0; row < cells; ++row) {
    head.uv.push_back({0, 0});
    for (int k = 0; k < 2 * (cells + 1); ++k) {
      float fx, fy;
      corner(row, k, fx, fy);
      head.uv.push_back({fx, fy - 1.0f});
    }
  }
  std::vector<FrameV2> records;
  for (const QuadFrame& f : frames) {
    FrameV2 r;
    for (int row = 0; row < cells; ++row) {
      r.nodes.push_back({0, 0, 0, 0, 0});
      for (int k = 0; k < 2 * (cells + 1); ++k) {
        float fx, fy;
        corner(row, k, fx, fy);
        // Table entry 5 is (0, 0, 1).
        r.nodes.push_back({f.cx - f.half + 2 * f.half * fx, f.cy - f.half + 2 * f.half * fy, 0, 5, 1});
      }
    }
    records.push_back(r);
  }
  return mox_v2(head, records);
}

// One separate triangle (three nodes without a marker).
inline Bytes triangle_mox() {
  FrameV2 f;
  f.nodes = {{0, 0, 0, 5, 0}, {1, 0, 0, 5, 0}, {0, 1, 0, 5, 0}};
  return mox_v2({2.0, {0xFFFFFF}, {{0, 0}, {1, 0}, {0, 1}}}, {f});
}

// A 24-bit BMP, bottom-up, whose left half is `left` and right half `right`
// (colours 0xBBGGRR).
inline Bytes bmp_two_colours(int width, int height, uint32_t left, uint32_t right) {
  const uint32_t row = (static_cast<uint32_t>(width) * 3 + 3) / 4 * 4;
  const uint32_t pixels = row * static_cast<uint32_t>(height);
  Bytes out = {'B', 'M'};
  put_le<uint32_t>(out, 54 + pixels);
  put_le<uint32_t>(out, 0);
  put_le<uint32_t>(out, 54);
  put_le<uint32_t>(out, 40);
  put_le<int32_t>(out, width);
  put_le<int32_t>(out, height);
  put_le<uint16_t>(out, 1);
  put_le<uint16_t>(out, 24);
  for (int i = 0; i < 6; ++i) put_le<uint32_t>(out, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t c = x < width / 2 ? left : right;
      out.insert(out.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
    }
    out.resize(out.size() + row - static_cast<uint32_t>(width) * 3, 0);
  }
  return out;
}

// A fresh folder per test, the current folder and TMPDIR while it runs.
class ScratchWorkFolder {
 public:
  std::string root;

  ScratchWorkFolder() {
    char pattern[] = "/tmp/torvane-test-XXXXXX";
    if (!mkdtemp(pattern)) ADD_FAILURE() << "no scratch folder";
    root = pattern;
    setenv("TMPDIR", root.c_str(), 1);
    std::filesystem::current_path(root);
  }
  ~ScratchWorkFolder() {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  ScratchWorkFolder(const ScratchWorkFolder&) = delete;
  ScratchWorkFolder& operator=(const ScratchWorkFolder&) = delete;

  // Writes a file under the folder, making the folders on its way.
  void write(const std::string& name, const Bytes& bytes) const {
    const std::filesystem::path path = std::filesystem::path(root) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void write(const std::string& name, const std::string& text) const { write(name, Bytes(text.begin(), text.end())); }

 private:
  SavedEnvironment environment_;
  std::filesystem::path previous_ = std::filesystem::current_path();
};
