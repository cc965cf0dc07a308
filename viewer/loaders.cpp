// The viewer's three loaders: the object into 3D object 1, the texture into
// sprite 1 and the bump map, as a normal map, into sprite 2. The first call
// of each loads its default from the system folders; every later one asks
// with the file dialog in the media folders. Each reports on the status line
// and keeps the names and sizes the information panel shows; the object's
// load also measures its bounding box and resets the view.
// Every loader ends in the folder in which it began, also when the folder it
// changes into is missing. A file that exists but does not load is reported
// as such, and the file shown before is loaded again, so that the view and
// the information panel stay as they were; when that one no longer loads
// either, the panel names no file, as the empty target shows none. An object
// without a triangle (a model file whose parts are all missing) does not
// load.
#include <cstdint>

#include "core/maths.h"
#include "core/string_library.h"
#include "engine3d/engine.h"
#include "gfx2d/sprite_drawing.h"
#include "gfx2d/sprite_loading.h"
#include "services/clock.h"
#include "services/file_system.h"
#include "shell/file_dialog.h"
#include "viewer/viewer.h"
#include "viewer/viewer_globals.h"

namespace __TORVANE__ {

namespace {

constexpr const char* OBJECT_FILTER = " Torvane Object *.mox|*.mox|All Files *.*|*.*";
constexpr const char* PICTURE_FILTER =
    " Textures [*.png;*.bmp]|*.png;*.bmp|PNG [*.png]|*.png|BMP [*.bmp]|*.bmp|All Files [*.*]|*.*";
constexpr double KB_PER_BYTE = 0.00097;
constexpr double BOX_START = 3200000;

// Changes into a folder for the time of a load and back to the folder the
// load began in.
class FolderVisit {
 public:
  explicit FolderVisit(const char* folder) : start_(fs_current_dir()) {
    RtString name;
    str_from_cstr(name, folder);
    fs_change_dir(name);
    str_release(name);
  }
  ~FolderVisit() {
    fs_change_dir(start_);
    str_release(start_);
  }
  FolderVisit(const FolderVisit&) = delete;
  FolderVisit& operator=(const FolderVisit&) = delete;

