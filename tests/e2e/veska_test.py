"""The viewer as a person meets it: veska runs on its own Xvfb server from a
scratch copy of the program folder (the executable and its media), so that a
test can remove or damage files. Keys and the mouse come from xdotool, the
file dialog from a stub `zenity` first on PATH that prints the path the test
chose (or exits 1 for a cancel), pictures from the X server's screen through
PIL. Texts on the screen (status line, information panel, state texts) are
read back cell by cell against the glyphs of the font files the viewer draws
them with: its texts are drawn in fixed-width cells.

    veska_test.py VESKA_EXECUTABLE [unittest names...]
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image, ImageChops, ImageGrab

from shell_probe_test import FrameCounter, Weston, XServer, find_window, xlib

VESKA = None
TITLE = "VESKA"
WIDTH, HEIGHT = 1280, 768
LOW_RATE = "> SYSTEM: Low Frame Rate!"
MEDIA_FOLDERS = ("system", "media")
# Frames shown after an input by which a frame has read it: the first may
# have read the input devices before the input came, the second read them after.
FRAMES_TO_ACT = 2


def rgb(colour):
    """A 0xBBGGRR word as the (r, g, b) the screen shows."""
    return (colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF)


STRIP = rgb(0x987654)
BACKGROUND = rgb(0x202020)
FRAME_GREY = rgb(0x808080)
STATUS_INNER = rgb(0x101010)
PANEL_OUTER = rgb(0x108080)
PANEL_INNER = rgb(0x204040)
BUTTON_CORNER = rgb(0x333333)

# Button panel rows: (row, label, key, state texts in the order the key steps them, message).
TOGGLES = [
    (6, " Object   ", "F1", "USER: Show Object "),
    (7, " Texture  ", "F2", "USER: Show Texture "),
    (10, " Bumpmap  ", "m", "USER: Bumpmapping SpotLight "),
    (11, " CellShade", "c", "USER: Cell Shading Spotlight "),
    (14, " Cull-GEO ", "F5", "USER: Geometry CULL "),
    (15, " Vertex   ", "F6", "USER: Vertex "),
    (16, " Vector   ", "F7", "USER: Vector Normals "),
    (17, " Edges    ", "F8", "USER: Edges "),
    (18, " Surface  ", "F9", "USER: Surfaces "),
    (19, " Axes     ", "F10", "USER: Axes "),
    (22, " Occlusion", "F11", "USER: Occlusion SpotLights "),
    (23, " Ambient  ", "F12", "USER: Ambient Spotlight "),
    (26, " KEY HELP  ", "h", "USER: Help Window "),
]
# Headings of the button strip; "DOT3 Lights:" lies under the " Ambient  " button.
HEADINGS = [(5, "Object Controls:"), (13, "Viewer Geometry:"), (21, "Spot Lights:"),
            (25, "Program Controls:")]
ROW_OF = {label: row for row, label, _, _ in TOGGLES}
ROW_OF.update({" Load Object ": 1, " Load Texture": 2, " Load Bumpmap": 3, " Cull-Face": 8,
               " Alphamode": 9, " SCREENSHOT": 27, " RESET GUI ": 28})
# State texts right after start-up (the view reset of the first load).
START_STATES = {6: "ON", 7: "ON", 8: "OFF", 9: "0", 10: "OFF", 11: "OFF", 14: "OFF", 15: "OFF",
                16: "OFF", 17: "OFF", 18: "OFF", 19: "ON", 22: "OFF", 23: "OFF", 26: "OFF"}
# Toggles whose effect on the picture of the media's cube is certain (its
# faces do not face the occlusion lights).
VISIBLE = {6, 7, 10, 11, 15, 16, 17, 18, 19, 23}

HELP_LINES = [
    "___________________________________ ", "  ", "Camera Controls: ",
    "  Right Mouse Button - Move Camera", "  Mouse Scroller To Zoom Camera", "  ",
    "Program  Controls:", "  [PRINT SCREEN] = SAVE Screenshot", "  [SPACEBAR]     = RESET Camera",
    "  [H]            = This Help Window", "  [ENTER]        = LOAD Object",
    "  [T]            = LOAD Texture", "  [B]            = LOAD Bumpmap", "Object Visual Toggles: ",
    "  [F1] = Object", "  [F2] = Texture", "  [F3] = Bumpmap", "  [F4] = Cullmode",
    "Geometry Visual Toggles:", "  [F5] = Culling - Geometry Face", "  [F6] = Vertex XYZ",
    "  [F7] = Vector Normals", "  [F8] = Edges", "  [F9] = Surface Centers", "  [F10] = XYZ Axes",
    "Spot Lights:", "  [F11] = Occlusion SpotLights", "  [F12] = Ambient Spotlight",
]


def number_text(value):
    """The runtime's number-to-text rule: 10 significant digits, no trailing '.'."""
    text = "%.10g" % value
    if "e" not in text and "." in text:
        text = text.rstrip("0").rstrip(".")
    return "0" if text in ("", "-0") else text


def rounded_text(value, decimals):
    """The viewer's truncation to some decimals, as text."""
    power = 10 ** decimals
    scaled = int(value * power)  # toward zero
    return number_text(scaled / power)


def find_path(root, relative):
    """The file of a relative name, found without regard to letter case."""
    path = root
    for part in relative.split("/"):
        names = {n.lower(): n for n in os.listdir(path)}
        if part.lower() not in names:
            return None
        path = os.path.join(path, names[part.lower()])
    return path


