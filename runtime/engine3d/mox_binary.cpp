// Binary mox files: the reader of versions 1.02 to 2.0 and the version 2.0
// writer. The reader takes the whole file (a "mem://" block as it lies, a disk
// file in one read) and decodes it in place: every count is checked against the
// bytes left before anything is reserved, so a short or damaged file fails and
// nothing is read outside the buffer. Files without the binary magic go to the
// text reader with the same bytes. A file too large for the memory left fails
// as a damaged one does.
// Relies on the FileChannel record and the log. Little-endian host.
#include <emmintrin.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine3d/mox.h"
#include "platform/c_numbers.h"
#include "platform/memory.h"
#include "services/file_channel.h"
#include "services/log.h"
#include "services/mem_blocks.h"

static_assert(std::endian::native == std::endian::little, "mox files are little-endian");

namespace {

constexpr uint32_t HEADER_BYTES = 24;
constexpr uint32_t NODE_BYTES_V2 = 14;
constexpr uint32_t NODE_BYTES_OLD = 5;
constexpr uint32_t FRAME_HEAD_V2 = 4;
constexpr uint32_t FRAME_HEAD_OLD = 28;
constexpr uint32_t UV_BYTES = 8;
constexpr uint32_t SIGN_BIT = 0x80000000u;
constexpr int32_t PALETTE_MAX_SAVED = 256;
// Disk reads and writes go in pieces of this size (a channel call takes 32 bits).
constexpr uint64_t IO_PIECE = uint64_t{1} << 30;

struct Cursor {
  const uint8_t* data;
  uint64_t size;
  uint64_t at = 0;

