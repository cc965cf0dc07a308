// SDL2 backend of platform/input.h: the mouse, the cursor and game controllers.
// Implements: the exclusive mouse as the cursor hidden, its motion from SDL's
// relative state, held in the window by SDL's relative mouse mode from its
// first motion on; the shown mouse as the free cursor; wheel steps gathered
// from every wheel event SDL queues (an event watch, so the window layer's
// pump stays as it is);
// controllers as SDL joysticks with their events switched off (state is
// taken by SDL_JoystickUpdate at each read), axes 0..5 as X, Y, Z, Rx, Ry, Rz
// and 6..7 as the sliders, the first hat as POV 0; force feedback through SDL
// haptic with one constant effect per controller, updated in place; a
// controller that went away is opened again on use once it is back.
// The cursor's place and the buttons come from pointer_state.cpp (the X
// server's, else SDL's); the cursor is moved by SDL's global warp, also to a
// point of a window.
// Once the display is lost (window.h) nothing of the mouse or the cursor is
// asked of it: the mouse reads still, with no button down.
// Cannot: tell several mice apart (SDL merges them into one); the range and
// dead-zone properties of a device (SDL's axes are -32768 .. 32767, stretched
// here to 32768 at the positive end, and never have a dead zone); force
// feedback on controllers without a haptic device (virtual ones have none).
#include "platform/input.h"

#include <SDL.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pointer_state.h"
#include "platform/window_sdl.h"

namespace {

// A controller as opened, and what tells it again when it comes back after
// it went away: SDL's GUID, else its name at the same place.
struct PlatJoystick {
  SDL_Joystick* joystick;
  SDL_Haptic* haptic;
  int effect;  // -1 until the first force
  SDL_JoystickGUID guid;
  std::string name;
  std::string path;  // empty where SDL knows none
  SDL_JoystickID refused;  // a device that matched but would not open; -1 for none
};

bool g_joysticks_up = false;
bool g_haptic_up = false;
bool g_watching = false;
// The exclusive mouse is asked for: the cursor hidden, relative motion.
bool g_mouse_exclusive = false;
int32_t g_wheel_steps = 0;

// Wheel steps from every wheel event, and the presses of the program's
// windows (pointer_state.h).
int watch_mouse(void*, SDL_Event* e) {
  if (e->type == SDL_MOUSEWHEEL) {
    int32_t y = e->wheel.y;
    g_wheel_steps += e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -y : y;
  } else {
    plat_pointer_note_event(*e);
  }
  return 0;
}

// The mouse and the cursor are the display's: none once it is lost, when SDL
// still counts its video as started.
bool video_up() { return SDL_WasInit(SDL_INIT_VIDEO) != 0 && !plat_window_display_lost(); }

// A window the layer knows has a size; a handle of no window has none.
bool window_exists(WinHandle window) {
  WinRect r = plat_window_rect(window);
  return r.right > r.left && r.bottom > r.top;
}

// SDL's positive end is 32767; the device range of the context ends at 32768.
int32_t axis_value(SDL_Joystick* j, int axis) {
  if (axis >= SDL_JoystickNumAxes(j)) return 0;
  int32_t v = SDL_JoystickGetAxis(j, axis);
  return v == 32767 ? 32768 : v;
}

uint32_t pov_value(SDL_Joystick* j) {
  if (SDL_JoystickNumHats(j) < 1) return PLAT_POV_CENTRED;
  switch (SDL_JoystickGetHat(j, 0)) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return PLAT_POV_CENTRED;
  }
}

PlatJoystick* joystick_of(uintptr_t handle) { return reinterpret_cast<PlatJoystick*>(handle); }

// Every controller handed out, so that one coming back is never taken by
// the handle of another that holds it already.
std::vector<PlatJoystick*> g_joysticks;

std::string text_or_empty(const char* text) { return text != nullptr ? text : ""; }

bool held_by_another(const PlatJoystick& p, SDL_JoystickID device) {
  return std::any_of(g_joysticks.begin(), g_joysticks.end(), [&](const PlatJoystick* other) {
    return other != &p && SDL_JoystickGetAttached(other->joystick) && SDL_JoystickInstanceID(other->joystick) == device;
  });
}

// Attached device index i is the controller that went away from `p`.
bool same_controller(const PlatJoystick& p, int i) {
  SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(i);
  if (std::memcmp(&guid, &p.guid, sizeof guid) == 0) return true;
  return !p.path.empty() && text_or_empty(SDL_JoystickNameForIndex(i)) == p.name &&
         text_or_empty(SDL_JoystickPathForIndex(i)) == p.path;
}

