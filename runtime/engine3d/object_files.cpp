// Object files: loading a mox file or a multi-object model file into an object
// slot, saving a slot's first mesh, and the free-object search. A model file is
// a key/value text file beginning ";MOW" that names textures and mox files
// relative to its own folder; each of its meshes is drawn with two textures of
// the slot's own list; a key that is missing or empty names no file. Names go
// through the archive lookup: a packed model file is read before its parts are
// resolved, against the folder of the name the program gave (the archive finds
// them by their last component). The platform layer reads '\' as '/' and
// matches names without regard to case, listing each folder once per model
// load. Every load first empties the slot, so a failed load leaves it empty;
// a load that runs out of memory anywhere, in a model's part too, fails whole.
// Main thread, GL context current (model textures are uploaded here).
#include <GL/gl.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/rt_string.h"
#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "engine3d/mox.h"
#include "gfx2d/device.h"
#include "gfx2d/image_files.h"
#include "gfx2d/pixel_buffer.h"
#include "gfx2d/texture_slots.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "services/file_channel.h"
#include "services/ini.h"
#include "services/log.h"
#include "services/mem_blocks.h"
#include "services/pack_archive.h"

namespace {

constexpr char MODEL_MAGIC[4] = {';', 'M', 'O', 'W'};
// Texture and mesh counts a model file may ask for.
constexpr int32_t MODEL_COUNT_MAX = 65536;

// An RtString that is released at scope end.
struct OwnedText {
  RtString s;
  explicit OwnedText(const char* text) { str_from_cstr(s, text); }
  ~OwnedText() { str_release(s); }
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;
};

// The model's folder: the path up to and including its last '/' or '\'. A
// memory block has no folder.
std::string folder_of(const char* path) {
  if (pak_is_mem_name(path)) return {};
  const char* end = nullptr;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') end = p + 1;
  }
  return end ? std::string(path, end) : std::string();
}

struct DestroyDocument {
  void operator()(IniFile* document) const { ini_destroy(document); }
};

// A model file's document (parsed once, never written back) and the folder
// its parts are named in. A parse that runs out of memory throws std::bad_alloc.
struct ModelFile {
  std::unique_ptr<IniFile, DestroyDocument> document{ini_create()};
  std::string folder;

  ModelFile(const char* path, const char* given_name) : folder(folder_of(given_name)) {
    OwnedText name(path);
    if (!ini_parse(*document, name.s)) throw std::bad_alloc();
  }

  // The value of a key; a missing key reads as the fallback.
  std::string text(const char* section, const std::string& key, const char* missing) const {
    OwnedText section_name(section), key_name(key.c_str()), fallback(missing);
    RtString value = ini_lookup(*document, section_name.s, key_name.s, fallback.s);
    std::string out(value.buf, value.length);
    str_release(value);
    return out;
  }
  // The value's leading number; 0 when it does not start with one.
  int32_t number(const char* section, const std::string& key) const {
    return str_text_to_int(text(section, key, "0").c_str());
  }
  // The name a key gives, resolved against the model's folder: a disk file or
  // "mem://" name as it is, else an archive entry's block; false when found
  // nowhere. A missing or empty key names nothing, so that a file's counts
  // alone cost no lookups.
  bool resolve(const char* section, const std::string& key, char (&path)[PAK_PATH_ROOM]) const {
    const std::string name = text(section, key, "");
    return !name.empty() && pak_extract_or_throw(g_pak_memory_lookup, (folder + name).c_str(), path, 1) != 0;
  }
};

int32_t clamped_count(int32_t n) { return n < 0 ? 0 : n > MODEL_COUNT_MAX ? MODEL_COUNT_MAX : n; }

// A decoded image as a linear-filtered texture of its own; 0 when the file
// does not decode.
uint32_t load_texture(const char* path, int32_t colour_key) {
  PixelBuffer image;
  int32_t name = 0;
  if (img_load_any(image, path, colour_key)) {
    if (!image.own_alpha) img_bleed_transparent(image);
    tex_upload_region(image, 0, 0, 0, 0, name, nullptr, false, false);
  }
  img_buffer_reset(image);
  return static_cast<uint32_t>(name);
}

// A texture number of the file, stored 0-based (0 and negative as they are).
int32_t texture_index(int32_t number) { return number >= 1 ? number - 1 : number; }

