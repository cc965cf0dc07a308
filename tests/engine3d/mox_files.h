// Mox files for tests, written byte by byte from the format's layouts (not by
// the runtime's writer): header, palette, texture-coordinate pairs, then frame
// records of either node layout. Counts default to what the lists hold and can
// be overridden to lie. MemBlock (mem_block.h) hands bytes to a reader as a "mem://" name.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine3d/mesh.h"
#include "mem_block.h"

using Bytes = std::vector<uint8_t>;

template <typename T>
void put_le(Bytes& out, T value) {
  uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  out.insert(out.end(), raw, raw + sizeof(T));
}

struct NodeV2 {
  float x, y, z;
  uint8_t normal, colour;
};

struct NodeOld {
  uint8_t qx, qy, qz;
  uint8_t normal, colour;
};

struct FrameV2 {
  std::vector<NodeV2> nodes;
  std::optional<uint32_t> count = {};
};

struct FrameOld {
  float offset[3];
  float scale[3];
  std::vector<NodeOld> nodes;
  std::optional<uint32_t> count = {};
};

struct MoxHead {
  double version;
  std::vector<uint32_t> palette;
  std::vector<std::pair<float, float>> uv;
  std::optional<uint32_t> frame_count = {}, palette_count = {}, uv_count = {};
};

inline void put_head(Bytes& out, const MoxHead& h, size_t frames) {
  put_le<uint32_t>(out, 0x00C6B317);
  put_le<double>(out, h.version);
  put_le<uint32_t>(out, h.frame_count.value_or(static_cast<uint32_t>(frames)));
  put_le<uint32_t>(out, h.palette_count.value_or(static_cast<uint32_t>(h.palette.size())));
  put_le<uint32_t>(out, h.uv_count.value_or(static_cast<uint32_t>(h.uv.size())));
  for (uint32_t c : h.palette) put_le(out, c);
  for (auto [u, v] : h.uv) {
    put_le(out, u);
    put_le(out, v);
  }
}

inline Bytes mox_v2(const MoxHead& h, const std::vector<FrameV2>& frames) {
  Bytes out;
  put_head(out, h, frames.size());
  for (const FrameV2& f : frames) {
    put_le<uint32_t>(out, f.count.value_or(static_cast<uint32_t>(f.nodes.size())));
    for (const NodeV2& n : f.nodes) {
      put_le(out, n.x);
      put_le(out, n.y);
      put_le(out, n.z);
      out.push_back(n.normal);
      out.push_back(n.colour);
    }
  }
  return out;
}

inline Bytes mox_old(const MoxHead& h, const std::vector<FrameOld>& frames) {
  Bytes out;
  put_head(out, h, frames.size());
  for (const FrameOld& f : frames) {
    put_le<uint32_t>(out, f.count.value_or(static_cast<uint32_t>(f.nodes.size())));
    for (float o : f.offset) put_le(out, o);
    for (float s : f.scale) put_le(out, s);
    for (const NodeOld& n : f.nodes) out.insert(out.end(), {n.qx, n.qy, n.qz, n.normal, n.colour});
  }
  return out;
}


// A vertex record's 23 words in hexadecimal, so that a failed comparison shows them.
inline std::string words(const Vertex3D& v) {
  uint32_t w[23];
  std::memcpy(w, &v, sizeof w);
  std::ostringstream out;
  for (uint32_t x : w) out << std::hex << x << ' ';
  return out.str();
}