void open_haptic(PlatJoystick& p) {
  p.haptic = g_haptic_up ? SDL_HapticOpenFromJoystick(p.joystick) : nullptr;
  p.effect = -1;
}

// A controller that went away is opened again once it is back; of several
// alike, the one at its old place. False while it is away.
bool take_back(PlatJoystick& p) {
  int found = -1;
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    SDL_JoystickID device = SDL_JoystickGetDeviceInstanceID(i);
    if (device == p.refused || !same_controller(p, i) || held_by_another(p, device)) continue;
    if (found < 0 || (!p.path.empty() && text_or_empty(SDL_JoystickPathForIndex(i)) == p.path)) found = i;
  }
  if (found < 0) return false;
  SDL_Joystick* j = SDL_JoystickOpen(found);
  if (j == nullptr) {
    p.refused = SDL_JoystickGetDeviceInstanceID(found);
    return false;
  }
  if (p.haptic != nullptr) SDL_HapticClose(p.haptic);
  SDL_JoystickClose(p.joystick);
  p.joystick = j;
  p.path = text_or_empty(SDL_JoystickPath(j));
  open_haptic(p);
  return true;
}

// The controller's SDL state is current, and it is there (taken back when it
// came back); false while it is away.
bool update_attached(PlatJoystick& p) {
  SDL_JoystickUpdate();
  return SDL_JoystickGetAttached(p.joystick) || take_back(p);
}

}  // namespace

bool plat_input_open() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (!g_watching) {
    SDL_AddEventWatch(watch_mouse, nullptr);
    g_watching = true;
  }
  if (!g_joysticks_up && SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0) {
    g_joysticks_up = true;
    SDL_JoystickEventState(SDL_IGNORE);
  }
  if (g_joysticks_up && !g_haptic_up) g_haptic_up = SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0;
  return g_joysticks_up || video_up();
}

void plat_input_close() {
  if (g_watching) SDL_DelEventWatch(watch_mouse, nullptr);
  g_watching = false;
  g_wheel_steps = 0;
  g_mouse_exclusive = false;
  plat_pointer_forget_presses();
  if (g_haptic_up) SDL_QuitSubSystem(SDL_INIT_HAPTIC);
  if (g_joysticks_up) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  g_haptic_up = g_joysticks_up = false;
}

bool plat_mouse_set_exclusive(WinHandle window, bool exclusive) {
  if (!video_up() || !window_exists(window)) return false;
  g_mouse_exclusive = exclusive;
  SDL_ShowCursor(exclusive ? SDL_DISABLE : SDL_ENABLE);
  if (!exclusive && SDL_GetRelativeMouseMode()) SDL_SetRelativeMouseMode(SDL_FALSE);
  // The relative state gathered so far belongs to the mode left behind.
  SDL_GetRelativeMouseState(nullptr, nullptr);
  return true;
}

bool plat_mouse_read(PlatMouseState& out) {
  std::memset(&out, 0, sizeof out);
  if (!video_up()) return false;
  SDL_PumpEvents();
  int dx = 0, dy = 0;
  SDL_GetRelativeMouseState(&dx, &dy);
  // The pointer is held in the window once the hidden mouse moves: a
  // program that hides the mouse and shows it again before (as the viewer's
  // start does) never takes the pointer, whose grab XWayland leaves broken
  // when it is taken and given back at once.
  if (g_mouse_exclusive && (dx != 0 || dy != 0) && !SDL_GetRelativeMouseMode())
    SDL_SetRelativeMouseMode(SDL_TRUE);
  out.lX = dx;
  out.lY = dy;
  out.lZ = g_wheel_steps;
  g_wheel_steps = 0;
  std::bitset<3> buttons = plat_pointer_buttons();
  for (int k = 0; k < 3; ++k) out.buttons[k] = buttons[k] ? 0x80 : 0;
  return true;
}

void plat_cursor_position(int& x, int& y) {
  x = y = 0;
  if (video_up()) plat_pointer_on_screen(x, y);
}

void plat_cursor_in_window(WinHandle window, int& x, int& y) {
  x = y = 0;
  SDL_Window* sdl = video_up() ? plat_sdl_window(window) : nullptr;
  if (sdl == nullptr) {
    plat_cursor_position(x, y);
    plat_screen_to_client(window, x, y);
    return;
  }
  plat_pointer_in_window(sdl, x, y);
  plat_window_to_picture(window, x, y);
}