  uint64_t left() const { return size - at; }
  template <typename T>
  bool read(T& value) {
    if (sizeof value > left()) return false;
    std::memcpy(&value, data + at, sizeof value);
    at += sizeof value;
    return true;
  }
  // Whether count records of `bytes` each fit in what is left (and the count in
  // a vector's size).
  bool holds(uint64_t count, uint32_t bytes) const { return count <= INT32_MAX && count <= left() / bytes; }
};

// What a node's two index bytes stand for, substitutes included.
struct Lookup {
  uint32_t colour[256];
  float rgba[256][4];
  float normal[256][3];
};

void fill_lookup(Lookup& t, const GrowVector<uint32_t>& palette) {
  for (int i = 0; i < 256; ++i) {
    t.colour[i] = i < palette.size ? palette.data[i] : COLOUR_WHITE;
    vtx_colour_to_rgba(t.colour[i], t.rgba[i]);
    std::memcpy(t.normal[i], MOX_NORMAL_TABLE[i < MOX_NORMAL_COUNT ? i : 0], sizeof t.normal[i]);
  }
}

struct OldFrameHead {
  float offset[3];
  float scale[3];
};

// Decodes node i; `old` selects the quantised layout of versions below 2.0,
// whose v arrives with its sign flipped.
template <bool old>
void decode_node(Vertex3D& v, const uint8_t* in, int32_t i, const Lookup& t, const uint8_t* uv, uint32_t uv_count,
                 const OldFrameHead& head) {
  uint8_t normal_index, palette_index;
  if constexpr (old) {
    in += uint64_t{NODE_BYTES_OLD} * i;
    for (int k = 0; k < 3; ++k) v.position[k] = (static_cast<float>(in[k]) - head.offset[k]) * head.scale[k];
    normal_index = in[3];
    palette_index = in[4];
  } else {
    in += uint64_t{NODE_BYTES_V2} * i;
    std::memcpy(v.position, in, 12);
    normal_index = in[12];
    palette_index = in[13];
  }
  std::memcpy(v.normal, t.normal[normal_index], 12);
  uint32_t uv_words[2] = {0, 0};
  if (static_cast<uint32_t>(i) < uv_count) {
    std::memcpy(uv_words, uv + uint64_t{UV_BYTES} * i, UV_BYTES);
    if constexpr (old) uv_words[1] ^= SIGN_BIT;
  }
  std::memcpy(&v.u, uv_words, UV_BYTES);
  std::memset(v.dot3_light, 0, sizeof v.dot3_light);
  if constexpr (old) {
    std::memcpy(v.tangent, MOX_NORMAL_TABLE[0], 12);
    std::memcpy(v.binormal, MOX_NORMAL_TABLE[0], 12);
  } else {
    std::memset(v.tangent, 0, sizeof v.tangent);
    std::memset(v.binormal, 0, sizeof v.binormal);
  }
  v.colour = t.colour[palette_index];
  v.palette_index = palette_index;
  std::memcpy(v.rgba, t.rgba[palette_index], 16);
}

// Four records are 23 blocks of 16 bytes: on an aligned list they go out with
// streaming stores, which skip reading the fresh lines before writing them.
constexpr int32_t GROUP = 4;
static_assert(GROUP * sizeof(Vertex3D) % 16 == 0, "a group is whole 16-byte blocks");

template <bool old>
void decode_nodes(Vertex3D* out, const uint8_t* in, int32_t n, const Lookup& t, const uint8_t* uv,
                  uint32_t uv_count, const OldFrameHead& head) {
  int32_t i = 0;
  if (reinterpret_cast<uintptr_t>(out) % 16 == 0) {
    alignas(16) Vertex3D group[GROUP];
    for (; i + GROUP <= n; i += GROUP) {
      for (int32_t g = 0; g < GROUP; ++g) decode_node<old>(group[g], in, i + g, t, uv, uv_count, head);
      const __m128i* from = reinterpret_cast<const __m128i*>(group);
      __m128i* to = reinterpret_cast<__m128i*>(out + i);
      for (size_t b = 0; b < sizeof group / 16; ++b) _mm_stream_si128(to + b, _mm_load_si128(from + b));
    }
    _mm_sfence();
  }
  for (; i < n; ++i) decode_node<old>(out[i], in, i, t, uv, uv_count, head);
}

// Reads the frames after the palette and texture coordinates; false when the
// file ends early.
template <bool old>
bool read_frames(MeshObject& mesh, Cursor& in, uint32_t frame_count, const Lookup& t, const uint8_t* uv,
                 uint32_t uv_count) {
  const uint32_t head_bytes = old ? FRAME_HEAD_OLD : FRAME_HEAD_V2;
  const uint32_t node_bytes = old ? NODE_BYTES_OLD : NODE_BYTES_V2;
  if (!in.holds(frame_count, head_bytes)) return false;
  if (old) vec_set_growth(mesh.frames, 1, 1);
  mesh_reserve(mesh.frames, static_cast<int32_t>(frame_count));
  for (uint32_t f = 0; f < frame_count; ++f) {
    uint32_t n = 0;
    OldFrameHead head{};
    if (!in.read(n)) return false;
    if (old && !in.read(head)) return false;
    if (!in.holds(n, node_bytes)) return false;
    MeshFrame& frame = mesh.frames.data[f];
    // Exactly sized: the default minimum of 512 records would make a file of
    // small frames thousands of times its size.
    vec_set_growth(frame.nodes, 1, 1);
    vec_set_growth(frame.triangles, 1, 1);
    mesh_reserve(frame.nodes, static_cast<int32_t>(n));
    decode_nodes<old>(frame.nodes.data, in.data + in.at, static_cast<int32_t>(n), t, uv, uv_count, head);
    frame.nodes.size = static_cast<int32_t>(n);
    mesh.frames.size = static_cast<int32_t>(f + 1);
    in.at += uint64_t{n} * node_bytes;
  }
  return true;
}

enum class Outcome { LOADED, FAILED, OUT_OF_MEMORY };

Outcome read_text(MeshObject& mesh, const Cursor& in) {
  MoxTextModel model;
  if (!mox_read_text(model, in.data, in.size)) return Outcome::FAILED;
  mox_text_to_mesh(model, mesh);
  return Outcome::LOADED;
}

Outcome read_binary(MeshObject& mesh, Cursor& in) {
  uint32_t magic = 0, frame_count = 0, palette_count = 0, uv_count = 0;
  double version = 0.0;
  if (!in.read(magic) || magic != MOX_MAGIC) return read_text(mesh, in);
  if (!in.read(version) || !in.read(frame_count) || !in.read(palette_count) || !in.read(uv_count)) {
    return Outcome::FAILED;
  }
  if (!(version >= MOX_VERSION_OLDEST && version <= MOX_VERSION)) {
    char line[96];
    plat_c_snprintf(line, sizeof line, "Wrong .mox version: %.2f. Can use 1.02-%.2f\n", version, MOX_VERSION);
    log_error_append(line);
    return Outcome::FAILED;
  }
  if (!in.holds(palette_count, 4)) return Outcome::FAILED;
  vec_set_growth(mesh.palette, 1, 1);
  mesh_reserve(mesh.palette, static_cast<int32_t>(palette_count));
  // An empty palette has no block to copy into.
  if (palette_count > 0) std::memcpy(mesh.palette.data, in.data + in.at, uint64_t{palette_count} * 4);
  mesh.palette.size = static_cast<int32_t>(palette_count);
  in.at += uint64_t{palette_count} * 4;
  if (!in.holds(uv_count, UV_BYTES)) return Outcome::FAILED;
  const uint8_t* uv = in.data + in.at;
  in.at += uint64_t{uv_count} * UV_BYTES;
  Lookup t;
  fill_lookup(t, mesh.palette);
  const bool loaded = version == MOX_VERSION ? read_frames<false>(mesh, in, frame_count, t, uv, uv_count)
                                             : read_frames<true>(mesh, in, frame_count, t, uv, uv_count);
  return loaded ? Outcome::LOADED : Outcome::FAILED;
}

struct OpenChannel {
  FileChannel channel{};
  ~OpenChannel() { chan_reader_close(channel); }
};

// The whole of a disk file; false when a read comes back short.
bool read_whole(FileChannel& channel, std::unique_ptr<uint8_t[]>& bytes) {
  const uint64_t size = static_cast<uint64_t>(channel.size);
  bytes.reset(new uint8_t[size > 0 ? size : 1]);
  for (uint64_t at = 0; at < size; at += IO_PIECE) {
    const uint32_t piece = static_cast<uint32_t>(size - at < IO_PIECE ? size - at : IO_PIECE);
    if (!chan_reader_read(channel, bytes.get() + at, piece)) return false;
  }
  return true;
}

void log_read_error(const char* path) {
  log_error_append("# read error\n");
  log_error_append((std::string(path) + "\n").c_str());
}

}  // namespace