class Font:
    """A font image as the runtime reads it: 16 columns of cells, 8 rows when
    the image is at least as wide as high, else 16; fixed-width text draws
    cell after cell."""

    def __init__(self, image):
        self.image = image.convert("RGBA")
        w, h = self.image.size
        self.rows = 8 if w >= h else 16
        self.cw, self.ch = w >> 4, h // self.rows
        opaque = {}
        for r, g, b, a in self.image.getdata():
            if a == 255:
                opaque[(r, g, b)] = opaque.get((r, g, b), 0) + 1
        # The brightest opaque colour: glyphs may carry a dark outline.
        self.ink = max(opaque, key=sum)
        self.cells = {}

    def cell(self, char):
        """Ink (True), no ink (False) or partial (None) for each pixel of the glyph's cell."""
        index = ord(char) % 128 if self.rows == 8 else char.encode("cp1252")[0]
        if index not in self.cells:
            x0, y0 = (index % 16) * self.cw, (index // 16) * self.ch
            pixels = self.image.crop((x0, y0, x0 + self.cw, y0 + self.ch)).getdata()
            self.cells[index] = [True if a == 255 and self.is_ink(p[:3]) else
                                 False if a == 0 or not self.is_ink(p[:3]) else None
                                 for p in pixels for a in [p[3]]]
        return self.cells[index]

    def is_ink(self, pixel, tolerance=24):
        return all(abs(c - i) <= tolerance for c, i in zip(pixel, self.ink))


class Screen:
    """One capture of the viewer's window, in window coordinates."""

    def __init__(self, image):
        self.image = image

    def pixel(self, x, y):
        return self.image.getpixel((x, y))

    def crop(self, box):
        return self.image.crop(box)

    def cell_matches(self, font, char, x, y):
        want = font.cell(char)
        got = self.crop((x, y, x + font.cw, y + font.ch)).getdata()
        rows = min(font.ch, HEIGHT - y)
        for i, (w, g) in enumerate(zip(want, got)):
            if i >= rows * font.cw:
                break
            if w is not None and w != font.is_ink(g):
                return False
        return True

    def read(self, font, x, y, cells):
        """The text in `cells` fixed-width cells from (x, y); '?' for a cell no glyph matches."""
        out = []
        for k in range(cells):
            cx = x + k * font.cw
            if cx + font.cw > WIDTH:
                break
            for code in READING_ORDER:
                if self.cell_matches(font, chr(code), cx, y):
                    out.append(chr(code))
                    break
            else:
                out.append("?")
        return "".join(out)

    def has_text(self, font, text, x, y, room=0):
        """The text in its cells at (x, y), each inside the window, and `room`
        empty cells after it as far as the window reaches."""
        if x + len(text) * font.cw > WIDTH:
            return False
        text = text + " " * room
        return all(self.cell_matches(font, c, x + k * font.cw, y) for k, c in enumerate(text)
                   if x + (k + 1) * font.cw <= WIDTH)


def built_in_font():
    """The runtime's built-in font as its format defines it: 16 x 8 cells of
    8 x 8 pixels for codes 32..127; bit r * 5 + c of a code's word is glyph
    pixel (c, r), drawn white at cell pixel (c + 1, r + 1), and the pixels
    beside, above and below the glyph's in columns 0..6 are dark."""
    image = Image.new("RGBA", (128, 64))
    for i, word in enumerate(int(w, 16) for w in BUILT_IN_GLYPH_WORDS.split()):
        code = 32 + i
        x0, y0 = code % 16 * 8, code // 16 * 8

        def on(c, r):
            return 0 <= c < 5 and 0 <= r < 6 and word >> (r * 5 + c) & 1
        for py in range(8):
            for px in range(7):
                c, r = px - 1, py - 1
                if on(c, r):
                    image.putpixel((x0 + px, y0 + py), (255, 255, 255, 255))
                elif on(c - 1, r) or on(c + 1, r) or on(c, r - 1) or on(c, r + 1):
                    image.putpixel((x0 + px, y0 + py), (8, 8, 8, 255))
    return Font(image)


BUILT_IN_GLYPH_WORDS = """
00000000 08021080 00002940 15F57D40 08E619C4 14222140 0ED114E0 00001080
08210880 04421040 09575480 08471080 04400000 00070000 08000000 04222100
00E5294E 004210C4 00E1390E 00E4390E 0084394A 00E4384E 00E5384E 0042210E
00E5394E 00E4394E 00020080 00220080 00820888 000701C0 00222082 0040310E
00E0B526 00A5394E 00E5194E 00E5094E 00E52946 00E1384E 0021384E 00E5284E
00A5394A 00E2108E 00E5210C 00A5194A 00E10842 015AD6BF 00A5294E 00E5294E
0021394E 00F294A7 00A5194E 00E4384E 0042108E 00E5294A 0045294A 01FAD6B5
00A5114A 0042394A 00E1110E 00610846 01041041 00621086 00000144 00E00000
00000082 00E53000 00E53842 00E13800 00E53908 08273800 00423888 08873800
00A51842 00421004 04421004 00A32842 00421084 015ABC00 00A51800 00E53800
04E51800 10E53000 00253800 00E409C0 00C23884 00C52800 00452800 00EAD400
00A22800 1C872800 00E121C0 00821888 00421084 00223082 0002A800 3F18C63F
"""


# Glyphs that look alike read as the letter first.
READING_ORDER = [ord(c) for c in " ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"] + [
    c for c in range(33, 127) if not chr(c).isalpha()]


def differing_pixels(a, b, box, tolerance=24):
    diff = ImageChops.difference(a.crop(box), b.crop(box)).convert("L")
    return diff.point(lambda v: 255 if v > tolerance else 0).histogram()[255]


def screenshot_message(number):
    return "SYSTEM: 'Screenshots%d.png' Saved To './ScreenShots/' " % number


def write_text_mox_box(path, sx, sy, sz):
    """A box of sx x sy x sz units as a text mox file: 6 quads, 12 triangles."""
    hx, hy, hz = sx / 2, sy / 2, sz / 2
    corners = [(x, y, z) for x in (-hx, hx) for y in (-hy, hy) for z in (-hz, hz)]
    faces = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    lines = ["MOXA", "1.1", "1", "0 0", str(len(faces))]
    for f in faces:
        lines.append("200 60 40 4 " + " ".join("%d 0" % i for i in f))
    lines += ["1", str(len(corners))]
    for x, y, z in corners:
        length = (x * x + y * y + z * z) ** 0.5
        lines.append("%g %g %g %g %g %g" % (x, y, z, x / length, y / length, z / length))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def key_repeat_delay(display):
    """The X server's delay before a held key repeats, in seconds."""
    x = xlib()
    uint_p = ctypes.POINTER(ctypes.c_uint)
    x.XkbGetAutoRepeatRate.argtypes = [ctypes.c_void_p, ctypes.c_uint, uint_p, uint_p]
    dpy = x.XOpenDisplay(display.encode())
    delay, interval = ctypes.c_uint(), ctypes.c_uint()
    use_core_keyboard = 0x100
    ok = x.XkbGetAutoRepeatRate(dpy, use_core_keyboard, ctypes.byref(delay), ctypes.byref(interval))
    x.XCloseDisplay(dpy)
    assert ok, "the X server tells no key repeat delay"
    return delay.value / 1000


STUB_ZENITY = """#!/bin/sh
# The file dialog as the tests answer it: the path in $VESKA_DIALOG_ANSWER,
# or exit 1 (cancel) when that file holds nothing.
printf '%s\\n' "$*" >> "$VESKA_DIALOG_LOG"
# While the file $VESKA_DIALOG_OPEN is there, the dialog stays open.
while [ -n "$VESKA_DIALOG_OPEN" ] && [ -e "$VESKA_DIALOG_OPEN" ]; do sleep 0.02; done
[ -s "$VESKA_DIALOG_ANSWER" ] || exit 1
cat "$VESKA_DIALOG_ANSWER"
"""


class OtherClientWindow:
    """A small window of another X client lying over part of the viewer's, as
    a terminal or a notification would: override-redirect, so that no window
    manager is needed to place it, and taking its own button presses, so that
    a press in it is held by its client until let go."""

    class Attributes(ctypes.Structure):
        _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                    ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                    ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                    ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                    ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                    ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                    ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong),
                    ("cursor", ctypes.c_ulong)]

    class Event(ctypes.Union):
        _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]

    BUTTON_PRESS = 4
    BUTTON_MASKS = (1 << 2) | (1 << 3)
    CW_BACK_PIXEL, CW_OVERRIDE_REDIRECT, CW_EVENT_MASK = 1 << 1, 1 << 9, 1 << 11

    def __init__(self, display, x, y, width, height):
        self.x = xlib()
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XCreateWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                         ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_int,
                                         ctypes.c_uint, ctypes.c_void_p, ctypes.c_ulong,
                                         ctypes.POINTER(self.Attributes)]
        self.x.XCreateWindow.restype = ctypes.c_ulong
        self.x.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.dpy = self.x.XOpenDisplay(display.encode())
        attributes = self.Attributes(background_pixel=0xC0C0C0, override_redirect=1,
                                     event_mask=self.BUTTON_MASKS)
        input_output = 1
        self.window = self.x.XCreateWindow(
            self.dpy, self.x.XDefaultRootWindow(self.dpy), x, y, width, height, 0, 0, input_output, None,
            self.CW_BACK_PIXEL | self.CW_OVERRIDE_REDIRECT | self.CW_EVENT_MASK, ctypes.byref(attributes))
        self.x.XMapRaised(self.dpy, self.window)
        self.x.XSync(self.dpy, 0)
        self.pressed = 0

    def presses(self):
        """The button presses this window has taken so far."""
        self.x.XSync(self.dpy, 0)
        event = self.Event()
        while self.x.XPending(self.dpy):
            self.x.XNextEvent(self.dpy, ctypes.byref(event))
            self.pressed += event.type == self.BUTTON_PRESS
        return self.pressed

    def close(self):
        self.x.XCloseDisplay(self.dpy)