// A warp into the window itself makes XWayland report the next jump of the
// pointer at a place of its own, which the first read after it then takes.
void plat_set_cursor_in_window(WinHandle window, int x, int y) {
  if (video_up() && plat_sdl_window(window) != nullptr) {
    plat_picture_to_window(window, x, y);
    const WinRect r = plat_window_rect(window);
    x += r.left;
    y += r.top;
  }
  plat_set_cursor_position(x, y);
}

void plat_set_cursor_position(int x, int y) {
  if (video_up()) SDL_WarpMouseGlobal(x, y);
}

uint32_t plat_mouse_buttons() {
  if (!video_up()) return 0;
  return static_cast<uint32_t>(plat_pointer_buttons().to_ulong());
}

int plat_joystick_attached() {
  if (!g_joysticks_up) return 0;
  SDL_JoystickUpdate();
  return std::max(0, SDL_NumJoysticks());
}

uintptr_t plat_joystick_open(int i) {
  if (!g_joysticks_up) return 0;
  SDL_Joystick* j = SDL_JoystickOpen(i);
  if (j == nullptr) return 0;
  auto* p = new PlatJoystick{j, nullptr, -1, SDL_JoystickGetGUID(j), text_or_empty(SDL_JoystickName(j)),
                             text_or_empty(SDL_JoystickPath(j)), -1};
  open_haptic(*p);
  g_joysticks.push_back(p);
  return reinterpret_cast<uintptr_t>(p);
}

void plat_joystick_close(uintptr_t joystick) {
  PlatJoystick* p = joystick_of(joystick);
  if (p == nullptr) return;
  g_joysticks.erase(std::find(g_joysticks.begin(), g_joysticks.end(), p));
  if (p->haptic != nullptr) SDL_HapticClose(p->haptic);
  SDL_JoystickClose(p->joystick);
  delete p;
}

void plat_joystick_name(uintptr_t joystick, char name[PLAT_JOYSTICK_NAME_SIZE]) {
  PlatJoystick* p = joystick_of(joystick);
  const char* n = p != nullptr ? p->name.c_str() : "";
  // SDL names a controller once: it serves as instance and as product name.
  std::snprintf(name, PLAT_JOYSTICK_NAME_SIZE, "%s, %s", n, n);
}

bool plat_joystick_read(uintptr_t joystick, JoyState& out) {
  PlatJoystick* p = joystick_of(joystick);
  if (p == nullptr || !g_joysticks_up || !update_attached(*p)) return false;
  SDL_Joystick* j = p->joystick;
  out = plat_joystick_at_rest();
  int32_t* axes[] = {&out.lX, &out.lY, &out.lZ, &out.lRx, &out.lRy, &out.lRz,
                     &out.sliders[0], &out.sliders[1]};
  for (int a = 0; a < 8; ++a) *axes[a] = axis_value(j, a);
  out.pov[0] = pov_value(j);
  int buttons = std::min(32, SDL_JoystickNumButtons(j));
  for (int b = 0; b < buttons; ++b) out.buttons[b] = SDL_JoystickGetButton(j, b) ? 0x80 : 0;
  return true;
}

bool plat_joystick_has_force_feedback(uintptr_t joystick) {
  PlatJoystick* p = joystick_of(joystick);
  return p != nullptr && g_joysticks_up && update_attached(*p) && p->haptic != nullptr &&
         (SDL_HapticQuery(p->haptic) & SDL_HAPTIC_CONSTANT) != 0;
}

bool plat_joystick_play_force(uintptr_t joystick, const PlatConstantForce& force, uint32_t iterations) {
  if (!plat_joystick_has_force_feedback(joystick)) return false;
  PlatJoystick* p = joystick_of(joystick);
  SDL_HapticStopAll(p->haptic);
  SDL_HapticEffect e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_HAPTIC_CONSTANT;
  e.constant.direction.type = SDL_HAPTIC_CARTESIAN;
  e.constant.direction.dir[0] = force.direction_x;
  e.constant.direction.dir[1] = force.direction_y;
  e.constant.length = static_cast<Uint32>(std::max(0, force.duration_us) / 1000);
  e.constant.level = static_cast<Sint16>(std::clamp(force.magnitude, 0, 10000) * 32767 / 10000);
  if (SDL_HapticQuery(p->haptic) & SDL_HAPTIC_GAIN) SDL_HapticSetGain(p->haptic, 100);
  if (p->effect >= 0 && SDL_HapticUpdateEffect(p->haptic, p->effect, &e) != 0) {
    SDL_HapticDestroyEffect(p->haptic, p->effect);
    p->effect = -1;
  }
  if (p->effect < 0) p->effect = SDL_HapticNewEffect(p->haptic, &e);
  return p->effect >= 0 && SDL_HapticRunEffect(p->haptic, p->effect, iterations) == 0;
}