// A mox file as the slot's one mesh, or a model file; out of memory throws
// std::bad_alloc, the slot partly filled.
bool fill_slot(ObjectSlot& slot, const char* path, const char* given_name, int32_t colour_key) {
  FileChannel channel{};
  if (!chan_reader_open(channel, path)) return false;
  char head[sizeof MODEL_MAGIC] = {};
  const bool whole_head = channel.size >= static_cast<int64_t>(sizeof head) && chan_reader_read(channel, head, sizeof head);
  chan_reader_close(channel);
  if (whole_head && std::memcmp(head, MODEL_MAGIC, sizeof head) == 0) {
    return obj_load_model_set(path, given_name ? given_name : path, slot, colour_key);
  }
  mesh_reserve(slot.meshes, 1);
  slot.meshes.size = 1;
  MeshObjectX& mesh = slot.meshes.data[0];
  if (!mox_load_part(mesh, path) || mesh.frames.size == 0 || mesh.frames.data[0].nodes.size == 0) return false;
  slot.used = true;
  slot.several_meshes = false;
  mesh.rebuild_triangles();
  mesh.update_bounds();
  return true;
}

}  // namespace

bool obj_load_model_set(const char* path, const char* given_name, ObjectSlot& slot, int32_t colour_key) {
  slot.used = true;
  slot.several_meshes = true;
  // The names that do not exist as written list the model's folder once for all.
  const PlatListingCache listings;
  const ModelFile model(path, given_name);
  char resolved[PAK_PATH_ROOM];

  const int32_t textures = clamped_count(model.number("textures", "count"));
  mesh_resize_zeroed(slot.texture_names, textures);
  for (int32_t i = 1; i <= textures; ++i) {
    if (model.resolve("textures", std::to_string(i), resolved)) {
      slot.texture_names.data[i - 1] = load_texture(resolved, colour_key);
    }
  }

  const int32_t meshes = clamped_count(model.number("objects", "count"));
  mesh_reserve(slot.meshes, meshes);
  slot.meshes.size = meshes;
  for (int32_t k = 1; k <= meshes; ++k) {
    MeshObjectX& mesh = slot.meshes.data[k - 1];
    const std::string key = std::to_string(k);
    if (model.resolve("objects", key, resolved)) mox_load_part(mesh, resolved);
    mesh.ta = texture_index(model.number("objects", key + "ta"));
    mesh.tb = texture_index(model.number("objects", key + "tb"));
    mesh.rebuild_triangles();
    mesh.update_bounds();
  }
  return true;
}

bool Prisms3D::load_object(const char* path, int32_t number, const char* given_name) {
  ObjectSlot* slot = object(number);
  if (!slot) return false;
  obj_slot_release(*slot);
  if (!path || !path[0]) return false;
  const int32_t colour_key = device ? device->transparent_colour : -1;
  const int filled = plat_catch_out_of_memory(-1, [&] { return fill_slot(*slot, path, given_name, colour_key) ? 1 : 0; });
  if (filled < 0) log_out_of_memory("object", given_name ? given_name : path);
  if (filled != 1) obj_slot_release(*slot);
  return filled == 1;
}

bool Prisms3D::save_object(const char* path, int32_t number) {
  ObjectSlot* slot = object(number);
  return slot && slot->meshes.size > 0 && mox_save(slot->meshes.data[0], path);
}

int32_t e3d_cmd_object_load(const RtString& name, int32_t object) {
  if (!g_prisms3d || !g_prisms3d->object(object)) return 0;
  g_prisms3d->load_object("", object);
  RtString path;
  str_init(path);
  const bool loaded = plat_catch_out_of_memory(false, [&] {
    str_assign(path, name);
    return pak_resolve_media_path(path) && g_prisms3d->load_object(path.buf, object, name.buf);
  });
  str_release(path);
  return loaded ? 1 : 0;
}

int32_t e3d_cmd_object_save(const RtString& name, int32_t object) {
  return g_prisms3d && g_prisms3d->save_object(name.buf, object) ? 1 : 0;
}

int32_t e3d_cmd_free_object_id() {
  if (!g_prisms3d) return -1;
  for (int32_t n = Prisms3D::OBJECT_SLOTS; n-- > 0;) {
    if (!g_prisms3d->object_slots.data[n].used) return n;
  }
  return -1;
}