class ViewerTest(unittest.TestCase):
    """Each test starts one viewer from a fresh copy of the program folder."""
    SCREEN = ("-screen", "0", "1280x1024x24")

    def setUp(self):
        self.server = XServer(self.SCREEN)
        self.addCleanup(self.server.stop)
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.folder = os.path.join(self.tmp.name, "program")
        os.mkdir(self.folder)
        build = os.path.dirname(VESKA)
        shutil.copy2(VESKA, self.folder)
        for name in os.listdir(build):
            if name.lower() in MEDIA_FOLDERS and os.path.isdir(os.path.join(build, name)):
                shutil.copytree(os.path.join(build, name), os.path.join(self.folder, name))
        stub_folder = os.path.join(self.tmp.name, "bin")
        os.mkdir(stub_folder)
        stub = os.path.join(stub_folder, "zenity")
        with open(stub, "w") as f:
            f.write(STUB_ZENITY)
        os.chmod(stub, 0o755)
        self.answer_file = os.path.join(self.tmp.name, "dialog-answer")
        self.dialog_log = os.path.join(self.tmp.name, "dialog-log")
        self.answer(None)
        self.env = dict(os.environ, DISPLAY=self.server.display, TMPDIR=self.tmp.name,
                        SDL_AUDIODRIVER="dummy", PATH=stub_folder + ":" + os.environ["PATH"],
                        VESKA_DIALOG_ANSWER=self.answer_file, VESKA_DIALOG_LOG=self.dialog_log)
        self.env.pop("SDL_VIDEODRIVER", None)
        self.process = None
        self.fonts = {}
        self.loaded = {}
        self.screen_before_act = None
        self.act_captures = []
        self.message_frame = None

    def tearDown(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    # --- running the viewer ---------------------------------------------------

    def start(self):
        self.open_window()
        self.wait_for_status("SYSTEM: Object Loaded: Sphere.mox", timeout=30)

    def open_window(self):
        """The viewer launched, its window focused and the pointer parked."""
        self.launch()
        self.xdotool("windowfocus", "--sync", str(self.window))
        # Parked over the left strip, where it neither hovers a button nor drags.
        self.move(40, 400)

    def launch(self):
        """The viewer started, its window shown at self.origin, its frames counted."""
        self.process = subprocess.Popen([os.path.join(self.folder, "veska")], env=self.env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.window = find_window(self.env, "--name", "^" + TITLE + "$", program=self.process)
        self.frames = FrameCounter(self.server.display, self.window)
        self.addCleanup(self.frames.close)
        geometry = self.xdotool("getwindowgeometry", "--shell", str(self.window))
        g = dict(line.split("=") for line in geometry.splitlines())
        self.origin = (int(g["X"]), int(g["Y"]))
        self.assertEqual((int(g["WIDTH"]), int(g["HEIGHT"])), (WIDTH, HEIGHT))

    def finish(self, timeout=15):
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, out.splitlines(), err

    def assert_running(self):
        code = self.process.poll()
        if code is not None:
            out, err = self.process.communicate()
            self.fail("the viewer ended with code %s; stdout %r, stderr %r" % (code, out, err))

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              timeout=20, check=True).stdout.strip()

    def answer(self, path):
        """What the stub dialog answers next: a path, or None for a cancel."""
        with open(self.answer_file, "w") as f:
            if path is not None:
                f.write(path + "\n")

    def dialog_calls(self):
        try:
            with open(self.dialog_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def load_cube(self):
        """The media's Cube.mox as object, chosen in the dialog's folder: its 12
        triangles keep the overlays quick to draw."""
        path = find_path(self.folder, "media/objects/Cube.mox")
        self.assertIsNotNone(path, "no Cube.mox among the media")
        self.loaded["Cube.mox"] = path
        self.load(lambda: self.press("Return"), path, "SYSTEM: Object Loaded: Cube.mox")
        self.answer(None)
        return self.info_lines(object="Cube.mox", triangles=12)

    def check_every_toggle(self, act, info, plain):
        """Each toggle switched and back by act(row, label, key): its message,
        its state text, and the picture changed and then restored."""
        for row, label, key, message in TOGGLES:
            with self.subTest(key=key, button=label):
                for state in ("ON", "OFF") if START_STATES[row] == "OFF" else ("OFF", "ON"):
                    act(row, label, key)
                    self.wait_for_status(message + state, again=self.back_and_forth(
                        lambda: act(row, label, key), message + {"ON": "OFF", "OFF": "ON"}[state]))
                    self.wait_for_states({row: state})
                    if row == 26:
                        self.wait_for_info(info + (HELP_LINES if state == "ON" else []))
                    elif row in VISIBLE:
                        self.wait_for_scene(plain, same=(state == START_STATES[row]))

    # --- input ------------------------------------------------------------------

    def begin_act(self):
        """The screen before an act, for the wait on its message."""
        self.screen_before_act = self.grab()
        self.act_captures = []

    def press(self, key, hold=0.3):
        """A press held long enough for several frames to see it: the key
        acts in the frame that reads it."""
        self.begin_act()
        self.xdotool("keydown", key)
        self.key_went_down()
        self.hold(seconds=hold)
        self.xdotool("keyup", key)
        time.sleep(0.05)

    def move(self, x, y):
        self.xdotool("mousemove", "--window", str(self.window), str(x), str(y))

    def button_centre(self, label):
        row = ROW_OF[label]
        cw, ch = self.font(0).cw, self.font(0).ch
        w, h = len(label) * cw + cw + 4, ch * 1.6
        return int(1154 + w / 2), int(row * 22 + 12 + h / 2)

    def click(self, label, frames=FRAMES_TO_ACT):
        """The left button down over the button until `frames` frames have
        shown: the panel acts in the frame after the one that read the
        pointer over the button with the button down."""
        self.begin_act()
        self.move(*self.button_centre(label))
        self.let_frames_show(FRAMES_TO_ACT)
        self.xdotool("mousedown", "1")
        self.button_went_down()
        self.hold(frames=frames)
        self.xdotool("mouseup", "1")
        self.move(40, 400)

    def key_went_down(self):
        """The frame by which the act of a key just down shows its message:
        the key acts in the frame that reads it."""
        self.message_frame = self.frames.count() + FRAMES_TO_ACT

    def button_went_down(self):
        """The frame by which the act of a panel button just down shows its
        message: the panel acts in the frame after the one that reads it."""
        self.message_frame = self.frames.count() + FRAMES_TO_ACT + 1

    def hold(self, seconds=None, frames=None, capture=True, timeout=20):
        """An input held `seconds` long or until `frames` more frames have
        shown; with `capture`, each new frame is captured meanwhile for the
        wait on the act's message, a capture starting only when it can end
        within the seconds."""
        until = None if frames is None else self.frames.count() + frames
        end = None if seconds is None else time.time() + seconds
        deadline, capture_time, captured = time.time() + timeout, 0.0, None
        while True:
            frame, now = self.frames.count(), time.time()
            if until is not None and frame >= until:
                return
            if end is not None and now + capture_time >= end:
                time.sleep(max(0.0, end - now))
                return
            self.assertLess(now, deadline, "the viewer showed no frame for %d s" % timeout)
            if capture and frame != captured:
                captured = frame
                self.act_captures.append((frame, self.grab()))
                capture_time = time.time() - now
            else:
                self.assert_running()
                time.sleep(0.01)

    def let_frames_show(self, frames):
        """Waits until the viewer has shown `frames` more frames."""
        self.hold(frames=frames, capture=False)

    # --- pictures and texts -----------------------------------------------------

    def grab(self):
        self.assert_running()
        x, y = self.origin
        shot = ImageGrab.grab(xdisplay=self.server.display).convert("RGB")
        return Screen(shot.crop((x, y, x + WIDTH, y + HEIGHT)))

    def font(self, n):
        names = ["fontsys1.png", "fontsys1Gray.png", "fontsys1R.png", "fontsys1G.png",
                 "fontsys1B.png", "fontsys2.png", "fontsys1Gray2.png"]
        if n not in self.fonts:
            path = find_path(os.path.dirname(VESKA), "System/Fonts/" + names[n])
            self.assertIsNotNone(path, "no font file %s beside %s" % (names[n], VESKA))
            self.fonts[n] = Font(Image.open(path))
        return self.fonts[n]

    def status_text_at(self, screen, font=None):
        f = font or self.font(0)
        return screen.read(f, 140, 752, (630 - 140) // f.cw).rstrip()

    def wait_for(self, test, describe, timeout=5):
        """Polls captures of each new frame until test(screen) holds; fails
        with describe(screen)."""
        deadline = time.time() + timeout
        captured = None
        while True:
            frame = self.frames.count()
            if frame != captured:
                captured, screen = frame, self.grab()
                if test(screen):
                    return screen
            if time.time() > deadline:
                self.fail(describe(screen))
            time.sleep(0.03)

    def status_shows(self, message, font):
        """A test of the screens whose status line shows the message."""
        text = "> " + message
        room = max(0, min((630 - 140) // font.cw - len(text), 3))
        return lambda s: s.has_text(font, text, 140, 752, room=room)

    def wait_for_status(self, message, timeout=5, font=None, again=None, shows=None):
        """The message on the status line after the last act; shows(screen),
        when given, tells the screens that show it in place of its exact
        text; the captures taken while the act held its input count too. The
        frame counter's low-rate message (a slow machine) may stand there
        meanwhile: the time it shows does not count (at most `timeout` s
        without it and 15 s more in all). When it comes in before a capture
        of the frame by which the act's message stands showed neither
        message, it may have covered the message: again() then
        shows the message once more, by the act or the steps that lead to it,
        and returns the message its repetition shows when that is another one.
        Come in later, it covered nothing: the act showed no message. No
        low-rate message comes within 8 s of another, so the wait after
        again() has none; a wait without again() passes only on its message."""
        f = font or self.font(0)
        before = self.screen_before_act
        if before is not None and (shows or self.status_shows(message, f))(before):
            self.fail("the status line shows %r before the act: its wait cannot tell the act's message"
                      % message)
        return self.status_wait(message, timeout, f, again, shows)

    def status_wait(self, message, timeout, font, again, shows):
        test = shows or self.status_shows(message, font)
        low_rate_counts = "> " + message != LOW_RATE
        before, self.screen_before_act = self.screen_before_act, None
        low_rate_shown = None if before is None else before.has_text(font, LOW_RATE, 140, 752, room=3)
        message_frame, self.message_frame = self.message_frame, None
        if again is not None:
            self.assertIsNotNone(message_frame, "a wait that may repeat its act needs the act's frame")
        held, self.act_captures = iter(self.act_captures), []
        start = last = time.time()
        waited, low_rate_seen, came_in = 0.0, False, False
        # The latest frame that a capture without either message is sure to show.
        bare_frame = None
        while True:
            frame, screen = next(held, (None, None))
            if screen is None:
                frame = self.frames.count()
                screen = self.grab()
            if test(screen):
                return screen
            now = time.time()
            covered = low_rate_counts and screen.has_text(font, LOW_RATE, 140, 752, room=3)
            if covered and low_rate_shown is False:
                late = None not in (message_frame, bare_frame) and bare_frame >= message_frame
                came_in = ("came in after a capture of frame %d, by which the act's message stands "
                           "(frame %d): the act showed none" % (bare_frame, message_frame) if late
                           else "came in meanwhile and may have covered it")
                if again is not None and not late:
                    print("the low frame rate message came in during the wait for %r; showing it again"
                          % message, file=sys.stderr)
                    return self.status_wait(again() or message, timeout, font, None, shows)
            low_rate_shown = covered
            low_rate_seen = low_rate_seen or covered
            if not covered:
                waited += now - last
                bare_frame = frame
            last = now
            if waited > timeout or now - start > timeout + 15:
                self.fail("status line: expected %r, read %r%s" % (
                    "> " + message, self.status_text_at(screen, font),
                    "; the low frame rate message " + came_in if came_in
                    else "; the low frame rate message stood there meanwhile" if low_rate_seen else ""))
            time.sleep(0.03)

    def acting(self, act, times=1):
        """again() that repeats act() `times` times: a cycle of that many
        steps ends where the covered act left it."""
        def again():
            for _ in range(times):
                act()
        return again

    def back_and_forth(self, act, other, font=None):
        """again() for a toggle: act(), its other message, act(): the toggle
        ends where the covered act left it."""
        def again():
            act()
            self.wait_for_status(other, font=font)
            act()
        return again

    def load(self, act, path, message):
        """act() opens the file dialog, which answers path (None: a cancel),
        and the message follows; when the low-rate message may have covered
        it, the same load once more. Returns the dialogs opened."""
        self.answer(path)
        opened = 1

        def again():
            nonlocal opened
            opened += 1
            act()
        act()
        self.wait_for_status(message, again=again)
        return opened

    def screenshot(self, act, number, font=None):
        """act() asks for a screenshot and the message names
        Screenshots<number>.png. When the low-rate message may have covered
        it, that file must be there, and act() once more saves under the next
        number whose file is missing. Returns the number of the last file saved."""
        shots = os.path.join(self.folder, "ScreenShots")
        saved = number
        act = self.asking_screenshot(act)

        def again():
            nonlocal saved
            path = os.path.join(shots, "Screenshots%d.png" % number)
            self.wait_for(lambda s: os.path.isfile(path), lambda s: "the covered screenshot saved no " + path)
            saved = self.next_screenshot(number)
            act()
            return screenshot_message(saved)
        act()
        self.wait_for_status(screenshot_message(number), font=font, again=again)
        return saved

    def asking_screenshot(self, act):
        """act() that asks for a screenshot: the frame after the one that
        takes the act saves it and says so."""
        def ask():
            act()
            self.message_frame += 1
        return ask

    def next_screenshot(self, number):
        """The first number after `number` whose screenshot file is missing."""
        shots = os.path.join(self.folder, "ScreenShots")
        number += 1
        while os.path.exists(os.path.join(shots, "Screenshots%d.png" % number)):
            number += 1
        return number

    def state_at(self, screen, row):
        return screen.read(self.font(6), 1254, row * 22 + 12, 5).rstrip()

    def assert_state_fits(self, row, text):
        """The state text on the row read glyph by glyph, its last glyph's
        cell and ink inside the window."""
        f = self.font(6)
        screen = self.wait_for_states({row: text})
        y = row * 22 + 12
        last = 1254 + (len(text) - 1) * f.cw
        self.assertLessEqual(last + f.cw - 1, WIDTH - 1, "cell of the last glyph of %r" % text)
        self.assertEqual(self.state_at(screen, row), text)
        want = f.cell(text[-1])
        ink = [x for x in range(f.cw) for yy in range(f.ch) if want[yy * f.cw + x]]
        got = [x for x in range(last, WIDTH) for yy in range(y, y + f.ch)
               if f.is_ink(screen.pixel(x, yy))]
        self.assertTrue(ink and got and max(got) == last + max(ink) <= WIDTH - 1,
                        "last glyph %r: expected its ink to end at x %d, got ink at x %r" % (
                            text[-1], last + max(ink) if ink else -1, sorted(set(got))))

    def wait_for_states(self, states, timeout=5):
        def ok(s):
            return all(s.has_text(self.font(6), text, 1254, row * 22 + 12, room=1)
                       for row, text in states.items())

        def describe(s):
            return "state texts: expected %r, read %r" % (
                states, {row: self.state_at(s, row) for row in states})
        return self.wait_for(ok, describe)

    def info_lines(self, help_shown=False, **values):
        d = dict(version="1.90212a", shader=None, object="Sphere.mox", texture="Prism1.png",
                 bumpmap="Bumpmap1.png", triangles=None, width=None, height=None, depth=None)
        d.update(values)
        lines = [" VESKA " + d["version"] + " "]
        lines.append(None if d["shader"] is None else "OpenGL Shader Ver: " + d["shader"] + " ")
        lines += ["________________________________ ", "  "]
        for label, key in (("Object Name    = ", "object"), ("Texture Name   = ", "texture"),
                           ("Bumpmap Name   = ", "bumpmap")):
            name = d[key]
            lines.append(None if name is None else label + name + " ( " + self.kb_text(key, name) + " Kb ) ")
        lines.append("  ")
        lines.append(None if d["triangles"] is None else "Triangle Count = %d " % d["triangles"])
        for label, key in (("Object Width   = ", "width"), ("Object Height  = ", "height"),
                           ("Object Depth   = ", "depth")):
            lines.append(None if d[key] is None else label + number_text(d[key]) + "m ")
        return lines + (HELP_LINES if help_shown else [])

    def kb_text(self, key, name):
        folder = {"object": "system/object", "texture": "System/Texture",
                  "bumpmap": "System/Bumpmap"}[key]
        path = find_path(self.folder, folder + "/" + name) or self.loaded.get(name)
        size = os.path.getsize(path)
        if key == "object":
            return rounded_text(size * 0.00097, 2)
        return rounded_text(int(size * 0.00097), 2)

    def panel_line_y(self, i):
        f = self.font(0)
        return 10 + i * f.ch + 2 * i + 4

    def info_panel_differences(self, screen, lines):
        """Lines of the information panel that differ from the expected ones (None: any text)."""
        f = self.font(0)
        wrong = []
        for i, line in enumerate(lines):
            y = self.panel_line_y(i)
            if y + f.ch > HEIGHT:
                break
            if line is not None and not screen.has_text(f, line, 130 + f.cw + 1, y):
                wrong.append((i, line, screen.read(f, 130 + f.cw + 1, y, len(line))))
        return wrong

    def panel_height(self, lines):
        f = self.font(0)
        n = len(lines)
        return f.ch * n + 2 * n + f.ch

    def wait_for_info(self, lines, timeout=5):
        def ok(s):
            return not self.info_panel_differences(s, lines) and self.panel_bottom_is(s, lines)

        def describe(s):
            return "information panel: (line, expected, read) %r; bottom edge expected at y %d" % (
                self.info_panel_differences(s, lines), 10 + self.panel_height(lines) - 1)
        return self.wait_for(ok, describe, timeout)

    def panel_bottom_is(self, screen, lines):
        bottom = 10 + self.panel_height(lines) - 1
        if bottom + 1 >= HEIGHT:
            return screen.pixel(131, HEIGHT - 1) in (PANEL_OUTER, PANEL_INNER)
        return screen.pixel(131, bottom) == PANEL_OUTER and screen.pixel(131, bottom + 1) != PANEL_OUTER

    def scene_box(self):
        """The view area that no panel, counter, inset or status line covers."""
        return (450, 40, 1010, 620)

    def wait_for_scene(self, reference, same, box=None, timeout=5):
        box = box or self.scene_box()
        return self.wait_for(
            lambda s: (differing_pixels(s.image, reference.image, box) == 0) == same,
            lambda s: "the scene %s the reference picture (%d pixels differ)" % (
                "differs from" if same else "stays", differing_pixels(s.image, reference.image, box)),
            timeout)

    def object_extent(self, with_object, without_object, y=HEIGHT // 2):
        """Leftmost and rightmost x of row y where the object changes the picture."""
        xs = [x for x in range(128, 1152)
              if differing_pixels(with_object.image, without_object.image, (x, y, x + 1, y + 1)) > 0]
        return (xs[0], xs[-1]) if xs else None


class ScriptedFrames:
    """The frames of scripted captures: each comes `per_capture` frames after the one before."""

    def __init__(self):
        self.frame, self.per_capture = 0.0, 1.0

    def count(self):
        return int(self.frame)


class StatusWaitTest(ViewerTest):
    """The status-line wait on scripted captures, without a viewer."""

    def setUp(self):
        self.process = None
        self.fonts = {}
        self.captures = []
        self.screen_before_act = None
        self.act_captures = []
        self.message_frame = None
        self.frames = ScriptedFrames()

    def grab(self):
        self.frames.frame += self.frames.per_capture
        return self.captures.pop(0) if len(self.captures) > 1 else self.captures[0]

    def act(self, before, captures, per_capture=1.0, held=()):
        """An act on frame 0 whose message stands by frame 2, with the status
        line `before`, captures (frame, screen) while it held its input and
        the wait's captures to come."""
        self.frames.frame, self.frames.per_capture = 0.0, per_capture
        self.screen_before_act, self.captures = before, list(captures)
        self.act_captures, self.message_frame = list(held), FRAMES_TO_ACT

    def status_line(self, text):
        f = self.font(0)
        image = Image.new("RGBA", (WIDTH, HEIGHT), STATUS_INNER + (255,))
        for k, c in enumerate(text):
            x0, y0 = ord(c) % 16 * f.cw, ord(c) // 16 * f.ch
            image.alpha_composite(f.image.crop((x0, y0, x0 + f.cw, y0 + f.ch)), (140 + k * f.cw, 752))
        return Screen(image.convert("RGB"))

    def test_the_low_rate_message_is_waited_out_and_never_taken_for_another(self):
        low_rate = self.status_line(LOW_RATE)
        self.captures = [low_rate] * 20 + [self.status_line("")]
        with self.assertRaises(AssertionError) as failure:
            self.wait_for_status("USER: RESET", timeout=0.2)
        self.assertIn("low frame rate message stood there", str(failure.exception))
        self.captures = [low_rate] * 20 + [self.status_line("> USER: RESET")]
        self.wait_for_status("USER: RESET", timeout=0.2)
        self.captures = [low_rate]
        self.wait_for_status("SYSTEM: Low Frame Rate!", timeout=0.2)

    def screens(self):
        return (self.status_line(""), self.status_line("> USER: Edges ON"),
                self.status_line("> USER: RESET"), self.status_line(LOW_RATE))

    def test_a_message_the_low_rate_message_may_have_covered_is_shown_again(self):
        quiet, edges, reset, low_rate = self.screens()
        # (case, status before the act, captures while the act held its
        # input, captures of the wait, frames from one capture to the next,
        # message again() says its repetition shows, captures after it); the
        # act's message stands by frame 2.
        for case, before, held, captures, per_capture, shown, after in (
                ("straight after the act", edges, [], [low_rate, quiet], 1, None, [low_rate, reset]),
                ("after captures of the frames before the act's", edges, [], [edges] * 2 + [low_rate, quiet],
                 1, None, [low_rate, reset]),
                ("after many captures of one slow frame", edges, [], [edges] * 15 + [low_rate, quiet], 0.1,
                 None, [low_rate, reset]),
                ("after the held input's captures of frames before the act's", edges,
                 [(0, edges), (1, edges)], [low_rate, quiet], 1, None, [low_rate, reset]),
                ("after another status", quiet, [], [edges, low_rate, quiet], 1, None, [low_rate, reset]),
                ("again() shows another message", edges, [], [low_rate, quiet], 1, "USER: Edges OFF",
                 [low_rate, self.status_line("> USER: Edges OFF")])):
            with self.subTest(case):
                acts = []

                def again():
                    acts.append(case)
                    self.act(low_rate, after)
                    return shown
                self.act(before, captures, per_capture, held)
                self.wait_for_status("USER: RESET", timeout=5, again=again)
                self.assertEqual(acts, [case])
        # Come after the low-rate message, or shown while the act held its
        # input, the message needs no again().
        self.act(edges, [low_rate] * 5 + [reset])
        self.wait_for_status("USER: RESET", timeout=5)
        self.act(edges, [low_rate] * 20 + [quiet], held=[(0, edges), (2, reset)])
        self.wait_for_status("USER: RESET", timeout=5)

    def test_a_message_that_never_shows_fails_its_wait_while_the_low_rate_message_comes_in(self):
        quiet, edges, reset, low_rate = self.screens()
        came_in = "came in meanwhile and may have covered it"
        late = ("came in after a capture of frame %d, by which the act's message stands (frame 2): "
                "the act showed none")
        # (case, status before the act, captures while the act held its input,
        # captures of the wait, captures after again() or None for a wait
        # without again(), repetitions, words of the failure)
        for case, before, held, captures, after, repeats, failure in (
                ("straight after the act", quiet, [], [low_rate] * 20 + [quiet], None, 0, came_in),
                ("after the act's frame", edges, [], [edges] * 3 + [low_rate] * 20 + [quiet], None, 0,
                 late % 2),
                ("after the act's frame, with again()", edges, [], [edges] * 3 + [low_rate] * 20 + [quiet],
                 [reset], 0, late % 2),
                ("after the held input's capture of the act's frame", edges, [(0, edges), (5, edges)],
                 [low_rate] * 20 + [quiet], [reset], 0, late % 5),
                ("standing before the act", low_rate, [], [low_rate] * 20 + [quiet], None, 0, "stood there"),
                ("again() shows nothing either", edges, [], [low_rate, quiet], [low_rate] * 20 + [quiet], 1,
                 "stood there"),
                ("again() meets another low-rate message", edges, [], [low_rate, quiet],
                 [quiet, low_rate, quiet], 1, came_in),
                ("the message stands before the act", reset, [], [reset], None, 0, "before the act")):
            with self.subTest(case):
                acts = []

                def again():
                    acts.append(case)
                    self.act(low_rate, after)
                self.act(before, captures, held=held)
                with self.assertRaises(AssertionError) as failed:
                    self.wait_for_status("USER: RESET", timeout=1, again=again if after else None)
                self.assertIn(failure, str(failed.exception))
                self.assertEqual(len(acts), repeats)


class StartTest(ViewerTest):
    def test_the_start_shows_the_default_object_over_the_floor_and_escape_ends(self):
        self.start()
        s = self.grab()
        strip = s.crop((0, 0, 128, HEIGHT)).getcolors(4)
        self.assertEqual(strip, [(128 * HEIGHT, STRIP)], "left strip colours")
        right = [s.pixel(x, y) for x, y in ((1153, 2), (1279, 2), (1279, 767), (1153, 767))]
        self.assertEqual(right, [STRIP] * 4, "button strip corners")
        for label, row in ROW_OF.items():
            x = 1155
            y = row * 22 + 12 + int(self.font(0).ch * 1.6 / 2)
            p = s.pixel(x, y)
            self.assertTrue(all(abs(c - b) <= 12 for c, b in zip(p, BUTTON_CORNER)),
                            "button %r: edge pixel %r, expected about %r" % (label, p, BUTTON_CORNER))
        for x, y in ((1018, 634), (1149, 765), (1019, 700), (1080, 635), (1148, 700), (1080, 764)):
            self.assertEqual(s.pixel(x, y), FRAME_GREY, "inset frame at %d, %d" % (x, y))
        inset = s.crop((1020, 636, 1148, 764))
        colours = {c for _, c in inset.getcolors(128 * 128)}
        for name, test in (("red", lambda c: c[0] > 150 and c[1] < 100 and c[2] < 100),
                           ("green", lambda c: c[1] > 150 and c[0] < 100 and c[2] < 100),
                           ("blue", lambda c: c[2] > 150 and c[0] < 100 and c[1] < 100)):
            self.assertTrue(any(test(c) for c in colours), "no %s axis in the inset gizmo" % name)
        self.wait_for_states(START_STATES)
        self.wait_for_info(self.info_lines())
        # Headings and button labels read glyph by glyph, every cell inside the
        # window: the heading's last glyph ends at x 1279 or before.
        f, label_font = self.font(0), self.font(6)
        for row, heading in HEADINGS:
            y = row * 22 + 12
            self.assertLessEqual(1154 + len(heading) * f.cw - 1, WIDTH - 1, heading)
            self.assertEqual(s.read(f, 1154, y, len(heading)), heading, "heading of row %d" % row)
        for label, row in ROW_OF.items():
            self.assertEqual(s.read(label_font, 1154 + 6, row * 22 + 12 + 3, len(label)), label,
                             "label of the button on row %d" % row)
        # The object hidden: what changes is the object, a disc about the view's centre.
        with_object = self.grab()
        self.press("F1")
        self.wait_for_status("USER: Show Object OFF",
                             again=self.back_and_forth(lambda: self.press("F1"), "USER: Show Object ON"))
        without_object = self.wait_for_scene(with_object, same=False)
        left, right = self.object_extent(with_object, without_object)
        self.assertLessEqual(abs((left + right) / 2 - WIDTH / 2), 3, (left, right))
        self.assertNotEqual(without_object.pixel(640, 384), BACKGROUND, "no floor under the object")
        self.press("F1")
        self.wait_for_scene(with_object, same=True)
        # The lights show on the sphere and leave no trace when switched off.
        for key in ("F11", "F12", "c"):
            self.press(key)
            self.wait_for_scene(with_object, same=False)
            self.press(key)
            self.wait_for_scene(with_object, same=True)
        self.xdotool("keydown", "Escape")
        code, lines, err = self.finish()
        self.assertEqual(code, 0, err)
        self.assertEqual(lines[-1:], ["exit"], lines)


class KeyTest(ViewerTest):
    def test_every_key_acts_once_and_says_so(self):
        self.start()
        box_info = self.load_cube()
        plain = self.grab()
        self.check_every_toggle(lambda row, label, key: self.press(key), box_info, plain)
        # Cycles: 1, -1, 0, 1.
        for key, row, message, states in (("a", 9, "USER: ALPHA MODE ", ["1", "-1", "0", "1"]),
                                          ("F4", 8, "USER: CULLING MODE ", ["1", "-1", "0"])):
            for value in states:
                self.press(key)
                self.wait_for_status(message + value, again=self.acting(lambda: self.press(key), 3))
                shown = {"1": "FRONT", "-1": "BACK", "0": "OFF"}[value] if row == 8 else value
                self.assert_state_fits(row, shown)
        # A held key acts once.
        self.press("a", hold=0.6)
        self.wait_for_status("USER: ALPHA MODE -1", again=self.acting(lambda: self.press("a"), 3))
        self.let_frames_show(FRAMES_TO_ACT)
        self.wait_for_states({9: "-1"})
        # The lights that exclude each other.
        self.press("c")
        self.wait_for_states({10: "OFF", 11: "ON"})
        self.press("m")
        self.wait_for_status("USER: Bumpmapping SpotLight ON", again=self.back_and_forth(
            lambda: self.press("m"), "USER: Bumpmapping SpotLight OFF"))
        self.wait_for_states({10: "ON", 11: "OFF"})
        self.press("m")
        self.wait_for_states({10: "OFF", 11: "OFF"})
        self.press("F11")
        self.press("F12")
        self.wait_for_status("USER: Ambient Spotlight ON", again=self.back_and_forth(
            lambda: self.press("F12"), "USER: Ambient Spotlight OFF"))
        self.wait_for_states({22: "OFF", 23: "ON"})
        self.press("F11")
        self.wait_for_states({22: "ON", 23: "OFF"})
        # Texture on brings the object back.
        self.press("F1")
        self.press("F2")
        self.wait_for_states({6: "OFF", 7: "OFF"})
        self.press("F2")
        self.wait_for_states({6: "ON", 7: "ON"})
        # F3 and the keypad keys say nothing.
        before = self.status_text_at(self.grab())
        self.press("F3")
        self.press("KP_Add")
        self.press("KP_Subtract")
        self.let_frames_show(FRAMES_TO_ACT)
        # The frame counter's low-rate message may have come in meanwhile.
        self.assertIn(self.status_text_at(self.grab()), (before, LOW_RATE))
        # Space resets the view: every toggle as after start-up, the plain picture back.
        self.press("F8")
        self.press("h")
        self.press("space")
        self.wait_for_status("USER: RESET", again=self.acting(lambda: self.press("space")))
        self.wait_for_states(START_STATES)
        self.wait_for_scene(plain, same=True)
        self.wait_for_info(box_info)
        self.xdotool("keydown", "Escape")
        code, lines, _ = self.finish()
        self.assertEqual((code, lines[-1:]), (0, ["exit"]))


class LayoutTest(ViewerTest):
    """Letter keys act by the letter they type on the layout in use, which
    setxkbmap switches while the viewer runs; keys are pressed by their X
    keycodes, that is by their places on the keyboard."""
    # X keycodes: the US places of A and M, and the keys that type a and m on a French layout.
    US_A, US_M, FR_A, FR_M = "38", "58", "24", "47"

    def setUp(self):
        if shutil.which("setxkbmap") is None:
            self.skipTest("no setxkbmap (package x11-xkb-utils) to switch the keyboard layout")
        super().setUp()

    def layout(self, name):
        subprocess.run(["setxkbmap", name], env=self.env, check=True, timeout=20)
        # A frame that has read the keyboard's new mapping.
        self.let_frames_show(FRAMES_TO_ACT)

    def assert_nothing_acts(self, keys, states, layout):
        before = self.status_text_at(self.grab())
        for key in keys:
            self.press(key)
        self.let_frames_show(FRAMES_TO_ACT)
        screen = self.grab()
        what = "after the keys with X keycodes %s on the layout %s" % (", ".join(keys), layout)
        self.assertIn(self.status_text_at(screen), (before, LOW_RATE), what)
        self.assertEqual({row: self.state_at(screen, row) for row in states}, states, what)

    def test_letter_keys_act_by_the_letter_they_type_on_the_layout_in_use(self):
        self.start()
        alpha, bump = 0, "OFF"
        # Russian types no Latin letter: its keys keep their US places.
        for layout, a, m, others in (("fr", self.FR_A, self.FR_M, (self.US_A, self.US_M)),
                                     ("de", self.US_A, self.US_M, (self.FR_A, self.FR_M)),
                                     ("ru", self.US_A, self.US_M, (self.FR_A, self.FR_M)),
                                     ("us", self.US_A, self.US_M, (self.FR_A, self.FR_M))):
            # Each step starts where the one before ended: a failure ends the test.
            self.layout(layout)
            self.assert_nothing_acts(others, {9: number_text(alpha), 10: bump}, layout)
            self.press(a)
            alpha = alpha + 1 if alpha < 1 else -1
            self.wait_for_status("USER: ALPHA MODE " + number_text(alpha),
                                 again=self.acting(lambda: self.press(a), 3))
            self.press(m)
            bump, other = {"OFF": ("ON", "OFF"), "ON": ("OFF", "ON")}[bump]
            self.wait_for_status("USER: Bumpmapping SpotLight " + bump, again=self.back_and_forth(
                lambda: self.press(m), "USER: Bumpmapping SpotLight " + other))
            self.wait_for_states({9: number_text(alpha), 10: bump})
        self.xdotool("keydown", "Escape")
        code, lines, _ = self.finish()
        self.assertEqual((code, lines[-1:]), (0, ["exit"]))


class ButtonTest(ViewerTest):
    def test_every_button_acts_as_its_key(self):
        self.start()
        box_info = self.load_cube()
        plain = self.grab()
        self.check_every_toggle(lambda row, label, key: self.click(label), box_info, plain)
        for value, shown in (("1", "FRONT"), ("-1", "BACK"), ("0", "OFF")):
            self.click(" Cull-Face")
            self.wait_for_status("USER: CULLING MODE " + value,
                                 again=self.acting(lambda: self.click(" Cull-Face"), 3))
            self.assert_state_fits(8, shown)
        # A button held down over many frames acts once.
        self.click(" Alphamode", frames=12)
        self.wait_for_status("USER: ALPHA MODE 1", again=self.acting(lambda: self.click(" Alphamode"), 3))
        self.let_frames_show(FRAMES_TO_ACT)
        self.wait_for_states({9: "1"})
        # Held from one button to the next: once more, for the second.
        self.move(*self.button_centre(" Vertex   "))
        self.let_frames_show(FRAMES_TO_ACT)
        self.xdotool("mousedown", "1")
        self.let_frames_show(FRAMES_TO_ACT)
        self.move(*self.button_centre(" Vector   "))
        self.let_frames_show(FRAMES_TO_ACT)
        self.xdotool("mouseup", "1")
        self.move(40, 400)
        self.wait_for_states({15: "ON", 16: "ON"})
        self.click(" RESET GUI ")
        self.wait_for_status("USER: RESET", again=self.acting(lambda: self.click(" RESET GUI ")))
        self.wait_for_states(START_STATES)
        self.wait_for_scene(plain, same=True)
        calls = len(self.dialog_calls())
        self.screenshot(lambda: self.click(" SCREENSHOT"), 0)
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "ScreenShots", "Screenshots0.png")))
        opened = 0
        for label, message in ((" Load Object ", "SYSTEM: Cancelled object loading."),
                               (" Load Texture", "SYSTEM: Cancelled Texture Loading."),
                               (" Load Bumpmap", "SYSTEM: Cancelled Bumpmap Loading.")):
            opened += self.load(lambda: self.click(label), None, message)
        self.assertEqual(len(self.dialog_calls()), calls + opened, self.dialog_calls())

    def test_a_click_and_a_key_in_the_same_frame_act_once_the_clicks(self):
        """The click on " Cull-GEO " and F6 land in one frame when the key
        comes about one frame after the button (the panel reads the mouse of
        the frame before); the outcomes tell which frames they met in."""
        self.start()
        self.load_cube()
        x, y = self.button_centre(" Cull-GEO ")
        self.move(x, y)
        time.sleep(0.1)
        outcomes = []
        states = {"OFF": 0, "ON": 1}
        for delay in (0.016, 0.020, 0.024, 0.028, 0.012, 0.018, 0.022, 0.026, 0.030, 0.014) * 2:
            self.begin_act()
            before = self.screen_before_act
            cull0, vertex0 = states[self.state_at(before, 14)], states[self.state_at(before, 15)]
            self.xdotool("mousedown", "1", "sleep", str(delay), "keydown", "F6")
            self.button_went_down()
            time.sleep(0.3)
            self.xdotool("keyup", "F6", "mouseup", "1")
            cull_now = {0: "ON", 1: "OFF"}[cull0]
            self.wait_for(lambda s: s.has_text(self.font(6), cull_now, 1254, 14 * 22 + 12, room=1),
                          lambda s: "the click did not act: %r" % outcomes)
            time.sleep(0.3)
            vertex = states[self.state_at(self.grab(), 15)] != vertex0
            outcomes.append((delay, True, vertex))
            if not vertex:
                self.wait_for_status("USER: Geometry CULL " + cull_now, again=self.back_and_forth(
                    lambda: self.click(" Cull-GEO "), "USER: Geometry CULL " + {0: "OFF", 1: "ON"}[cull0]))
                return
        self.fail("no try put the click and the key into one frame with the click alone acting: "
                  "(delay, click acted, key acted) %r" % outcomes)

    def test_presses_in_another_programs_window_over_a_button_act_in_that_window_alone(self):
        """Another client's window over the left part of the Axes button and
        the view beside it: a click in it over the button, and a press in it
        over the view dragged onto the button's uncovered part and let go
        there, press nothing of the viewer's; a click on the button
        afterwards acts."""
        self.start()
        label = " Axes     "
        x, y = self.button_centre(label)
        ox, oy = self.origin
        other = OtherClientWindow(self.server.display, ox + 1130, oy + y - 6, x - 10 - 1130, 12)
        self.addCleanup(other.close)
        for presses, (press_x, dragged) in enumerate(((1160, False), (1140, True)), 1):
            with self.subTest(dragged=dragged):
                state = self.state_at(self.grab(), 19)
                self.move(press_x, y)
                self.let_frames_show(FRAMES_TO_ACT)
                self.xdotool("mousedown", "1")
                self.let_frames_show(FRAMES_TO_ACT + 1)
                if dragged:
                    self.move(x + 10, y)
                    self.let_frames_show(FRAMES_TO_ACT + 1)
                self.xdotool("mouseup", "1")
                self.move(40, 400)
                self.let_frames_show(FRAMES_TO_ACT + 1)
                self.assertEqual(other.presses(), presses, "the other window took no press")
                screen = self.grab()
                self.assertEqual(self.state_at(screen, 19), state, "the Axes button acted")
                self.assertNotIn("Axes", self.status_text_at(screen))
        self.click(label)
        self.wait_for_status("USER: Axes OFF", again=self.back_and_forth(
            lambda: self.click(label), "USER: Axes ON"))
        self.wait_for_states({19: "OFF"})


class LoadTest(ViewerTest):
    def test_loads_of_objects_textures_and_bump_maps(self):
        files = os.path.join(self.tmp.name, "files")
        os.mkdir(files)
        box = os.path.join(files, "box.mox")
        write_text_mox_box(box, 4.256, 2, 6.5)
        bad = os.path.join(files, "bad.mox")
        with open(bad, "wb") as f:
            f.write(b"\x01\x02 not an object")
        partless = os.path.join(files, "partless.mox")
        with open(partless, "wb") as f:
            f.write(b";MOW\r\n[objects]\r\ncount=2\r\n1=gone.mox\r\n2=lost.mox\r\n")
        red = os.path.join(files, "red.png")
        Image.new("RGB", (64, 64), (255, 0, 0)).save(red)
        bump = os.path.join(files, "bump.png")
        Image.radial_gradient("L").resize((64, 64)).convert("RGB").save(bump)
        broken = os.path.join(files, "broken.png")
        with open(broken, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n broken")
        self.loaded.update({"box.mox": box, "red.png": red, "bump.png": bump})
        self.start()
        start_info = self.info_lines()
        plain = self.grab()

        # Two cancels apart: a wait cannot tell a message from the same one before.
        def press_return():
            self.press("Return")
        opened = self.load(press_return, None, "SYSTEM: Cancelled object loading.")
        opened += self.load(press_return, os.path.join(files, "none.mox"), "SYSTEM: Invalid Filename.")
        opened += self.load(press_return, "", "SYSTEM: Cancelled object loading.")
        self.wait_for_info(start_info)
        self.wait_for_scene(plain, same=True)
        calls = self.dialog_calls()
        self.assertEqual(len(calls), opened, calls)
        folder = [a for a in calls[0].split(" ") if a.startswith("--filename=")]
        self.assertEqual(len(folder), 1, calls[0])
        self.assertEqual(os.path.realpath(folder[0][len("--filename="):]).lower(),
                         os.path.join(os.path.realpath(self.folder), "media", "objects").lower(), calls[0])

        self.load(press_return, box, "SYSTEM: Object Loaded: box.mox")
        box_info = self.info_lines(object="box.mox", triangles=12, width=4.25, height=2, depth=6.5)
        self.wait_for_info(box_info)
        boxed = self.wait_for_scene(plain, same=False)

        self.load(press_return, bad, "SYSTEM: Could not load: bad.mox")
        # The object shown before is back, with its panel.
        self.wait_for_info(box_info)
        self.wait_for_scene(boxed, same=True)
        # A model file none of whose parts is there has nothing to show.
        self.load(press_return, partless, "SYSTEM: Could not load: partless.mox")
        self.wait_for_info(box_info)
        self.wait_for_scene(boxed, same=True)
        self.load(press_return, box, "SYSTEM: Object Loaded: box.mox")
        self.wait_for_info(box_info)

        def press_t(hold=0.3):
            self.press("t", hold=hold)
        self.load(press_t, red, "SYSTEM: Texture Loaded: red.png")
        red_info = self.info_lines(object="box.mox", texture="red.png", triangles=12, width=4.25,
                                   height=2, depth=6.5)
        self.wait_for_info(red_info)
        reddened = self.wait_for_scene(boxed, same=False)
        centre = reddened.pixel(640, 384)
        self.assertTrue(centre[0] > 2 * max(centre[1], centre[2]), "the red texture shows %r" % (centre,))
        self.load(press_t, None, "SYSTEM: Cancelled Texture Loading.")
        self.load(press_t, broken, "SYSTEM: Could not load: broken.png")
        self.wait_for_info(red_info)
        self.wait_for_scene(reddened, same=True)

        def press_b():
            self.press("b")
        self.press("c")
        self.wait_for_states({11: "ON"})
        self.load(press_b, bump, "SYSTEM: Bumpmap Loaded: bump.png")
        self.wait_for_states({10: "ON", 11: "OFF", 6: "ON"})
        self.wait_for_info(self.info_lines(object="box.mox", texture="red.png", bumpmap="bump.png",
                                           triangles=12, width=4.25, height=2, depth=6.5))
        self.load(press_b, None, "SYSTEM: Cancelled Bumpmap Loading.")

        # Holding T past the server's key repeat opens the dialog once.
        count = len(self.dialog_calls())
        hold = key_repeat_delay(self.server.display) + 0.3
        holds = self.load(lambda: press_t(hold=hold), None, "SYSTEM: Cancelled Texture Loading.")
        self.assertEqual(len(self.dialog_calls()), count + holds, self.dialog_calls())

        # Every load came back to the program's folder: the screenshot lands in it.
        self.screenshot(lambda: self.press("Print"), 0)
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "ScreenShots", "Screenshots0.png")))

    def test_loads_without_their_folders_end_where_they_began(self):
        for folder in ("media/objects", "Media/Textures", "Media/Bumpmaps"):
            path = find_path(self.folder, folder)
            if path:
                shutil.rmtree(path)
        self.start()
        for key, message in (("Return", "SYSTEM: Cancelled object loading."),
                             ("t", "SYSTEM: Cancelled Texture Loading."),
                             ("b", "SYSTEM: Cancelled Bumpmap Loading.")):
            self.load(lambda: self.press(key), None, message)
        self.screenshot(lambda: self.press("Print"), 0)
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "ScreenShots", "Screenshots0.png")))
        strays = [os.path.join(d, n) for d, _, names in os.walk(self.tmp.name) for n in names
                  if n.startswith("Screenshots") and d != os.path.join(self.folder, "ScreenShots")]
        self.assertEqual(strays, [])

    def test_names_beyond_ascii_show_in_windows_1252_and_load_as_written(self):
        """UTF-8 names through the dialog: the status line and the information
        panel show them in the fonts' Windows-1252 cells, a character beyond
        Windows-1252 as '?'; the files of the names as written load (their
        sizes on the panel)."""
        self.assertEqual(self.font(0).rows, 16, "a font of 256 glyphs, where byte 252 is not 124")
        files = os.path.join(self.tmp.name, "files")
        os.mkdir(files)
        self.start()
        for name, shown, size in (("W\u00fcrfel \u00e9 \u00fc.mox", "W\u00fcrfel \u00e9 \u00fc.mox", (3, 2, 1)),
                                  ("\u0153uvre 5 \u20ac.mox", "\u0153uvre 5 \u20ac.mox", (2, 3, 1)),
                                  ("\u65e5\u672c\u306e\u7bb1.mox", "????.mox", (1, 2, 3))):
            path = os.path.join(files, name)
            write_text_mox_box(path, *size)
            self.loaded[shown] = path
            self.load(lambda: self.press("Return"), path, "SYSTEM: Object Loaded: " + shown)
            width, height, depth = size
            self.wait_for_info(self.info_lines(object=shown, triangles=12, width=width, height=height,
                                               depth=depth))


