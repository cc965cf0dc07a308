// Text mox files: the tag "MOXA", a version, then counted lists of numbers
// separated by blanks, with '#' comments. The reader parses the bytes that the
// binary reader already holds (a "mem://" block as it lies, a disk file read
// whole) and never writes to them. A count larger than the bytes after it fails
// the file, so nothing is reserved or looped over for a count the file cannot
// hold, nor a mesh far larger than the file; numbers missing at the end read
// as 0. Tokens are cut at 1023
// characters, and a corner whose index lies outside its list takes zeros.
// Relies on the runtime's decimal text-to-number conversion.
#include <algorithm>
#include <cstring>
#include <limits>

#include "core/rt_string.h"
#include "engine3d/mox.h"

namespace {

constexpr int64_t MAX_NODES_PER_BYTE = 4;
constexpr int64_t MIN_NODE_ROOM = 1 << 16;

constexpr char TAG[] = "MOXA";
// Versions from this one on carry normals; above it nothing is read.
constexpr float VERSION_WITH_NORMALS = 1.1f;
constexpr size_t TOKEN_ROOM = 1024;
// A comment's line feed is looked for this far; then reading goes on anyway.
constexpr int COMMENT_SCAN = 512;

bool is_separator(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class Tokens {
 public:
  Tokens(const uint8_t* bytes, uint64_t size) : bytes_(bytes), size_(size) {}

  // The next token, "" when the file ends before one. Characters beyond the
  // buffer's room are dropped; the token still ends at its separator.
  const char* next() {
    size_t length = 0;
    while (at_ < size_) {
      const uint8_t c = bytes_[at_++];
      if (c == '#') {
        skip_comment();
        if (length > 0) break;
      } else if (is_separator(c)) {
        if (length > 0) break;
      } else if (length < TOKEN_ROOM - 1) {
        token_[length++] = static_cast<char>(c);
      }
    }
    token_[length] = 0;
    return token_;
  }

  float number() { return static_cast<float>(str_text_to_double(next())); }

  // A count: false when it exceeds the bytes left after it or a list's room;
  // below 1 it is 0.
  bool count(int32_t& n) {
    const float c = number();
    const double room = static_cast<double>(std::min<uint64_t>(size_ - at_, INT32_MAX));
    if (!(c < room + 1.0)) return false;
    n = c < 1.0f ? 0 : static_cast<int32_t>(c);
    return true;
  }

 private:
  void skip_comment() {
    for (int i = 0; i < COMMENT_SCAN && at_ < size_; ++i) {
      if (bytes_[at_++] == '\n') return;
    }
  }

  const uint8_t* bytes_;
  uint64_t size_;
  uint64_t at_ = 0;
  char token_[TOKEN_ROOM];
};

// Truncation toward zero; values outside i32 give INT32_MIN, as the
// processor's conversion does.
int32_t truncate_i32(float x) {
  return x >= -2147483648.0f && x < 2147483648.0f ? static_cast<int32_t>(x) : std::numeric_limits<int32_t>::min();
}

template <typename T>
const T* element(const std::vector<T>& list, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < list.size() ? &list[index] : nullptr;
}

}  // namespace

bool mox_read_text(MoxTextModel& model, const uint8_t* bytes, uint64_t size) {
  model = MoxTextModel{};
  Tokens in(bytes, size);
  if (std::strcmp(in.next(), TAG) != 0) return false;
  const float version = in.number();
  if (version > VERSION_WITH_NORMALS) return false;
  const bool normals = version >= VERSION_WITH_NORMALS;

  int32_t pairs, faces, frames;
  if (!in.count(pairs)) return false;
  for (int32_t i = 0; i < pairs; ++i) {
    MoxUv& uv = model.uv_pairs.emplace_back();
    uv.u = in.number();
    uv.v = in.number();
  }
  if (!in.count(faces)) return false;
  // Every frame's node list holds a fan marker and the corners of each face.
  int64_t nodes = 0;
  for (int32_t i = 0; i < faces; ++i) {
    MoxFace& face = model.faces.emplace_back();
    face.red = truncate_i32(in.number());
    face.green = truncate_i32(in.number());
    face.blue = truncate_i32(in.number());
    int32_t corners;
    if (!in.count(corners)) return false;
    nodes += 1 + int64_t{corners};
    if (nodes > INT32_MAX) return false;
    face.corners.resize(corners);
    for (MoxCorner& corner : face.corners) {
      corner.vertex = truncate_i32(in.number());
      corner.uv = truncate_i32(in.number());
    }
  }
  if (!in.count(frames)) return false;
  // Every frame gets a whole node list, even an empty one, so a short file of
  // many empty frames and many corners would ask for a mesh thousands of
  // times its size: more node records than MAX_NODES_PER_BYTE for each byte
  // of the file (ten times what real objects take) fail it.
  if (int64_t{frames} * nodes > MAX_NODES_PER_BYTE * static_cast<int64_t>(size) + MIN_NODE_ROOM) return false;
  for (int32_t f = 0; f < frames; ++f) {
    int32_t count;
    if (!in.count(count)) return false;
    std::vector<MoxTextVertex>& vertices = model.frame_vertices.emplace_back(count);
    for (MoxTextVertex& vertex : vertices) {
      for (float& p : vertex.position) p = in.number();
      for (float& n : vertex.normal) n = normals ? in.number() : 0.0f;
    }
  }
  return true;
}

void mox_text_to_mesh(const MoxTextModel& model, MeshObject& mesh) {
  mesh.clear(true);
  mesh.normals_valid = 1;
  int32_t nodes = 0;
  for (const MoxFace& face : model.faces) nodes += 1 + static_cast<int32_t>(face.corners.size());
  const int32_t frames = static_cast<int32_t>(model.frame_vertices.size());
  mesh_reserve(mesh.frames, frames);
  for (int32_t f = 0; f < frames; ++f) {
    const std::vector<MoxTextVertex>& vertices = model.frame_vertices[f];
    MeshFrame& frame = mesh.frames.data[f];
    vec_set_growth(frame.nodes, 1, 1);
    vec_set_growth(frame.triangles, 1, 1);
    mesh_reserve(frame.nodes, nodes);
    Vertex3D* out = frame.nodes.data;
    for (const MoxFace& face : model.faces) {
      Vertex3D node{};
      node.colour = MARKER_FAN;
      vtx_colour_to_rgba(node.colour, node.rgba);
      *out++ = node;
      node.colour = (face.red & 0xFF) | (face.green & 0xFF) << 8 | (face.blue & 0xFF) << 16;
      vtx_colour_to_rgba(node.colour, node.rgba);
      for (const MoxCorner& corner : face.corners) {
        const MoxTextVertex* vertex = element(vertices, corner.vertex);
        const MoxUv* uv = element(model.uv_pairs, corner.uv);
        if (vertex) {
          std::memcpy(node.position, vertex->position, sizeof node.position);
          std::memcpy(node.normal, vertex->normal, sizeof node.normal);
        } else {
          std::memset(node.position, 0, sizeof node.position);
          std::memset(node.normal, 0, sizeof node.normal);
        }
        node.u = uv ? uv->u : 0.0f;
        node.v = uv ? -uv->v : 0.0f;
        *out++ = node;
      }
    }
    frame.nodes.size = nodes;
    mesh.frames.size = f + 1;
  }
  mesh_build_palette(mesh);
}
