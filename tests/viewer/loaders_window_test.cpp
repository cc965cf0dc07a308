// The loaders on a real device and engine, in a scratch program folder: the
// defaults of the start-up with their sizes, bounding box and view; the
// dialog's answers (a stand-in dialog program on PATH): a chosen file,
// cancel, a missing name, a file that does not load, an answer without a
// name; their messages after a dialog that stayed open long; the texture and bump map with their side effects; and the folder
// every load ends in, also when its folders are missing; a file that does
// not load (a model file none of whose parts loads among them), with the
// window read back before and after.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine_globals_fixture.h"
#include "gfx2d/sprite_drawing.h"
#include "platform/clock.h"
#include "services/clock.h"
#include "shell/stub_dialog.h"
#include "viewer_window_fixture.h"

namespace viewer_test {
namespace {


// Separate triangles, one node each corner (normal table entry 5, colour 0).
Bytes triangles_mox(const std::vector<NodeV2>& corners) {
  // Each three corners in a row make one triangle and no node is shared, so six corners give two
  // triangles and two corners give none. Each corner gets its own texture coordinate pair, all at
  // 0, 0.
  FrameV2 f;
  f.nodes = corners;
  return mox_v2({2.0, {0xFFFFFF}, std::vector<std::pair<float, float>>(corners.size(), {0, 0})}, {f});
}

// Two triangles spanning x -1 .. 3.25, y 2 .. 3.125, z -4 .. 0.
Bytes box_mox() {
  // The first triangle alone sets the whole box: 3.25 - (-1) = 4.25 wide, 3.125 - 2 = 1.125 high,
  // 0 - (-4) = 4 deep. The second lies inside it, so it adds to the triangle count without moving
  // an extent. The height has three decimals on purpose of the truncation checks.
  return triangles_mox({{-1, 2, -4, 5, 0}, {3.25f, 2, 0, 5, 0}, {0, 3.125f, 0, 5, 0},
                        {0, 2, -2, 5, 0}, {1, 2.5f, -1, 5, 0}, {2, 3, -3, 5, 0}});
}

// Zero bytes at the end give a file a known size for the kilobyte checks while its content stays
// readable. A size below the content's own would cut the content off.
Bytes padded(Bytes bytes, size_t size) {
  bytes.resize(size, 0);
  return bytes;
}

// Each test starts from fresh globals with the default names set, and compares the working folder
// with start after its loads, since a load that ended elsewhere would make later relative paths
// miss.
class LoadersTest : public ViewerEngineTest {
 protected:
  StubDialog dialog;
  std::string start;

  // The base set-up comes first because it resets the globals: names written before it would be
  // lost. The working folder is read after it too, so start is the folder the test really runs in.
  void SetUp() override {
    ViewerEngineTest::SetUp();
    start = std::filesystem::current_path().string();
    // The start-up's names.
    str_assign_cstr(g_viewer.object_data.object_name, "Sphere.mox");
    str_assign_cstr(g_viewer.object_data.texture_name, "Prism1.png");
    str_assign_cstr(g_viewer.object_data.bumpmap_name, "Bumpmap1.png");
  }
  // The pictures are bitmap data under .png names, so these loads only succeed when the content
  // decides and not the extension. 10240 bytes for each file give a size that tells a truncated
  // number from a rounded one.
  void write_defaults() {
    folder.write("system/object/Sphere.mox", padded(box_mox(), 10240));
    folder.write("System/Texture/Prism1.png", padded(bmp_two_colours(16, 8, 0x0000FF, 0x00FF00), 10240));
    folder.write("System/Bumpmap/Bumpmap1.png", padded(bmp_two_colours(8, 8, 0x808080, 0xFFFFFF), 10240));
  }
  // No dialog answer is installed for these calls: the file names come from g_viewer.object_data.
  // The object goes first, and its message is still in the status line after the two pictures.
  void start_up_loads() {
    viewer_load_object();
    viewer_load_texture();
    viewer_load_bumpmap();
  }
  // A later load through the dialog, answered with text and exit code.
  void answer(const std::string& text, int exit_code = 0) { dialog.install("zenity", text + "\n", exit_code); }