bool mox_load_part(MeshObject& mesh, const char* path) {
  mesh.clear(true);
  if (!path || !path[0]) return false;
  OpenChannel open;
  FileChannel& channel = open.channel;
  if (!chan_reader_open(channel, path)) return false;
  std::unique_ptr<uint8_t[]> bytes;
  Outcome outcome = Outcome::FAILED;
  if (channel.block) {
    Cursor in{channel.block, static_cast<uint64_t>(channel.size)};
    outcome = read_binary(mesh, in);
  } else if (read_whole(channel, bytes)) {
    Cursor in{bytes.get(), static_cast<uint64_t>(channel.size)};
    outcome = read_binary(mesh, in);
  }
  if (outcome == Outcome::LOADED) {
    mesh.normals_valid = 1;
    return true;
  }
  log_read_error(path);
  mesh.clear(true);
  return false;
}

bool mox_load(MeshObject& mesh, const char* path) {
  const Outcome outcome = plat_catch_out_of_memory(Outcome::OUT_OF_MEMORY, [&] {
    return mox_load_part(mesh, path) ? Outcome::LOADED : Outcome::FAILED;
  });
  if (outcome != Outcome::OUT_OF_MEMORY) return outcome == Outcome::LOADED;
  log_read_error(path);
  mesh.clear(true);
  return false;
}

namespace {

template <typename T>
void put(std::vector<uint8_t>& out, const T& value) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

}  // namespace

bool mox_save(const MeshObject& mesh, const char* path) {
  if (mesh.frames.size == 0 || !path || pak_is_mem_name(path)) return false;
  if (mesh.palette.size > PALETTE_MAX_SAVED) {
    char line[128];
    std::snprintf(line, sizeof line, "Can't save .mox: %d palette colours, a .mox file holds at most %d\n",
                  mesh.palette.size, PALETTE_MAX_SAVED);
    log_error_append(line);
    return false;
  }
  const GrowVector<Vertex3D>& first = mesh.frames.data[0].nodes;
  uint64_t total = HEADER_BYTES + uint64_t{4} * mesh.palette.size + uint64_t{UV_BYTES} * first.size;
  for (int32_t f = 0; f < mesh.frames.size; ++f) {
    total += FRAME_HEAD_V2 + uint64_t{NODE_BYTES_V2} * mesh.frames.data[f].nodes.size;
  }
  std::vector<uint8_t> out;
  out.reserve(total);
  put(out, MOX_MAGIC);
  put(out, MOX_VERSION);
  put(out, static_cast<uint32_t>(mesh.frames.size));
  put(out, static_cast<uint32_t>(mesh.palette.size));
  put(out, static_cast<uint32_t>(first.size));
  for (int32_t i = 0; i < mesh.palette.size; ++i) put(out, mesh.palette.data[i]);
  for (int32_t i = 0; i < first.size; ++i) {
    put(out, first.data[i].u);
    put(out, first.data[i].v);
  }
  for (int32_t f = 0; f < mesh.frames.size; ++f) {
    const GrowVector<Vertex3D>& nodes = mesh.frames.data[f].nodes;
    put(out, static_cast<uint32_t>(nodes.size));
    for (int32_t i = 0; i < nodes.size; ++i) {
      const Vertex3D& node = nodes.data[i];
      put(out, node.position);
      out.push_back(static_cast<uint8_t>(mox_normal_index(node.normal)));
      out.push_back(static_cast<uint8_t>(node.palette_index & 0xFF));
    }
  }
  FileReplacement file;
  if (!chan_replacement_begin(file, path)) return false;
  for (uint64_t at = 0; at < out.size(); at += IO_PIECE) {
    const uint32_t piece = static_cast<uint32_t>(out.size() - at < IO_PIECE ? out.size() - at : IO_PIECE);
    if (!chan_replacement_write(file, out.data() + at, piece)) break;
  }
  return chan_replacement_finish(file, path);
}