class SmallScreenTest(ViewerTest):
    SCREEN = ("-screen", "0", "1024x600x24")

    def test_a_window_larger_than_the_screen_starts_at_its_top_left_corner(self):
        """No window manager: the work area is the screen, and the
        information panel is on it."""
        self.launch()
        self.assertEqual(self.origin, (0, 0))
        self.wait_for_info(self.info_lines(), timeout=30)


class XImage(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in ("width", "height", "xoffset", "format")] + [
        ("data", ctypes.c_void_p)] + [
        (name, ctypes.c_int) for name in ("byte_order", "bitmap_unit", "bitmap_bit_order", "bitmap_pad",
                                          "depth", "bytes_per_line", "bits_per_pixel")] + [
        (name, ctypes.c_ulong) for name in ("red_mask", "green_mask", "blue_mask")]


class ShallowScreenTest(ViewerTest):
    """A 16-bit screen without 32-bit visuals (they come with the composite
    extension), whose pictures PIL cannot grab: they are read through Xlib,
    each 5- or 6-bit channel widened by zero bits, so that the viewer's
    colours whose low bits are zero read as themselves."""
    SCREEN = ("-screen", "0", "1280x1024x16", "-extension", "Composite")

    def grab(self):
        self.assert_running()
        x11 = xlib()
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.POINTER(XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        dpy = x11.XOpenDisplay(self.server.display.encode())
        try:
            z_pixmap, all_planes = 2, 0xFFFFFFFFFFFFFFFF
            image = x11.XGetImage(dpy, x11.XDefaultRootWindow(dpy), *self.origin, WIDTH, HEIGHT, all_planes,
                                  z_pixmap)
            self.assertTrue(image, "XGetImage")
            i = image.contents
            self.assertEqual((i.bits_per_pixel, i.red_mask, i.green_mask, i.blue_mask),
                             (16, 0xF800, 0x07E0, 0x001F))
            data = ctypes.string_at(i.data, i.bytes_per_line * HEIGHT)
            shot = Image.frombuffer("RGB", (WIDTH, HEIGHT), data, "raw", "BGR;16", i.bytes_per_line, 1)
            x11.XDestroyImage(image)
        finally:
            x11.XCloseDisplay(dpy)
        # PIL scales 31 and 63 up to 255; the server's channels are the high bits.
        five = [round(v * 31 / 255) << 3 for v in range(256)]
        six = [round(v * 63 / 255) << 2 for v in range(256)]
        return Screen(shot.point(five + six + five))

    def test_a_16_bit_screen_runs_the_viewer_centred_and_escape_ends(self):
        self.start()
        self.assertEqual(self.origin, ((1280 - WIDTH) // 2, (1024 - HEIGHT) // 2), "centred")
        self.wait_for_info(self.info_lines())
        self.xdotool("keydown", "Escape")
        code, lines, err = self.finish()
        self.assertEqual(code, 0, err)
        self.assertEqual(lines[-1:], ["exit"], lines)


class DialogInputTest(ViewerTest):
    """Keys and buttons over a file dialog that stays open until the test
    closes it: what went up in the dialog reads as up after it, and what is
    still down when it returns has done its part until it is let go."""

    # Panel buttons the pointer crosses after a dialog: each would act if pressed.
    CROSSED = (" Load Bumpmap", " Object   ", " Texture  ", " Vertex   ", " Edges    ", " SCREENSHOT",
               " RESET GUI ")

    def setUp(self):
        super().setUp()
        self.dialog_open = os.path.join(self.tmp.name, "dialog-open")
        self.env["VESKA_DIALOG_OPEN"] = self.dialog_open

    def hold_dialog_open(self):
        with open(self.dialog_open, "w"):
            pass
        return len(self.dialog_calls())

    def wait_for_dialog(self, calls):
        self.wait_for(lambda s: len(self.dialog_calls()) > calls,
                      lambda s: "no dialog opened: %r" % self.dialog_calls())

    def hovered(self, screen, label):
        """The button drawn under the pointer: its left edge in the hover colour."""
        _, y = self.button_centre(label)
        pixel = screen.pixel(1155, y)
        return all(abs(c - h) <= 24 for c, h in zip(pixel, rgb(0x406060)))

    def point_at(self, label):
        """The pointer over the button until a frame has drawn it hovered."""
        self.move(*self.button_centre(label))
        self.wait_for(lambda s: self.hovered(s, label), lambda s: "%r is not drawn hovered" % label)

    def screenshots(self):
        shots = os.path.join(self.folder, "ScreenShots")
        return sorted(os.listdir(shots)) if os.path.isdir(shots) else []

    def assert_nothing_more_acted(self, opened, message, shots):
        self.assertEqual(len(self.dialog_calls()), opened, self.dialog_calls())
        self.wait_for_states(START_STATES)
        self.assertEqual(self.screenshots(), shots)
        status = self.status_shows(message, self.font(0))
        low_rate = self.status_shows(LOW_RATE[2:], self.font(0))
        screen = self.grab()
        self.assertTrue(status(screen) or low_rate(screen), self.status_text_at(screen))

    def test_a_click_on_a_load_button_presses_no_other_button_after_its_dialog(self):
        """A load button pressed and let go in its dialog, then one held past
        the dialog's return: the pointer crossing the panel after it presses
        nothing, and a click after the release acts."""
        self.start()
        shots = self.screenshots()
        opened = 0
        for label, message, let_go_in_dialog in (
                (" Load Object ", "SYSTEM: Cancelled object loading.", True),
                (" Load Texture", "SYSTEM: Cancelled Texture Loading.", False)):
            with self.subTest(button=label, let_go_in_dialog=let_go_in_dialog):
                held = []

                def click():
                    # Repeated, the click first lets go of the button the covered one held.
                    if held:
                        self.xdotool("mouseup", "1")
                    self.point_at(label)
                    self.begin_act()
                    calls = self.hold_dialog_open()
                    self.xdotool("mousedown", "1")
                    self.button_went_down()
                    self.wait_for_dialog(calls)
                    if let_go_in_dialog:
                        self.xdotool("mouseup", "1")
                    else:
                        held.append(label)
                    os.remove(self.dialog_open)
                opened += self.load(click, None, message)
                for crossed in self.CROSSED:
                    self.point_at(crossed)
                self.xdotool("mouseup", "1")
                self.move(40, 400)
                time.sleep(0.2)
                self.assert_nothing_more_acted(opened, message, shots)
                # Let go, the button acts again.
                for state in ("ON", "OFF"):
                    self.click(" Vertex   ")
                    other = {"ON": "OFF", "OFF": "ON"}[state]
                    self.wait_for_status("USER: Vertex " + state, again=self.back_and_forth(
                        lambda: self.click(" Vertex   "), "USER: Vertex " + other))
                    self.wait_for_states({15: state})

    def test_a_key_held_over_its_dialog_opens_it_once(self):
        """Return opens the dialog and is held past its return; then Return is
        pressed in a dialog a click opened and held past its return. Each is
        held until the X server has repeated it for a while."""
        delay = key_repeat_delay(self.server.display)
        self.start()
        shots = self.screenshots()
        opened = 0
        for message, clicked in (("SYSTEM: Cancelled object loading.", False),
                                 ("SYSTEM: Cancelled Texture Loading.", True)):
            with self.subTest(pressed_in_a_dialog_a_click_opened=clicked):
                def hold():
                    if clicked:
                        self.point_at(" Load Texture")
                    self.begin_act()
                    calls = self.hold_dialog_open()
                    if clicked:
                        self.xdotool("mousedown", "1")
                        self.button_went_down()
                        self.wait_for_dialog(calls)
                        self.xdotool("mouseup", "1")
                    down = time.time()
                    self.xdotool("keydown", "Return")
                    if not clicked:
                        self.key_went_down()
                        self.wait_for_dialog(calls)
                    time.sleep(0.2)
                    os.remove(self.dialog_open)
                    time.sleep(max(0.0, down + delay + 0.5 - time.time()))
                    self.xdotool("keyup", "Return")
                opened += self.load(hold, None, message)
                time.sleep(0.2)
                self.assert_nothing_more_acted(opened, message, shots)


class ScreenshotTest(ViewerTest):
    def test_print_screen_saves_the_view_area(self):
        shots = os.path.join(self.folder, "ScreenShots")
        shutil.rmtree(shots, ignore_errors=True)
        self.start()
        live = self.grab()

        def print_screen():
            self.press("Print")
        first = self.screenshot(print_screen, 0)
        path = os.path.join(shots, "Screenshots%d.png" % first)
        with Image.open(path) as shot:
            shot.load()
            self.assertEqual((shot.format, shot.size), ("PNG", (1024, HEIGHT)))
            shot = shot.convert("RGB")
        # The view area x 128..1151: scene and information panel, no status line.
        self.assertEqual(shot.getpixel((2, 10)), PANEL_OUTER)
        view = live.crop((128, 0, 1152, HEIGHT))
        box = (self.scene_box()[0] - 128, 40, self.scene_box()[2] - 128, 300)
        self.assertEqual(differing_pixels(shot, view, box), 0, "the saved scene differs from the window")
        status = (4, 746, 498, HEIGHT)
        self.assertGreater(differing_pixels(shot, view, status), 0, "the status line is in the file")

        # Numbers skip files that exist (the one kept two past the last saved);
        # the files there stay as they were.
        keep = os.path.join(shots, "Screenshots%d.png" % (first + 2))
        with open(keep, "wb") as f:
            f.write(b"kept")
        second = self.screenshot(print_screen, first + 1)
        last = self.screenshot(print_screen, self.next_screenshot(second))
        with open(keep, "rb") as f:
            self.assertEqual(f.read(), b"kept")
        self.assertEqual(sorted(os.listdir(shots)), sorted("Screenshots%d.png" % n for n in range(last + 1)))

        # A folder that cannot be made: no success message, no file elsewhere.
        shutil.rmtree(shots)
        with open(shots, "w") as f:
            f.write("in the way")

        def not_saved(s):
            text = self.status_text_at(s)
            return text.startswith("> SYSTEM: ") and "Saved" not in text and text != LOW_RATE
        ask = self.asking_screenshot(print_screen)
        ask()
        self.wait_for_status("SYSTEM: <a message that the screenshot was not saved>", shows=not_saved,
                             again=self.acting(ask))
        strays = [n for d, _, names in os.walk(self.tmp.name) for n in names if n.startswith("Screenshots")]
        self.assertEqual(strays, [])


class CameraTest(ViewerTest):
    def silhouette_width(self):
        """Width of the object on the centre row: the picture with and without it."""
        shown = self.grab()
        self.press("F1")
        self.wait_for_states({6: "OFF"})
        hidden = self.wait_for_scene(shown, same=False)
        self.press("F1")
        self.wait_for_states({6: "ON"})
        self.wait_for_scene(shown, same=True)
        extent = self.object_extent(shown, hidden)
        self.assertIsNotNone(extent, "the object changes nothing on the centre row")
        return extent[1] - extent[0] + 1

    def distance_ratio(self, width, width_at_two):
        """The camera distance in object sizes, from the sphere's width on screen
        (proportional to r / sqrt(d^2 - r^2)) against its width at distance 2r."""
        return (1 + 3 * (width_at_two / width) ** 2) ** 0.5

    def steady_inset(self, inset):
        """A picture whose inset a capture of later frames repeats: the first
        frame draws the gizmo before any 2D drawing has turned blending on,
        so its smoothed lines are brighter than in later frames."""
        earlier = self.grab()
        deadline = time.time() + 5
        while True:
            self.let_frames_show(FRAMES_TO_ACT)
            later = self.grab()
            if differing_pixels(earlier.image, later.image, inset) == 0:
                return later
            self.assertLess(time.time(), deadline, "the inset changes from frame to frame")
            earlier = later

    def wheel_to_limit(self, button):
        """Wheel notches in batches until a batch changes nothing: a frame
        counts at most one notch, so a slow machine needs more of them."""
        before = self.grab()
        for _ in range(30):
            self.xdotool("click", "--repeat", "20", "--delay", "25", button)
            self.let_frames_show(FRAMES_TO_ACT)
            after = self.grab()
            if differing_pixels(after.image, before.image, self.scene_box()) == 0:
                return
            before = after
        self.fail("the wheel (button %s) still moves the camera" % button)

    def test_drag_turns_wheel_and_keypad_zoom_within_limits_space_resets(self):
        self.start()
        inset = (1020, 636, 1148, 764)
        plain = self.steady_inset(inset)
        # A right-button drag over the view turns the camera, and the gizmo with it.
        self.move(600, 400)
        self.let_frames_show(FRAMES_TO_ACT)
        self.xdotool("mousedown", "3")
        self.let_frames_show(FRAMES_TO_ACT)
        for step in range(10):
            self.xdotool("mousemove_relative", "--", "15", "0")
            time.sleep(0.02)
        self.let_frames_show(FRAMES_TO_ACT)
        self.xdotool("mouseup", "3")
        turned = self.wait_for_scene(plain, same=False)
        self.assertGreater(differing_pixels(turned.image, plain.image, inset), 0, "the gizmo did not turn")
        self.press("space")
        self.wait_for_status("USER: RESET", again=self.acting(lambda: self.press("space")))
        self.wait_for_scene(plain, same=True)
        self.wait_for_scene(plain, same=True, box=inset)

        # The elevation stops at its limit (-2 degrees, over the object): dragging
        # on past it changes nothing.
        def drag(x, y_from, y_to, step=25):
            self.move(x, y_from)
            self.let_frames_show(FRAMES_TO_ACT)
            self.xdotool("mousedown", "3")
            self.let_frames_show(FRAMES_TO_ACT)
            for y in range(y_from, y_to, step if y_to > y_from else -step):
                self.move(x, y)
                time.sleep(0.02)
            self.let_frames_show(FRAMES_TO_ACT)
            self.xdotool("mouseup", "3")
            self.move(40, 400)
            self.let_frames_show(FRAMES_TO_ACT)
            return self.grab()
        top = drag(600, 10, 760)
        self.assertGreater(differing_pixels(top.image, plain.image, self.scene_box()), 0)
        self.wait_for_scene(drag(600, 10, 400), same=True)
        self.press("space")
        self.wait_for_scene(plain, same=True)

        # A drag over the button strip does not turn the camera.
        drag(1200, 10, 760)
        self.wait_for_scene(plain, same=True)

        # Zoom: from twice the object size, keypad - and + step the distance by 10
        # units, a wheel notch by a tenth of the object size; the wheel and the
        # keys never leave 1.1 .. 6 object sizes.
        w2 = self.silhouette_width()
        self.press("KP_Subtract")
        q1 = self.distance_ratio(self.silhouette_width(), w2)
        self.assertGreater(q1, 2.05, "keypad - did not move the camera away")
        for _ in range(60):
            self.press("KP_Subtract", hold=0.05)
        far = self.distance_ratio(self.silhouette_width(), w2)
        self.assertAlmostEqual(far, 6.0, delta=0.3, msg="farthest camera distance in object sizes")
        self.press("KP_Add")
        self.assertAlmostEqual(self.distance_ratio(self.silhouette_width(), w2), far - (q1 - 2), delta=0.15,
                               msg="farthest distance less one keypad + step, in object sizes")
        self.wheel_to_limit("4")
        self.press("KP_Subtract")
        near_plus = self.distance_ratio(self.silhouette_width(), w2)
        self.assertAlmostEqual(near_plus - q1, 1.1 - 2.0, delta=0.15,
                               msg="nearest distance plus one keypad step, in object sizes")
        self.wheel_to_limit("5")
        far = self.distance_ratio(self.silhouette_width(), w2)
        self.assertAlmostEqual(far, 6.0, delta=0.3, msg="farthest distance after the wheel")
        self.press("space")
        self.wait_for_scene(plain, same=True)


class NoMediaTest(ViewerTest):
    def test_without_any_media_the_viewer_runs_on_its_built_in_font(self):
        built_in = built_in_font()
        for name in os.listdir(self.folder):
            if name.lower() in MEDIA_FOLDERS:
                shutil.rmtree(os.path.join(self.folder, name))
        self.open_window()
        self.wait_for_status("SYSTEM: System object missing, please reinstall.", font=built_in, timeout=30)
        before = self.grab()
        self.press("h")
        self.wait_for(lambda s: differing_pixels(s.image, before.image, (130, 10, 450, HEIGHT)) > 0,
                      lambda s: "H changed nothing on the information panel")
        for key in ("F1", "F6", "F7", "F8", "F9", "F10", "m", "c", "space", "KP_Add"):
            self.press(key)
        self.press("F8")
        self.wait_for_status("USER: Edges ON", font=built_in, again=self.back_and_forth(
            lambda: self.press("F8"), "USER: Edges OFF", font=built_in))
        self.screenshot(lambda: self.press("Print"), 0, font=built_in)
        self.move(600, 400)
        self.xdotool("mousedown", "3")
        self.xdotool("mousemove_relative", "--", "50", "20")
        self.xdotool("mouseup", "3")
        self.xdotool("click", "4")
        time.sleep(0.3)
        self.assert_running()
        self.xdotool("keydown", "Escape")
        code, lines, err = self.finish()
        self.assertEqual(code, 0, err)
        self.assertEqual(lines[-1:], ["exit"], lines)


class NativeWaylandTest(ViewerTest):
    """The viewer on SDL's own Wayland driver under weston, no X display
    named: weston takes the pointer and its buttons from the Xvfb it runs in,
    whose screen shows the viewer's window where weston put it."""

    def setUp(self):
        if shutil.which("setxkbmap") is None:
            self.skipTest("no setxkbmap (package x11-xkb-utils) to give weston a French layout")
        super().setUp()
        # French: the letters a and m lie on other keys than on a US keyboard.
        self.weston = Weston(self.tmp.name, layout="fr")
        self.addCleanup(self.weston.stop)
        self.env.update(SDL_VIDEODRIVER="wayland", WAYLAND_DISPLAY=Weston.SOCKET,
                        XDG_RUNTIME_DIR=self.weston.runtime)
        self.env.pop("DISPLAY")
        self.server = self.weston.server

    def window_showing(self, message, timeout=30):
        """The viewer's window found on weston's output by the message on its
        status line: weston puts a window as wide as the output at its left
        edge, at a height of its own choice."""
        deadline = time.time() + timeout
        while True:
            self.assert_running()
            shot = ImageGrab.grab(xdisplay=self.server.display).convert("RGB")
            for top in range(0, 1024 - HEIGHT + 1):
                self.origin = (0, top)
                if self.status_shows(message, self.font(0))(Screen(shot.crop((0, top, WIDTH, top + HEIGHT)))):
                    return
            self.assertLess(time.time(), deadline, "no window showed %r" % message)
            time.sleep(0.2)

    def test_a_click_on_a_panel_button_acts(self):
        self.process = subprocess.Popen([os.path.join(self.folder, "veska")], env=self.env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.process.communicate)
        self.window_showing("SYSTEM: Object Loaded: Sphere.mox")
        left, top = self.origin
        x, y = self.button_centre(" Object   ")
        self.weston.pointer_enters(left + x, top + y)
        time.sleep(0.3)
        self.weston.xdotool("mousedown", "1")
        time.sleep(0.3)
        self.weston.xdotool("mouseup", "1")
        self.wait_for_status_of_grabs("USER: Show Object OFF")

    def test_letter_keys_act_by_the_letter_they_type_on_the_compositors_layout(self):
        self.process = subprocess.Popen([os.path.join(self.folder, "veska")], env=self.env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.process.communicate)
        self.window_showing("SYSTEM: Object Loaded: Sphere.mox")
        left, top = self.origin
        # Parked over the left strip, where it neither hovers a button nor drags.
        self.weston.pointer_enters(left + 40, top + 400)
        for key, message in ((LayoutTest.FR_M, "USER: Bumpmapping SpotLight ON"),
                             (LayoutTest.FR_A, "USER: ALPHA MODE 1")):
            self.weston.xdotool("keydown", key)
            time.sleep(0.3)
            self.weston.xdotool("keyup", key)
            self.wait_for_status_of_grabs(message)

    def wait_for_status_of_grabs(self, message, timeout=5):
        deadline = time.time() + timeout
        while not self.status_shows(message, self.font(0))(self.grab()):
            self.assertLess(time.time(), deadline, "status line: %r" % self.status_text_at(self.grab()))
            time.sleep(0.05)


if __name__ == "__main__":
    VESKA = os.path.realpath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