  static std::string object_name() { return field_text(g_viewer.object_data.object_name); }
  // Both sizes start at -1, so a call that writes nothing cannot be taken for an empty slot, which
  // reads as 0.
  static std::pair<int, int> sprite(int slot) {
    int w = -1, h = -1;
    spr_get_size(slot, w, h);
    return {w, h};
  }
  // The folder the dialog was shown in.
  std::string stub_folder() const {
    // The prefix "--filename=" is 11 characters long, and what follows it is the folder. Without
    // such an argument the text returned is no path, so a comparison with a folder fails and says
    // why.
    for (const std::string& a : dialog.args())
      if (a.rfind("--filename=", 0) == 0) return a.substr(11);
    return "(no dialog)";
  }
  void expect_in_start_folder() { EXPECT_EQ(std::filesystem::current_path().string(), start); }
};

TEST_F(LoadersTest, StartUpLoadsTheDefaultsWithTheirSizesBoxAndView) {
  write_defaults();
  start_up_loads();
  const ViewerGlobals& g = g_viewer;
  const tVESKA_Object_Data& d = g.object_data;
  EXPECT_EQ(status(), "SYSTEM: Object Loaded: Sphere.mox") << "the pictures' first loads show no message";
  EXPECT_EQ(d.triangle_count, 2);
  // 10240 * 0.00097 is 9.9328. The object keeps the fraction and shows it cut to 9.93; the
  // pictures keep the whole part, 9.
  EXPECT_DOUBLE_EQ(d.object_kb, 10240 * 0.00097);
  EXPECT_EQ(field_text(g.object_kb_text), "9.93");
  EXPECT_EQ(d.texture_kb, 9);
  EXPECT_EQ(field_text(g.texture_kb_text), "9");
  EXPECT_EQ(d.bumpmap_kb, 9);
  EXPECT_EQ(field_text(g.bumpmap_kb_text), "9");
  EXPECT_EQ(sprite(1), std::make_pair(16, 8));
  EXPECT_EQ(sprite(2), std::make_pair(8, 8));

  EXPECT_EQ((std::vector<double>{g.box_min_x, g.box_min_y, g.box_min_z, g.box_max_x, g.box_max_y, g.box_max_z}),
            (std::vector<double>{-1, 2, -4, 3.25, 3.125, 0}));
  EXPECT_EQ(d.width, 4.25);
  EXPECT_EQ(d.height, 1.12) << "extents are truncated to 2 decimals";
  EXPECT_EQ(d.depth, 4);
  EXPECT_DOUBLE_EQ(g.centre_x, 1.125);
  // The centre is the upper edge less half the truncated height: 3.125 - 1.12 / 2 = 2.565,
  // slightly off the true middle of 2.5625. The other two axes lose nothing to truncation and give
  // the exact middle.
  EXPECT_DOUBLE_EQ(g.centre_y, 3.125 - 0.56);
  EXPECT_DOUBLE_EQ(g.centre_z, -2);
  // Half of the largest extent, 4.25 / 2; the camera then stands at twice this size.
  EXPECT_EQ(g.object_size, 2.125);
  EXPECT_EQ(g.camera_distance, 4.25);
  EXPECT_EQ(g.camera_azimuth, -135);
  EXPECT_EQ(g.camera_elevation, -45);
  EXPECT_EQ(g.show_object, 1);
  EXPECT_EQ(g.show_texture, 1);
  EXPECT_EQ(g.show_axes, 1);
  expect_in_start_folder();
}

TEST_F(LoadersTest, MissingDefaultsLeaveNothingShownAndTheFolderAsItWas) {
  start_up_loads();
  const ViewerGlobals& g = g_viewer;
  // An absent default has a message of its own, apart from the "Could not load" of a default that
  // is there but unusable.
  EXPECT_EQ(status(), "SYSTEM: System object missing, please reinstall.");
  EXPECT_EQ(object_name(), "");
  EXPECT_EQ(g.object_data.triangle_count, 0);
  EXPECT_EQ(g.object_size, 0);
  EXPECT_EQ(g.show_object, 0);
  EXPECT_EQ(g.camera_distance, 0);
  EXPECT_EQ(sprite(1).first, 0);
  EXPECT_EQ(sprite(2).first, 0);
  EXPECT_EQ(field_text(g.object_data.texture_name), "") << "the panel names no picture the slot does not hold";
  EXPECT_EQ(field_text(g.object_data.bumpmap_name), "");
  expect_in_start_folder();
}

// A default that does not load, or loads without a triangle to show.
TEST_F(LoadersTest, DefaultObjectThatShowsNothingIsReportedAndNamesNoObject) {
  const auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {{"damaged", text("not an object at all")},
               {"two nodes, no triangle", triangles_mox({{0, 0, 0, 5, 0}, {1, 0, 0, 5, 0}})},
               {"model file without parts", text(";MOW")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from fresh globals, so values left by the case before cannot satisfy the
    // checks. The reset also clears the object's name, which is why it is set again before the
    // load.
    fresh_viewer_globals();
    str_assign_cstr(g_viewer.object_data.object_name, "Sphere.mox");
    folder.write("system/object/Sphere.mox", c.file);
    viewer_load_object();
    EXPECT_EQ(status(), "SYSTEM: Could not load: Sphere.mox");
    EXPECT_EQ(object_name(), "");
    EXPECT_EQ(field_text(g_viewer.object_kb_text), "");
    EXPECT_EQ(g_viewer.object_data.triangle_count, 0);
    EXPECT_EQ((std::vector<double>{g_viewer.object_data.width, g_viewer.object_data.height,
                                   g_viewer.object_data.depth, g_viewer.object_size}),
              (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(engine().object_slots.data[1].meshes.size, 0) << "object 1 empty";
    expect_in_start_folder();
  }
}

TEST_F(LoadersTest, DialogAnswersForTheObject) {
  write_defaults();
  start_up_loads();
  folder.write("media/objects/cube.mox", triangles_mox({{0, 0, 0, 5, 0}, {2, 0, 0, 5, 0}, {0, 2, 2, 5, 0}}));
  folder.write("media/objects/bad.mox", std::string("MOXA broken"));
  const std::string media = folder.root + "/media/objects/";
  // The cases run in order on one state, and each expects what the earlier ones left: bad.mox must
  // leave cube.mox with its 1 triangle, not the default with 2. The last case shows that a load
  // still works after a failed one. The answer "///" has nothing after its last slash and counts
  // as a cancel.
  struct Case {
    std::string answer;
    int exit_code;
    std::string message, name;
    int triangles;  // of object 1 afterwards
  } cases[] = {
      {"", 1, "SYSTEM: Cancelled object loading.", "Sphere.mox", 2},
      {media + "none.mox", 0, "SYSTEM: Invalid Filename.", "Sphere.mox", 2},
      {"///", 0, "SYSTEM: Cancelled object loading.", "Sphere.mox", 2},
      {media + "cube.mox", 0, "SYSTEM: Object Loaded: cube.mox", "cube.mox", 1},
      {media + "bad.mox", 0, "SYSTEM: Could not load: bad.mox", "cube.mox", 1},
      {media + "cube.mox", 0, "SYSTEM: Object Loaded: cube.mox", "cube.mox", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Cleared so that a message from the case before cannot pass for this one's.
    str_assign_cstr(g_viewer.status_message, "");
    answer(c.answer, c.exit_code);
    viewer_handle_action(28);
    EXPECT_EQ(stub_folder(), media) << "the dialog opens in the objects' folder";
    EXPECT_EQ(status(), c.message);
    EXPECT_EQ(object_name(), c.name);
    // The engine's count and the viewer's own copy are both checked, as a failed load has to bring
    // back the two together.
    EXPECT_EQ(e3d_cmd_triangle_count(1), c.triangles);
    EXPECT_EQ(g_viewer.object_data.triangle_count, c.triangles);
    expect_in_start_folder();
  }
  // The last case left cube.mox, whose corners span 0 to 2 on each axis: width 2, and half of that
  // as the size.
  EXPECT_EQ(g_viewer.object_data.width, 2);
  EXPECT_EQ(g_viewer.object_size, 1);
}

// The runtime's clock running 50 times as fast as the real one: a dialog
// that waits 0.15 s reads as 7.5 s, past the status line's 5000 ms, while
// the few real milliseconds of the rest of a load stay far below it.
class FastClock {
 public:
  // The clock's globals are saved in the initialiser list, before clock_init runs on the fast
  // backend and can overwrite them. The start is set after clock_init for the same reason.
  FastClock() : has_counter_(g_clock_has_counter), frequency_(g_clock_frequency), start_(g_clock_start_ms) {
    plat_clock_set_backend(&BACKEND);
    clock_init();
    g_clock_start_ms = 0;
  }
  // The backend is taken out first, then the saved values go back, so later tests read the clock
  // as it was. As a destructor this also happens when a test returns early.
  ~FastClock() {
    plat_clock_set_backend(nullptr);
    g_clock_has_counter = has_counter_;
    g_clock_frequency = frequency_;
    g_clock_start_ms = start_;
  }
  FastClock(const FastClock&) = delete;
  FastClock& operator=(const FastClock&) = delete;

 private:
  static constexpr int64_t SPEED = 50;
  // The product stays within int64_t for about 5.8 years of steady clock time: 9.2e18 ns divided
  // by 50.
  static int64_t now_ns() {
    return SPEED * std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  // A frequency of 1,000,000,000 counts a second makes the counter one of nanoseconds, and the
  // tick is the same time in milliseconds, so both run at the same speed. The sleep is shortened
  // by the same factor: 100 ms asked for are 2 ms of real waiting and still read as 100 ms.
  static constexpr PlatClockBackend BACKEND = {
      [](int64_t* counts) {
        *counts = 1'000'000'000;
        return true;
      },
      [](int64_t* count) {
        *count = now_ns();
        return true;
      },
      [] { return static_cast<uint32_t>(now_ns() / 1'000'000); },
      [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::microseconds(int64_t{ms} * 1000 / SPEED)); }};
  int32_t has_counter_;
  double frequency_, start_;
};

TEST_F(LoadersTest, TheTimeADialogWasOpenDoesNotCountAgainstItsMessage) {
  write_defaults();
  start_up_loads();
  folder.write("media/objects/cube.mox", box_mox());
  const struct {
    double code;
    std::string answer;
    int exit_code;
    std::string message;
  } cases[] = {
      {28, folder.root + "/media/objects/cube.mox", 0, "SYSTEM: Object Loaded: cube.mox"},
      {28, "", 1, "SYSTEM: Cancelled object loading."},
      {20, folder.root + "/Media/Textures/none.png", 0, "SYSTEM: Invalid Filename."},
  };
  // Built after the start-up loads, so these run on the ordinary clock and only the dialogs and
  // frames below on the fast one.
  FastClock fast;
  const RtString none = {};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The frame's order: the action, the frame counter, then the next
    // frame's status line.
    viewer_fps_counter(1050, 10, 0, 0, 2);
    dialog.install("zenity", c.answer + "\n", c.exit_code, false, "0.15");
    viewer_handle_action(c.code);
    viewer_fps_counter(1050, 10, 0, 0, 2);
    viewer_status_message(none, 0, 0, 0);
    EXPECT_EQ(status(), c.message) << "a frame of " << g_viewer.frame_time << " ms";
    // Leaves 100 ms of real time for the rest of the load, as 100 * 50 = 5000.
    EXPECT_LT(g_viewer.frame_time, 5000);
  }
}

TEST_F(LoadersTest, TextureAndBumpMapThroughTheDialog) {
  write_defaults();
  start_up_loads();
  folder.write("Media/Textures/red.bmp", bmp_two_colours(32, 4, 0x0000FF, 0x0000FF));
  folder.write("Media/Textures/bad.png", std::string("\x89PNG broken"));
  folder.write("Media/Bumpmaps/bumps.bmp", padded(bmp_two_colours(4, 4, 0, 0xFFFFFF), 2048));
  ViewerGlobals& g = g_viewer;

  // Both switches are off beforehand, so the checks for 1 prove that the load turned them on.
  g.show_texture = g.show_object = 0;
  answer(folder.root + "/Media/Textures/red.bmp");
  viewer_handle_action(20);
  EXPECT_EQ(stub_folder(), folder.root + "/Media/Textures/");
  EXPECT_EQ(status(), "SYSTEM: Texture Loaded: red.bmp");
  EXPECT_EQ(field_text(g.object_data.texture_name), "red.bmp");
  EXPECT_EQ(sprite(1), std::make_pair(32, 4));
  EXPECT_EQ(g.show_texture, 1);
  EXPECT_EQ(g.show_object, 1);

  // This file exists but is broken, unlike one that is missing, which gives "Invalid Filename."
  // The size 32 by 4 differs from the default's 16 by 8, so the check tells the last texture from
  // the first.
  answer(folder.root + "/Media/Textures/bad.png");
  viewer_handle_action(20);
  EXPECT_EQ(status(), "SYSTEM: Could not load: bad.png");
  EXPECT_EQ(field_text(g.object_data.texture_name), "red.bmp");
  EXPECT_EQ(sprite(1), std::make_pair(32, 4)) << "the texture shown before is back";

  answer("", 1);
  viewer_handle_action(20);
  EXPECT_EQ(status(), "SYSTEM: Cancelled Texture Loading.");
  EXPECT_EQ(field_text(g.object_data.texture_name), "red.bmp");

  // Cel shading is on before the load to show that a bump map switches it off and bump lighting
  // on.
  g.cel_light = 1;
  g.show_object = 0;
  answer(folder.root + "/Media/Bumpmaps/bumps.bmp");
  viewer_handle_action(48);
  EXPECT_EQ(stub_folder(), folder.root + "/Media/Bumpmaps/");
  EXPECT_EQ(status(), "SYSTEM: Bumpmap Loaded: bumps.bmp");
  EXPECT_EQ(field_text(g.object_data.bumpmap_name), "bumps.bmp");
  EXPECT_EQ(sprite(2), std::make_pair(4, 4));
  // 2048 * 0.00097 is 1.98656, and the whole part is kept.
  EXPECT_EQ(g.object_data.bumpmap_kb, 1);
  EXPECT_EQ(g.cel_light, 0);
  EXPECT_EQ(g.bump_light, 1);
  EXPECT_EQ(g.show_object, 1);

  answer(folder.root + "/Media/Bumpmaps/gone.bmp");
  viewer_handle_action(48);
  EXPECT_EQ(status(), "SYSTEM: Invalid Filename.");
  EXPECT_EQ(field_text(g.object_data.bumpmap_name), "bumps.bmp");
  answer("", 1);
  viewer_handle_action(48);
  EXPECT_EQ(status(), "SYSTEM: Cancelled Bumpmap Loading.");
  expect_in_start_folder();
}

TEST_F(LoadersTest, LoadsWithoutTheirFoldersEndWhereTheyBegan) {
  // The program folder holds neither system nor media folders; the dialog
  // then opens in the program folder itself.
  folder.write("elsewhere/ball.mox", box_mox());
  // The working folder moves away from the one the set-up recorded, so start is read again;
  // otherwise the checks would compare with the wrong folder.
  std::filesystem::current_path(folder.root + "/elsewhere");
  start = std::filesystem::current_path().string();
  start_up_loads();
  expect_in_start_folder();
  answer(start + "/ball.mox");
  viewer_handle_action(28);
  EXPECT_EQ(status(), "SYSTEM: Object Loaded: ball.mox");
  EXPECT_EQ(stub_folder(), start + "/");
  expect_in_start_folder();
  for (double code : {20.0, 48.0}) {
    answer("", 1);
    viewer_handle_action(code);
    expect_in_start_folder();
  }
}

// The viewer's window with its default sphere, and files that do not load.
class FailedLoadTest : public ViewerWindowTest {
 protected:
  StubDialog dialog;

  // The first loads of the two pictures show no message, so they are used up here. The loads in
  // the tests are then later ones, which ask the dialog and report in the status line.
  void SetUp() override {
    ViewerWindowTest::SetUp();
    // The pictures' first loads, of defaults that are not there.
    viewer_load_texture();
    viewer_load_bumpmap();
    folder.write("Media/Textures/red.bmp", bmp_two_colours(16, 16, 0x0000FF, 0x2040FF));
    folder.write("Media/Bumpmaps/bumps.bmp", bmp_two_colours(16, 16, 0, 0xFFFFFF));
    for (const char* bad : {"media/objects/bad.mox", "Media/Textures/bad.png", "Media/Bumpmaps/bad.png"})
      folder.write(bad, std::string("\x89PNG and MOXA, both broken"));
  }
  // A load through the dialog of a file below the program folder.
  void load(double code, const std::string& file) {
    dialog.install("zenity", folder.root + "/" + file + "\n", 0);
    viewer_handle_action(code);
  }
  // The scene and the information panel as a frame draws them.
  Image scene_and_panel() {
    // The panel is drawn after the scene and the window read last, so one image holds both. No
    // call here draws the status message, whose text does change with a failed load.
    draw_scene_frame();
    viewer_draw_info_and_help();
    return window();
  }

  struct Slot {
    const char* what;
    double code;
    std::string good, bad;
    // A reference into the viewer's globals, as is kb_text: it reads the value after each load, so
    // a test that needs the earlier text must copy it first.
    RtString& name;
    RtString& kb_text;
    std::function<bool()> holds;
  };
  std::vector<Slot> slots() {
    // The inner function keeps its own copy of the slot number, since it is called after this one
    // has returned. A width above 0 means that the slot holds a picture.
    const auto sprite_held = [](int32_t slot) {
      return [slot] {
        int32_t w = 0, h = 0;
        spr_get_size(slot, w, h);
        return w > 0;
      };
    };
    return {{"object", 28, "system/object/Sphere.mox", "media/objects/bad.mox", v.object_data.object_name,
             v.object_kb_text, [] { return e3d_cmd_triangle_count(1) > 0; }},
            {"texture", 20, "Media/Textures/red.bmp", "Media/Textures/bad.png", v.object_data.texture_name,
             v.texture_kb_text, sprite_held(1)},
            {"bump map", 48, "Media/Bumpmaps/bumps.bmp", "Media/Bumpmaps/bad.png", v.object_data.bumpmap_name,
             v.bumpmap_kb_text, sprite_held(2)}};
  }
  // For a path without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is
  // returned.
  static std::string last_part(const std::string& path) { return path.substr(path.rfind('/') + 1); }
  static std::string status() { return field_text(g_viewer.status_message); }
};

TEST_F(FailedLoadTest, AFileThatDoesNotLoadLeavesTheViewAndThePanelAsTheyWere) {
  for (Slot& slot : slots()) {
    SCOPED_TRACE(slot.what);
    // All three files are loaded again in every round, so each starts from the same picture
    // whichever slot failed in the round before.
    for (Slot& each : slots()) load(each.code, each.good);
    const Image before = scene_and_panel();
    const std::string name = field_text(slot.name), kb = field_text(slot.kb_text);
    // Without this check a good file that had not loaded would leave nothing to restore, and the
    // comparisons below would prove little.
    ASSERT_EQ(name, last_part(slot.good));
    load(slot.code, slot.bad);
    EXPECT_EQ(status(), "SYSTEM: Could not load: " + last_part(slot.bad));
    EXPECT_TRUE(slot.holds()) << "the file shown before is loaded again";
    EXPECT_EQ(field_text(slot.name), name);
    EXPECT_EQ(field_text(slot.kb_text), kb);
    EXPECT_EQ(differing(before, scene_and_panel()), 0) << "pixels of the scene and the panel that changed";
  }
}

// A model file none of whose parts loads has no triangle to show: it is a
// file that does not load. One part present is enough.
TEST_F(FailedLoadTest, AModelFileWithoutAnyPartThatLoadsLeavesTheViewAsItWas) {
  // These folders are named as parts by folders.mox: paths that exist but are no object files.
  std::filesystem::create_directories(folder.root + "/media/objects/first");
  std::filesystem::create_directories(folder.root + "/media/objects/second");
  folder.write("media/objects/part.mox", box_mox());
  // Three ways to end without a part: the named files are missing, there is no list at all, or the
  // names lead to folders. Line ends of both kinds occur among them.
  const struct {
    const char* file;
    const char* text;
  } cases[] = {
      {"missing.mox", ";MOW\r\n[objects]\r\ncount=2\r\n1=gone.mox\r\n2=lost.mox\r\n"},
      {"alone.mox", ";MOW"},
      {"folders.mox", ";MOW\n[objects]\ncount=2\n1=first\n2=second\n"},
  };
  load(28, "system/object/Sphere.mox");
  v.camera_azimuth = -100;  // turned by the user: a failed load keeps the camera
  // Taken after the camera was turned, so a load that set the camera anew would show up in the
  // pixels as well as in the azimuth.
  const Image before = scene_and_panel();
  const int32_t triangles = e3d_cmd_triangle_count(1);
  const std::string kb = field_text(v.object_kb_text);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    folder.write(std::string("media/objects/") + c.file, std::string(c.text));
    load(28, std::string("media/objects/") + c.file);
    EXPECT_EQ(status(), std::string("SYSTEM: Could not load: ") + c.file);
    EXPECT_EQ(e3d_cmd_triangle_count(1), triangles) << "the object shown before is back";
    EXPECT_EQ(field_text(v.object_data.object_name), "Sphere.mox");
    EXPECT_EQ(field_text(v.object_kb_text), kb);
    EXPECT_EQ(v.object_data.triangle_count, triangles);
    EXPECT_EQ(v.object_data.width, 20);
    EXPECT_EQ(v.camera_azimuth, -100);
    EXPECT_EQ(differing(before, scene_and_panel()), 0) << "pixels of the scene and the panel that changed";
  }

  // The missing part comes first in the list, so the load has to go on past it to reach part.mox,
  // with its 2 triangles and width of 4.25.
  folder.write("media/objects/some.mox", std::string(";MOW\n[objects]\ncount=2\n1=gone.mox\n2=part.mox\n"));
  load(28, "media/objects/some.mox");
  EXPECT_EQ(status(), "SYSTEM: Object Loaded: some.mox");
  EXPECT_EQ(field_text(v.object_data.object_name), "some.mox");
  EXPECT_EQ(e3d_cmd_triangle_count(1), 2);
  EXPECT_EQ(v.object_data.triangle_count, 2);
  EXPECT_EQ(v.object_data.width, 4.25) << "measured from the part that loaded";
}

TEST_F(FailedLoadTest, WhenTheFileShownBeforeIsGoneThePanelNamesNone) {
  for (Slot& slot : slots()) {
    SCOPED_TRACE(slot.what);
    load(slot.code, slot.good);
    ASSERT_TRUE(slot.holds());
    // The good file is removed while it is shown, so the failed load that follows finds nothing to
    // return to and has to empty the slot, its name and its size text.
    std::filesystem::remove(folder.root + "/" + slot.good);
    load(slot.code, slot.bad);
    EXPECT_EQ(status(), "SYSTEM: Could not load: " + last_part(slot.bad));
    EXPECT_FALSE(slot.holds());
    EXPECT_EQ(field_text(slot.name), "") << "the panel names no file the slot does not hold";
    EXPECT_EQ(field_text(slot.kb_text), "");
  }
  // The object's round was the first, so these zeros also show that the picture loads after it did
  // not bring old measurements back.
  EXPECT_EQ(v.object_data.triangle_count, 0);
  EXPECT_EQ((std::vector<double>{v.object_data.width, v.object_data.height, v.object_data.depth}),
            (std::vector<double>{0, 0, 0}));
}

}  // namespace
}  // namespace viewer_test