 private:
  RtString start_;
};

// The dialog's answer in dialog_answer, its last path part in name. True
// when that names an existing file; otherwise the cancel or the missing-file
// message is shown and name goes back to the previous one.
bool ask_for_file(const char* filter, const char* cancel_message, RtString& name, const RtString& previous) {
  ViewerGlobals& g = g_viewer;
  RtString text;
  str_from_cstr(text, filter);
  const double opened = clock_elapsed_ms();
  RtString answer = app_file_dialog(1, text);
  // The time the dialog was open belongs to no frame: the frame counter's
  // last reading moves on by it, so that neither the status line's 5000 ms
  // nor the frame rate count it.
  g.clock_now += clock_elapsed_ms() - opened;
  str_assign(g.dialog_answer, answer);
  str_release(answer);
  RtArray parts{};
  str_assign_cstr(text, "/");
  g.path_part_count = str_split(g.dialog_answer, parts, text, true);
  str_release(text);
  // An answer of slashes alone has no part to take.
  if (g.path_part_count > 0)
    str_assign(name, arr_at1<RtString>(parts, -1));
  else
    str_assign_cstr(name, "");
  arr_release_string(parts);
  if (name.length == 0 || str_equals_cstr(g.dialog_answer, "NO_FILE")) {
    viewer_show_status(cancel_message);
    str_assign(name, previous);
    return false;
  }
  if (fs_file_exists(g.dialog_answer) != 1) {
    str_assign(name, previous);
    viewer_show_status("SYSTEM: Invalid Filename.");
    return false;
  }
  return true;
}

// The full path of a name as the current folder resolves it.
void keep_full_path(RtString& path, const RtString& name) {
  if (name.length > 0 && name.buf[0] == '/') {
    str_assign(path, name);
    return;
  }
  RtString folder = fs_current_dir();
  str_assign(path, folder);
  str_append(path, name);
  str_release(folder);
}

// The file chosen did not load: said so, and the name shown before is back.
void report_not_loaded(RtString& name, const RtString& previous) {
  viewer_show_status("SYSTEM: Could not load: ", name);
  str_assign(name, previous);
}

// An extent of the box truncated toward zero to 2 decimals.
double extent(double low, double high) {
  RtString text = viewer_number_text_rounded(high - low, 2);
  const double value = str_text_to_double(text.buf);
  str_release(text);
  return value;
}

// Sizes, bounding box and centre of the object in object 1.
void measure_object() {
  ViewerGlobals& g = g_viewer;
  tVESKA_Object_Data& data = g.object_data;
  data.triangle_count = e3d_cmd_triangle_count(1);
  data.object_kb = data.object_kb * KB_PER_BYTE;
  RtString kb = viewer_number_text_rounded(data.object_kb, 2);
  str_assign(g.object_kb_text, kb);
  str_release(kb);

  g.box_min_x = g.box_min_y = g.box_min_z = BOX_START;
  g.box_max_x = g.box_max_y = g.box_max_z = -BOX_START;
  RtArray corners{};
  for (int32_t i = 0; i < data.triangle_count; ++i) {
    e3d_cmd_get_vertex(1, 0, i, corners);
    for (int32_t k = 0; k < 3; ++k) {
      const double x = arr_double_at2(corners, k, 0), y = arr_double_at2(corners, k, 1),
                   z = arr_double_at2(corners, k, 2);
      if (x < g.box_min_x) g.box_min_x = x;
      if (y < g.box_min_y) g.box_min_y = y;
      if (z < g.box_min_z) g.box_min_z = z;
      if (x > g.box_max_x) g.box_max_x = x;
      if (y > g.box_max_y) g.box_max_y = y;
      if (z > g.box_max_z) g.box_max_z = z;
    }
  }
  arr_release(corners);

  data.width = extent(g.box_min_x, g.box_max_x);
  data.height = extent(g.box_min_y, g.box_max_y);
  data.depth = extent(g.box_min_z, g.box_max_z);
  g.centre_x = g.box_max_x - data.width * 0.5;
  g.centre_y = g.box_max_y - data.height * 0.5;
  g.centre_z = g.box_max_z - data.depth * 0.5;
  g.object_size = math_max_double(math_max_double(data.width * 0.5, data.height * 0.5), data.depth * 0.5);
}

// Loads a file into object 1. An object without a triangle shows nothing:
// it counts as not loaded, and object 1 is left empty as after a failed load.
bool load_object_file(const RtString& path) {
  if (e3d_cmd_object_load(path, 1) == 0) return false;
  if (e3d_cmd_triangle_count(1) > 0) return true;
  RtString none;
  str_init(none);
  e3d_cmd_object_load(none, 1);
  return false;
}

// Sizes, bounding box, centre and view of the object just loaded.
void object_tail() {
  measure_object();
  viewer_reset_camera();
}

// Object 1 holds nothing: the panel names no object and shows no size.
void forget_object() {
  ViewerGlobals& g = g_viewer;
  tVESKA_Object_Data& data = g.object_data;
  str_assign_cstr(data.object_name, "");
  str_assign_cstr(g.previous_object_name, "");
  str_assign_cstr(g.object_path, "");
  data.object_kb = 0;
  str_assign_cstr(g.object_kb_text, "");
  data.triangle_count = 0;
  data.width = data.height = data.depth = 0;
  g.object_size = 0;
}

// After a failed load: the object shown before, measured anew (its file may
// have changed meanwhile), in the view as it was.
void restore_object() {
  ViewerGlobals& g = g_viewer;
  if (!load_object_file(g.object_path)) {
    forget_object();
    return;
  }
  g.object_data.object_kb = static_cast<double>(fs_file_size(g.object_path));
  measure_object();
}

// What the texture and the bump-map loaders differ in.
struct PictureLoader {
  const char* default_folder;
  const char* dialog_folder;
  const char* cancel_message;
  const char* loaded_message;
  int32_t slot;
  void (*load)(const RtString& name, int32_t slot);
  void (*on_loaded)();
  double& used;
  RtString& name;
  RtString& previous;
  RtString& path;
  int32_t& kb;
  RtString& kb_text;
};

bool picture_loaded(const PictureLoader& p) {
  int32_t width = 0, height = 0;
  spr_get_size(p.slot, width, height);
  return width != 0;
}

// The size of the file the slot now holds; without one, the panel names no
// picture and shows no size.
void picture_tail(const PictureLoader& p, const RtString& file) {
  if (!picture_loaded(p)) {
    str_assign_cstr(p.name, "");
    str_assign_cstr(p.previous, "");
    str_assign_cstr(p.path, "");
    p.kb = 0;
    str_assign_cstr(p.kb_text, "");
    return;
  }
  keep_full_path(p.path, file);
  p.kb = math_trunc_to_int(static_cast<double>(fs_file_size(file)));
  p.kb = math_trunc_to_int(p.kb * KB_PER_BYTE);
  RtString text = viewer_number_text_rounded(p.kb, 2);
  str_assign(p.kb_text, text);
  str_release(text);
}

void load_picture(const PictureLoader& p) {
  str_assign(p.previous, p.name);
  if (p.used == 0) {
    p.used = 1;
    FolderVisit visit(p.default_folder);
    p.load(p.name, p.slot);
    picture_tail(p, p.name);
    return;
  }
  FolderVisit visit(p.dialog_folder);
  if (!ask_for_file(PICTURE_FILTER, p.cancel_message, p.name, p.previous)) return;
  p.load(g_viewer.dialog_answer, p.slot);
  if (picture_loaded(p)) {
    viewer_show_status(p.loaded_message, p.name);
    p.on_loaded();
    picture_tail(p, g_viewer.dialog_answer);
    return;
  }
  report_not_loaded(p.name, p.previous);
  // The failed load emptied the slot: the picture shown before comes back.
  RtString shown_before;
  str_init(shown_before);
  str_copy(shown_before, p.path);
  if (shown_before.length != 0) p.load(shown_before, p.slot);
  picture_tail(p, shown_before);
  str_release(shown_before);
}

}  // namespace

void viewer_load_object() {
  ViewerGlobals& g = g_viewer;
  tVESKA_Object_Data& data = g.object_data;
  if (g.object_loader_used == 0) {
    g.object_loader_used = 1;
    FolderVisit visit("system/object");
    if (fs_file_exists(data.object_name) == 1) {
      if (load_object_file(data.object_name)) {
        str_assign(g.previous_object_name, data.object_name);
        keep_full_path(g.object_path, data.object_name);
        viewer_show_status("SYSTEM: Object Loaded: ", data.object_name);
        data.object_kb = static_cast<double>(fs_file_size(data.object_name));
        object_tail();
        return;
      }
      viewer_show_status("SYSTEM: Could not load: ", data.object_name);
      forget_object();
      return;
    }
    forget_object();
    e3d_cmd_object_load(data.object_name, 1);  // the empty name empties object 1
    viewer_show_status("SYSTEM: System object missing, please reinstall.");
    return;
  }
  FolderVisit visit("media/objects");
  if (!ask_for_file(OBJECT_FILTER, "SYSTEM: Cancelled object loading.", data.object_name, g.previous_object_name))
    return;
  if (!load_object_file(g.dialog_answer)) {
    report_not_loaded(data.object_name, g.previous_object_name);
    restore_object();
    return;
  }
  str_assign(g.previous_object_name, data.object_name);
  keep_full_path(g.object_path, g.dialog_answer);
  e3d_cmd_draw_object(1, 0);
  viewer_show_status("SYSTEM: Object Loaded: ", data.object_name);
  data.object_kb = static_cast<double>(fs_file_size(g.dialog_answer));
  object_tail();
}

void viewer_load_texture() {
  ViewerGlobals& g = g_viewer;
  load_picture({"System/Texture", "Media/Textures", "SYSTEM: Cancelled Texture Loading.", "SYSTEM: Texture Loaded: ", 1,
                spr_load,
                [] {
                  g_viewer.show_texture = 1;
                  g_viewer.show_object = 1;
                },
                g.texture_loader_used, g.object_data.texture_name, g.previous_texture_name, g.texture_path,
                g.object_data.texture_kb, g.texture_kb_text});
}

void viewer_load_bumpmap() {
  ViewerGlobals& g = g_viewer;
  load_picture({"System/Bumpmap", "Media/Bumpmaps", "SYSTEM: Cancelled Bumpmap Loading.", "SYSTEM: Bumpmap Loaded: ", 2,
                spr_load_bumpmap,
                [] {
                  g_viewer.cel_light = 0;
                  g_viewer.bump_light = 1;
                  g_viewer.show_object = 1;
                },
                g.bumpmap_loader_used, g.object_data.bumpmap_name, g.previous_bumpmap_name, g.bumpmap_path,
                g.object_data.bumpmap_kb, g.bumpmap_kb_text});
}

}  // namespace __TORVANE__
