"""The shell as a person meets it: the probe program runs on its own Xvfb
server; keys and focus come from xdotool, the close request and the window's
destruction from the X protocol itself, pixels from the X server's screen
through PIL, the title and class from the window's properties, an input
method from a private IBus daemon on a private session bus.

    shell_probe_test.py PROBE_EXECUTABLE [unittest names...]
"""
import ctypes
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from PIL import ImageGrab

PROBE = None
TITLE = "TORVANE PROBE"
CLEAR = (0x10, 0x20, 0x30)
GREEN = (0, 0xFF, 0)
BLACK = (0, 0, 0)

START_LINES = [
    "Start new log...", "timer", "prsm", "prsm init", "WIN32 init video",
    "get accurate timer - 1st call", "flip - 1st call", "BGRA ext supported",
    "Texture size limit: *", "init fbo", "2D VP", "OGPR init [OK]", "Cptn", "Network",
    "Input", "Window mode", "Create DXin", "reptr", "getexe", "cd", "exepath=curdir= *",
    "shoeboxing...", "init gettimer", "clear screen", "flip", "mk2D", "finding font...",
    "Delay load DLLs", "mouse as mouse input: this system has no pointer mode", "Init Finalized",
]


class XServer:
    def __init__(self, screen=("-screen", "0", "1280x1024x24")):
        """screen: the server's arguments for its screen."""
        read_end, write_end = os.pipe()
        # -noreset: a server that resets when its last client leaves drops the
        # connections still in their setup, and a program starting meanwhile
        # finds no display (xdotool's searches come and go beside its start).
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), *screen,
             "-noreset", "-nolisten", "tcp", "+extension", "GLX"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.display = ":" + f.readline().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait()


def xlib():
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


class FrameCounter:
    """The frames a window has shown, counted from outside: a shown frame
    puts the whole window on the X server at once, which its damage extension
    reports to this connection, one event for each drawing, stamped with the
    server's time in milliseconds: the drawings from the window's corner
    (as much of it as the screen holds) are the frames."""

    class DamageEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong),
                    ("damage", ctypes.c_ulong), ("level", ctypes.c_int), ("more", ctypes.c_int),
                    ("timestamp", ctypes.c_ulong), ("area", ctypes.c_short * 4),
                    ("geometry", ctypes.c_short * 4)]

    class Event(ctypes.Union):
        _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]

    RAW_RECTANGLES = 0

    def __init__(self, display, window):
        self.x = xlib()
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        damage = ctypes.cdll.LoadLibrary("libXdamage.so.1")
        damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                 ctypes.POINTER(ctypes.c_int)]
        damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        damage.XDamageCreate.restype = ctypes.c_ulong
        self.dpy = self.x.XOpenDisplay(display.encode())
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not damage.XDamageQueryExtension(self.dpy, ctypes.byref(event_base), ctypes.byref(error_base)):
            raise RuntimeError("the X server has no damage extension")
        self.damage_type = event_base.value
        damage.XDamageCreate(self.dpy, window, self.RAW_RECTANGLES)
        self.frames = 0
        self.times = []

    def count(self):
        """The frames shown so far: after a round trip, so that every frame
        the server showed before this call is in."""
        self.x.XSync(self.dpy, 0)
        event = self.Event()
        while self.x.XPending(self.dpy):
            self.x.XNextEvent(self.dpy, ctypes.byref(event))
            if event.type == self.damage_type:
                damage = ctypes.cast(ctypes.byref(event), ctypes.POINTER(self.DamageEvent)).contents
                if tuple(damage.area)[:2] == (0, 0):
                    self.frames += 1
                    self.times.append(damage.timestamp)
        return self.frames

    def close(self):
        self.x.XCloseDisplay(self.dpy)


def process_lives(pid):
    """Whether the process is there and not yet ended (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def find_window(env, *match, timeout=60, program=None):
    """The window xdotool's search options match pick among those shown. A
    search ends in failure when a window it looks at goes away meanwhile (a
    program's start makes and drops a small window of its own), so it is
    asked again until the window shows or timeout seconds have passed, or
    until `program` (a Popen whose window it is) has ended without one."""
    deadline = time.monotonic() + timeout
    while True:
        search = subprocess.run(["xdotool", "search", "--onlyvisible", *match], env=env,
                                capture_output=True, text=True, timeout=20)
        if search.returncode == 0 and search.stdout.strip():
            return int(search.stdout)
        if program is not None and program.poll() is not None:
            out, err = program.communicate()
            raise AssertionError("the program ended with %d before its window %r showed: %s%s" %
                                 (program.returncode, match, out or "", err or ""))
        if time.monotonic() > deadline:
            raise AssertionError("no window %r showed in %d s: %s" % (match, timeout, search.stderr))
        time.sleep(0.05)


class LineReader:
    """The lines of a pipe as they come, each waited for until a deadline.
    It reads the pipe's descriptor itself: a buffered file object can hold
    lines that select no longer sees."""

    def __init__(self, pipe):
        self.fd = pipe.fileno()
        self.pending = b""

    def next_line(self, deadline):
        """The next line, or None at the deadline or the pipe's end."""
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.fd], [], [], max(0, left))
            if not ready:
                return None
            chunk = os.read(self.fd, 4096)
            if not chunk:
                return None
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode(errors="replace")


def assert_probe_picture_scaled(test, shot, left, top, scale, screen):
    """The probe's 640 x 480 picture on a screen of that size, scale times its
    size with its corner at left, top, and black bars where it does not
    reach. Pixels are read at the middle of the screen pixels a picture pixel
    covers, a pixel away from the rectangle's edges that the scaling blends."""
    def at(px, py):
        return shot.getpixel((left + px * scale + scale // 2, top + py * scale + scale // 2))
    for px, py, colour in [(150, 100, GREEN), (101, 51, GREEN), (198, 148, GREEN), (98, 100, CLEAR),
                           (201, 100, CLEAR), (150, 48, CLEAR), (150, 151, CLEAR), (1, 1, CLEAR),
                           (638, 478, CLEAR)]:
        test.assertEqual(at(px, py), colour, "picture pixel %d, %d" % (px, py))
    width, height = screen
    bars = []
    if top > 0:
        bars += [(width // 2, top // 2), (width // 2, height - 1 - top // 2)]
    if left > 0:
        bars += [(left // 2, height // 2), (width - 1 - left // 2, height // 2)]
    for point in bars:
        test.assertEqual(shot.getpixel(point), BLACK, "bar at %d, %d" % point)


def quickest(times, intervals):
    """The shortest time the given number of frame intervals took."""
    return min(b - a for a, b in zip(times, times[intervals:]))


def destroy_window(display, window):
    """Another client destroys the window: the program's next request about
    it fails with BadWindow."""
    x = xlib()
    x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    dpy = x.XOpenDisplay(display.encode())
    x.XDestroyWindow(dpy, window)
    x.XSync(dpy, 0)
    x.XCloseDisplay(dpy)


def send_close_request(display, window):
    """What a window manager sends when the user closes a window."""
    x = xlib()
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                    ("pad", ctypes.c_long * 12)]

    dpy = x.XOpenDisplay(display.encode())
    event = ClientMessage()
    event.type = 33  # ClientMessage
    event.window = window
    event.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.format = 32
    event.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)


class ProgramLog:
    """The runtime's log of the programs a test runs with TMPDIR its own
    folder, self.tmp."""

    def log_lines(self):
        path = os.path.join(self.tmp.name, "torvane-%d" % os.geteuid(), "ErrorLog.txt")
        try:
            with open(path, encoding="latin-1") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def fresh_log(self):
        """Removes the last run's log, so that its lines are not taken for this one's."""
        try:
            os.remove(os.path.join(self.tmp.name, "torvane-%d" % os.geteuid(), "ErrorLog.txt"))
        except FileNotFoundError:
            pass

    def wait_for_log(self, line, timeout=15, poll=0.05):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if line in self.log_lines():
                return
            time.sleep(poll)
        self.fail("the log never showed %r; it holds %r" % (line, self.log_lines()))


class ShellTest(ProgramLog, unittest.TestCase):
    def setUp(self):
        self.server = XServer()
        self.tmp = tempfile.TemporaryDirectory()
        # SDL's silent output, so that every machine, with or without a sound card, logs alike.
        self.env = dict(os.environ, DISPLAY=self.server.display, TMPDIR=self.tmp.name,
                        SDL_AUDIODRIVER="dummy")
        self.env.pop("SDL_VIDEODRIVER", None)
        self.probe = None

    def tearDown(self):
        if self.probe and self.probe.poll() is None:
            self.probe.kill()
        if self.probe:
            self.probe.communicate()
        self.server.stop()
        self.tmp.cleanup()

    def xdotool(self, *args, check=True):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              timeout=20, check=check).stdout.strip()

    def start(self, *args):
        self.probe = subprocess.Popen([PROBE, *args], env=self.env, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True)
        self.window = find_window(self.env, "--name", "^" + TITLE + "$", program=self.probe)
        self.wait_for_log("Init Finalized")
        return self.window

    def finish(self, timeout=15):
        out, err = self.probe.communicate(timeout=timeout)
        return self.probe.returncode, out.splitlines(), err

    def output_shows(self, line, timeout, seen):
        """Reads the probe's output, into seen, until that line comes (None:
        any line); false when it has not come after timeout seconds."""
        deadline = time.monotonic() + timeout
        if getattr(self, "output", None) is None:
            self.output = LineReader(self.probe.stdout)
        while True:
            got = self.output.next_line(deadline)
            if got is None:
                return False
            seen.append(got)
            if line is None or got == line:
                return True

    def wait_for_output(self, line, timeout=15):
        seen = []
        if not self.output_shows(line, timeout, seen):
            self.fail("the probe never printed %r; it printed %r" % (line, seen))

    def shot_once(self, display, point, colour, timeout=15):
        """A shot of the screen once the point has that colour (the first
        frames may still be on their way)."""
        deadline = time.monotonic() + timeout
        while True:
            shot = ImageGrab.grab(xdisplay=display).convert("RGB")
            if shot.getpixel(point) == colour or time.monotonic() > deadline:
                return shot
            time.sleep(0.1)

    def title(self):
        return self.xdotool("getwindowname", str(self.window))

    def wait_for_title(self, expected, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline and self.title() != expected:
            time.sleep(0.05)
        self.assertEqual(self.title(), expected)

    def focus(self, window):
        self.xdotool("windowfocus", "--sync", str(window))

    def other_window(self):
        self.other = subprocess.Popen(["xmessage", "-geometry", "+900+700", "other"], env=self.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.other.kill)
        return find_window(self.env, "--class", "Xmessage")

    def assert_ended_once(self, code, lines, expected_code=0):
        self.assertEqual(code, expected_code, lines)
        self.assertEqual(lines.count("TVN_ON_QUIT"), 1, lines)
        self.assertEqual(lines.count("exit"), 1, lines)
        self.assertEqual(lines[-1], "exit", lines)


class ProbeTest(ShellTest):
    def test_start_up_window_and_frames(self):
        window = self.start()
        self.assertEqual(self.title(), TITLE)
        wm_class = subprocess.run(["xprop", "-id", str(window), "WM_CLASS"], env=self.env,
                                  capture_output=True, text=True, check=True).stdout
        self.assertIn('"Torvane"', wm_class)
        g = self.window_geometry(window)
        x, y = g["X"], g["Y"]
        self.assertEqual((g["WIDTH"], g["HEIGHT"]), (640, 480))
        shot = ImageGrab.grab(xdisplay=self.server.display).convert("RGB")
        # The rectangle covers x 100..199, y 50..149 of the 2D screen.
        for px, py, colour in [(100, 50, GREEN), (199, 149, GREEN), (150, 100, GREEN),
                               (99, 100, CLEAR), (200, 100, CLEAR), (150, 49, CLEAR),
                               (150, 150, CLEAR), (5, 5, CLEAR), (635, 475, CLEAR)]:
            self.assertEqual(shot.getpixel((x + px, y + py)), colour, "pixel %d, %d" % (px, py))
        send_close_request(self.server.display, window)
        code, lines, err = self.finish()
        self.assert_ended_once(code, lines)
        # The mouse works, so nothing warns that it won't.
        self.assertNotIn("EnableMouseInPointer", err)
        self.assertNotIn("you get no mouse messages", err)
        log = self.log_lines()
        start_part = log[:len(START_LINES)]
        for got, want in zip(start_part, START_LINES):
            if want.endswith("*"):
                self.assertTrue(got.startswith(want[:-1]), (got, want, log))
            else:
                self.assertEqual(got, want, log)
        self.assertEqual(len(start_part), len(START_LINES), log)
        self.assertEqual(log[-2:], ["Shut down TVN", "tvn is shut down"], log)
        self.assertIn("exepath=curdir= " + os.path.dirname(os.path.realpath(PROBE)), log)

    def test_full_screen_at_another_size_fills_the_screen_with_its_shape_kept(self):
        # 640 x 480 on a 1280 x 1024 screen, whose one mode is its own: twice
        # the size, with bars of 32 rows above and below.
        self.start("--fullscreen", "--mouse")
        shot = self.shot_once(self.server.display, (300, 232), GREEN)
        assert_probe_picture_scaled(self, shot, 0, 32, 2, (1280, 1024))
        self.xdotool("mousemove", "640", "512")
        self.wait_for_output("mouse 320 240 0")
        self.xdotool("mousemove", "0", "0")
        self.wait_for_output("mouse 0 0 0")

    def test_escape_ends_the_program(self):
        window = self.start()
        self.focus(window)
        self.xdotool("keydown", "Escape")
        code, lines, _ = self.finish()
        self.assert_ended_once(code, lines)

    def test_escape_does_nothing_when_the_flag_is_off_but_alt_f4_ends(self):
        window = self.start("--escape", "off")
        self.focus(window)
        self.xdotool("keydown", "Escape")
        time.sleep(0.7)
        self.xdotool("keyup", "Escape")
        self.assertIsNone(self.probe.poll(), "Escape ended the program with the flag off")
        self.xdotool("key", "alt+F4")
        code, lines, _ = self.finish()
        self.assert_ended_once(code, lines)

    def test_alt_f4_ends_the_program(self):
        window = self.start()
        self.focus(window)
        self.xdotool("key", "alt+F4")
        code, lines, _ = self.finish()
        self.assert_ended_once(code, lines)

    def test_a_second_close_during_shutdown_changes_nothing(self):
        window = self.start("--close-in-quit")
        send_close_request(self.server.display, window)
        code, lines, _ = self.finish()
        self.assert_ended_once(code, lines)
        self.assertEqual(self.log_lines()[-2:], ["Shut down TVN", "tvn is shut down"])

    def assert_ended_by_the_loss(self):
        code, lines, _ = self.finish()
        self.assert_ended_once(code, lines)
        self.assertEqual(self.log_lines()[-3:], ["window: another X client destroyed the window",
                                                 "Shut down TVN", "tvn is shut down"])

    def test_a_window_destroyed_by_another_client_ends_through_program_end(self):
        window = self.start()
        destroy_window(self.server.display, window)
        self.assert_ended_by_the_loss()

    def start_paused(self):
        """Starts the probe with pausing on and takes its focus away; the window and the other."""
        window = self.start("--pause", "on")
        other = self.other_window()
        self.focus(window)
        self.focus(other)
        self.wait_for_title(TITLE + " <pause>")
        return window, other

    def test_a_paused_program_whose_window_is_destroyed_ends_through_program_end(self):
        # Paused, the program waits for its next message.
        window, _ = self.start_paused()
        destroy_window(self.server.display, window)
        self.assert_ended_by_the_loss()

    def window_geometry(self, window):
        """xdotool's figures of the window: X and Y on the screen, WIDTH, HEIGHT."""
        geometry = self.xdotool("getwindowgeometry", "--shell", str(window))
        return {key: int(value) for key, value in (line.split("=") for line in geometry.splitlines())}

    def rectangle_shown(self, window):
        """Whether the screen shows the probe's rectangle on its clear colour in the window."""
        g = self.window_geometry(window)
        x, y = g["X"], g["Y"]
        shot = ImageGrab.grab(xdisplay=self.server.display).convert("RGB")
        return all(shot.getpixel((x + px, y + py)) == colour
                   for px, py, colour in [(100, 50, GREEN), (199, 149, GREEN), (150, 100, GREEN),
                                          (99, 100, CLEAR), (200, 100, CLEAR), (5, 5, CLEAR),
                                          (300, 300, CLEAR)])

    def rectangle_shown_within_2_s(self, window, shown):
        """Waits up to 2 s for rectangle_shown(window) to be `shown`; what it is then."""
        deadline = time.time() + 2
        while self.rectangle_shown(window) != shown and time.time() < deadline:
            time.sleep(0.05)
        return self.rectangle_shown(window)

    def assert_still_paused_and_closes_without_resuming(self, window):
        self.assertEqual(self.title(), TITLE + " <pause>")
        self.assertNotIn("pause loop ended", self.log_lines())
        send_close_request(self.server.display, window)
        code, lines, _ = self.finish()
        self.assert_ended_once(code, lines)
        self.assertNotIn("TVN_ON_RESUME", lines)

    def test_a_paused_window_restored_from_minimised_shows_its_frame_and_stays_paused(self):
        window, _ = self.start_paused()
        self.assertTrue(self.rectangle_shown(window), "the paused window lost its picture at once")
        # Without a window manager, minimising and restoring come down to what
        # a manager does to the window: it is unmapped, and mapped again.
        self.xdotool("windowunmap", "--sync", str(window))
        self.assertFalse(self.rectangle_shown(window), "the unmapped window still shows")
        self.xdotool("windowmap", "--sync", str(window))
        self.assertTrue(self.rectangle_shown_within_2_s(window, True),
                        "the restored window's picture is not back after 2 s")
        self.assert_still_paused_and_closes_without_resuming(window)

    def test_a_paused_window_uncovered_shows_its_frame_and_stays_paused(self):
        window, other = self.start_paused()
        self.assertTrue(self.rectangle_shown(window), "the paused window lost its picture at once")
        # Without a compositor the X server keeps nothing of what another window
        # covered: uncovered, the window is only exposed, never shown anew.
        g = self.window_geometry(window)
        self.xdotool("windowsize", "--sync", str(other), "400", "400")
        self.xdotool("windowmove", "--sync", str(other), str(g["X"]), str(g["Y"]))
        self.xdotool("windowraise", str(other))
        self.assertFalse(self.rectangle_shown_within_2_s(window, False),
                         "the other window does not cover the probe's")
        self.xdotool("windowmove", "--sync", str(other), "900", "700")
        self.assertTrue(self.rectangle_shown_within_2_s(window, True),
                        "the uncovered window's picture is not back after 2 s")
        self.assert_still_paused_and_closes_without_resuming(window)

    def test_deactivation_pauses_and_activation_resumes(self):
        window, _ = self.start_paused()
        self.focus(window)
        self.wait_for_title(TITLE)
        # After a pause the program waits for the user's next key.
        self.xdotool("key", "a")
        send_close_request(self.server.display, window)
        code, lines, _ = self.finish()
        self.assert_ended_once(code, lines)
        self.assertEqual(lines.count("TVN_ON_PAUSE"), 1, lines)
        self.assertIn("TVN_ON_RESUME", lines)
        self.assertLess(lines.index("TVN_ON_PAUSE"), lines.index("TVN_ON_RESUME"), lines)

    def test_with_pausing_off_deactivation_changes_nothing(self):
        window = self.start("--pause", "off")
        other = self.other_window()
        self.focus(window)
        self.focus(other)
        time.sleep(0.7)
        self.assertEqual(self.title(), TITLE)
        send_close_request(self.server.display, window)
        code, lines, _ = self.finish()
        self.assert_ended_once(code, lines)
        self.assertNotIn("TVN_ON_PAUSE", lines)
        self.assertNotIn("TVN_ON_RESUME", lines)

    def run_shown(self, *args):
        """The X server's times of the frames the probe's run showed, in ms,
        and the figures it measured."""
        self.probe = subprocess.Popen([PROBE, *args], env=self.env, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True)
        self.window = find_window(self.env, "--name", "^" + TITLE + "$", program=self.probe)
        shown = FrameCounter(self.server.display, self.window)
        while self.probe.poll() is None:
            shown.count()
            time.sleep(0.05)
        shown.count()
        shown.close()
        return shown.times, self.measured()

    def measured(self):
        """Frames, elapsed and processor milliseconds the probe's run printed."""
        code, lines, _ = self.finish(timeout=30)
        self.assert_ended_once(code, lines)
        stats = [l for l in lines if l.startswith("frames ")]
        self.assertEqual(len(stats), 1, lines)
        m = re.match(r"frames (\d+) elapsed_ms ([\d.]+) cpu_ms ([\d.]+)", stats[0])
        return int(m.group(1)), float(m.group(2)), float(m.group(3))

    def test_a_fatal_error_ends_through_program_end_with_code_1(self):
        # Frame 5 writes past the end of the program's array of 5 frame numbers.
        self.probe = subprocess.Popen([PROBE, "--frame-table", "5", "--size", "160x120"], env=self.env,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        code, lines, err = self.finish(timeout=30)
        self.assert_ended_once(code, lines, 1)
        self.assertEqual(lines.count("error: 9"), 1, lines)
        self.assertLess(lines.index("error: 9"), lines.index("TVN_ON_QUIT"), lines)
        self.assertEqual(err.splitlines()[-2:], ["bounds: [   5]", "access: [   5]"], err)
        log = self.log_lines()
        self.assertIn("Init Finalized", log)
        self.assertEqual(log[-2:], ["Shut down TVN", "tvn is shut down"], log)

    def test_frame_limit_keeps_sixty_frames_a_second_mostly_asleep(self):
        """120 frames at 60 a second as the X server shows them. A busy
        machine only delays frames, and the frames after a late one catch up
        to two intervals: the run takes its 119 intervals less those two.
        Each 20 intervals of the run are like work taken in turns: the
        quickest take 333 ms, less at most the two a late first frame makes up.
        The first few drawings, as the server maps the window, may come in a
        lump with the first frames: they are left out."""
        times, (_, elapsed, cpu) = self.run_shown("--fps", "60", "--frames", "120", "--size", "160x120")
        interval = 1000 / 60
        self.assertGreaterEqual(elapsed, 117 * interval, "120 frames at 60 fps took %.1f ms" % elapsed)
        self.assertGreater(len(times), 60, "frames shown: %r" % times)
        twenty = quickest(times[5:], 20)
        self.assertTrue(18 * interval - 1 <= twenty <= 20 * interval + 10,
                        "the quickest 20 frame intervals took %d ms; the frames were shown at %r ms"
                        % (twenty, [t - times[0] for t in times]))
        self.assertLess(cpu, 0.35 * elapsed, "the process was busy %.1f of %.1f ms" % (cpu, elapsed))

    def test_frame_rate_zero_gives_two_millisecond_frames(self):
        """Frame rate 0 beside 500 a second (an interval of 2 ms as asked), in
        turns, so that a change in the machine's load falls on both alike. A
        run's mean interval only grows with load; its quickest 20 intervals as
        the X server shows the frames keep the interval asked."""
        twenty = {"0": [], "500": []}
        for _ in range(4):
            for fps in twenty:
                times, (frames, elapsed, _) = self.run_shown("--fps", fps, "--frames", "400",
                                                             "--size", "32x32")
                interval = elapsed / frames
                self.assertGreaterEqual(interval, 1.9, "mean frame interval %.3f ms at frame rate %s"
                                        % (interval, fps))
                self.assertGreater(len(times), 100, "frames shown: %r" % times)
                twenty[fps].append(quickest(times, 20))
        self.assertAlmostEqual(min(twenty["0"]) / min(twenty["500"]), 1.0, delta=0.1,
                               msg="the quickest 20 frame intervals of each turn in ms: %r" % twenty)

    def test_start_up_without_a_display_says_why_and_exits_1(self):
        env = dict(self.env, DISPLAY=":4242")
        result = subprocess.run([PROBE], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 1, result)
        self.assertIn("cannot open the window or its OpenGL context", result.stderr)
        self.assertNotIn("exit", result.stdout.splitlines())
        log = self.log_lines()
        self.assertEqual(log[:4], ["Start new log...", "timer", "prsm", "prsm init"], log)
        self.assertTrue(any("cannot open the window or its OpenGL context" in l for l in log), log)


class UnsavedChanges:
    """A probe run on a user's INI file and numbered-line file, which it
    changes and has not yet saved: program end must save them."""

    USER_INI = "[Player]\r\nname=Ann\r\nlevel=12\r\n[Keys]\r\nup=W\r\ndown=S\r\n"
    USER_LINES = "first\r\nsecond\r\nthird\r\nfourth\r\nfifth\r\n"

    def run_with_changes(self, *args, **popen):
        """Starts the probe on the user's files, which it changes; popen: how
        its standard streams are set up, as Popen takes them."""
        self.ini = os.path.join(self.tmp.name, "game.ini")
        self.lines = os.path.join(self.tmp.name, "lines.txt")
        with open(self.ini, "w", newline="") as f:
            f.write(self.USER_INI)
        with open(self.lines, "w", newline="") as f:
            f.write(self.USER_LINES)
        streams = dict(stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        streams.update(popen)
        self.probe = subprocess.Popen([PROBE, "--ini", self.ini, "--lines", self.lines, *args],
                                      env=self.env, **streams)

    def assert_saved(self):
        with open(self.ini, newline="") as f:
            ini = f.read().split("\r\n")
        for kept in ["[Player]", "name=Ann", "level=12", "[Keys]", "up=W", "down=S", "[Probe]"]:
            self.assertIn(kept, ini)
        self.assertEqual([l for l in ini if l.startswith("key")],
                         ["key%03d=value %d" % (i, i) for i in range(200)])
        with open(self.lines, newline="") as f:
            self.assertEqual(f.read(), "first\r\nsecond\r\nthird\r\nchanged line\r\nfifth\r\n")

    def finish_by_itself(self, timeout):
        """Waits for the probe to end; its exit code, stdout lines (None when
        its stdout was not a pipe of the test's) and stderr."""
        try:
            out, err = self.probe.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.probe.kill()
            self.probe.communicate()
            self.fail("the probe did not end within %d s; the log holds %r" % (timeout, self.log_lines()))
        return self.probe.returncode, None if out is None else out.splitlines(), err


class EndTest(UnsavedChanges, ShellTest):
    """The probe ended the ways a desktop ends programs, each time with
    unsaved changes."""

    def start_with_changes(self, *args, **popen):
        """The probe started, its window shown and its changes made."""
        self.run_with_changes(*args, **popen)
        self.window = find_window(self.env, "--name", "^" + TITLE + "$", program=self.probe)
        self.wait_for_log("probe: unsaved changes made")
        return self.window

    def start_idle_with_changes(self, paused, *args):
        """Starts the probe with unsaved changes, drawing in its quit callback,
        and args; paused, it waits for its next message, another window having
        the focus."""
        window = self.start_with_changes("--pause", "on" if paused else "off", "--draw-in-quit", *args)
        if paused:
            other = self.other_window()
            self.focus(window)
            self.focus(other)
            self.wait_for_title(TITLE + " <pause>")

    def test_each_stop_signal_ends_through_program_end_and_saves(self):
        for name, paused in [("SIGTERM", False), ("SIGINT", False), ("SIGHUP", False), ("SIGTERM", True)]:
            with self.subTest(signal=name, paused=paused):
                self.start_idle_with_changes(paused)
                self.probe.send_signal(getattr(signal, name))
                code, lines, _ = self.finish_by_itself(15)
                self.assert_ended_once(code, lines)
                self.assert_saved()
                self.assertEqual(self.log_lines()[-2:], ["Shut down TVN", "tvn is shut down"])

    def test_a_signal_ignored_at_start_stays_ignored(self):
        # As nohup starts a program.
        self.start_with_changes(preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        self.probe.send_signal(signal.SIGHUP)
        time.sleep(0.7)
        self.assertIsNone(self.probe.poll(), "the ignored SIGHUP ended the program")
        send_close_request(self.server.display, self.window)
        code, lines, _ = self.finish_by_itself(15)
        self.assert_ended_once(code, lines)
        self.assert_saved()

    def test_a_second_signal_ends_a_program_stuck_outside_its_frame_loop_at_once(self):
        self.start("--stuck-after", "5")
        self.wait_for_log("probe: stuck")
        self.probe.send_signal(signal.SIGTERM)
        time.sleep(1.2)
        self.assertIsNone(self.probe.poll(), "the first SIGTERM ended a program that did not ask for it")
        self.probe.send_signal(signal.SIGTERM)
        code, lines, _ = self.finish_by_itself(15)
        self.assertEqual(code, -signal.SIGTERM, lines)
        self.assertNotIn("exit", lines)

    def test_a_second_ctrl_c_during_the_quit_save_leaves_it_whole_and_everything_saved(self):
        """Ctrl+C twice while the quit callback writes its save on a channel
        over the last session's: the second press comes at half the save's
        time, measured in a run with one press; a save spread over 2.4 s has
        its half beyond the repeat's first second."""
        for mb, spread_ms in [(8, 0), (4, 2400)]:
            with self.subTest(mb=mb, spread_ms=spread_ms):
                took_ms = self.end_during_quit_save(mb, spread_ms, None)
                self.end_during_quit_save(mb, spread_ms, took_ms / 2000)

    def end_during_quit_save(self, mb, spread_ms, second_after):
        """Starts the probe with a quit save over an old save.dat, stops it with
        SIGINT and, second_after seconds into the save, once more; checks that
        all was saved and answers the save's time in ms."""
        self.fresh_log()
        save = self.write_old_save()
        self.start_idle_with_changes(False, "--quit-save", save, "--quit-save-mb", str(mb),
                                     "--quit-save-spread-ms", str(spread_ms))
        self.probe.send_signal(signal.SIGINT)
        if second_after is not None:
            self.wait_for_log("probe: quit save begun", poll=0.005)
            time.sleep(second_after)
            self.probe.send_signal(signal.SIGINT)
            self.assertFalse([l for l in self.log_lines() if l.startswith("probe: quit save took")],
                             "the second SIGINT came after the save had ended")
        code, lines, _ = self.finish_by_itself(30)
        self.assert_ended_once(code, lines)
        self.assert_saved()
        self.assert_quit_saved(save, mb)
        return int(re.search(r"probe: quit save took (\d+) ms", "\n".join(self.log_lines())).group(1))

    def write_old_save(self):
        save = os.path.join(self.tmp.name, "save.dat")
        with open(save, "w", newline="") as f:
            f.write("the last session's save\r\n" * 100000)
        return save

    def assert_quit_saved(self, save, mb):
        expected = "".join(("save line %d " % i).ljust(62, ".") + "\r\n" for i in range(mb * 2**20 // 64))
        with open(save, newline="") as f:
            found = f.read()
        self.assertEqual(len(found), len(expected), "save.dat is cut or not the new save")
        self.assertTrue(found == expected, "save.dat differs from the new save")

    def test_a_terminal_closed_under_it_without_a_session_bus_ends_through_program_end_and_saves(self):
        """The probe started from an interactive bash in a terminal whose far
        end then closes: bash sends SIGHUP and, as the session ends, the kernel
        another within milliseconds."""
        save = self.write_old_save()
        self.ini = os.path.join(self.tmp.name, "game.ini")
        self.lines = os.path.join(self.tmp.name, "lines.txt")
        for path, text in ((self.ini, self.USER_INI), (self.lines, self.USER_LINES)):
            with open(path, "w", newline="") as f:
                f.write(text)
        env = dict(self.env, HISTFILE=os.devnull, PS1="$ ")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        bash, terminal = pty.fork()
        if bash == 0:
            try:
                os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-i"], env)
            finally:
                os._exit(127)
        os.write(terminal, (" ".join([PROBE, "--ini", self.ini, "--lines", self.lines, "--quit-save", save,
                                      "--quit-save-mb", "4"]) + "\n").encode())
        try:
            probe = self.child_of(bash)
            self.wait_for_log("probe: unsaved changes made", timeout=60)
        finally:
            os.set_blocking(terminal, False)
            try:
                while os.read(terminal, 65536):
                    pass
            except (BlockingIOError, OSError):
                pass
            os.close(terminal)
        deadline = time.time() + 15
        while time.time() < deadline and (process_lives(probe) or os.waitpid(bash, os.WNOHANG)[0] == 0):
            time.sleep(0.05)
        for pid in (probe, bash):
            if process_lives(pid):
                os.kill(pid, signal.SIGKILL)
                self.fail("bash or the probe did not end within 15 s of the terminal's close; the log holds %r"
                          % self.log_lines())
        log = self.log_lines()
        self.assertEqual(log[-2:], ["Shut down TVN", "tvn is shut down"], log)
        self.assert_saved()
        self.assert_quit_saved(save, 4)

    def child_of(self, parent, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with open("/proc/%d/task/%d/children" % (parent, parent)) as f:
                children = f.read().split()
            if children:
                return int(children[0])
            time.sleep(0.02)
        self.fail("bash started no program within %d s" % timeout)

    def test_a_repeat_later_than_a_second_ends_a_quit_callback_that_hangs(self):
        """The quit callback waits for good without writing: a repeat within
        the first second and a signal of another kind leave it; a repeat
        later ends it by the signal, without program end."""
        self.start_idle_with_changes(False, "--quit-wait-ms", "-1")
        self.probe.send_signal(signal.SIGTERM)
        first = time.time()
        self.wait_for_log("probe: quit waits")
        self.probe.send_signal(signal.SIGTERM)
        time.sleep(max(0.0, first + 1.2 - time.time()))
        self.probe.send_signal(signal.SIGHUP)
        time.sleep(0.5)
        self.assertIsNone(self.probe.poll(), "a repeat within a second or a SIGHUP ended the program")
        self.probe.send_signal(signal.SIGTERM)
        code, lines, _ = self.finish_by_itself(15)
        self.assertEqual(code, -signal.SIGTERM, lines)
        self.assertNotIn("exit", lines)

    def test_a_repeat_within_the_second_or_another_kind_ends_through_one_program_end_and_saves(self):
        """The second signal comes while the quit callback waits 2.5 s without
        writing: a repeat at a measured half second, within the first one's
        second, and one of another kind 1.2 s after: neither may end the
        program as a repeat later than the second would."""
        for first, second, after in [("SIGINT", "SIGINT", 0.5), ("SIGTERM", "SIGHUP", 1.2),
                                     ("SIGINT", "SIGTERM", 1.2)]:
            with self.subTest(first=first, second=second, after=after):
                self.fresh_log()
                self.start_idle_with_changes(False, "--quit-wait-ms", "2500")
                self.probe.send_signal(getattr(signal, first))
                sent = time.monotonic()
                self.wait_for_log("probe: quit waits", poll=0.005)
                time.sleep(max(0.0, sent + after - time.monotonic()))
                self.probe.send_signal(getattr(signal, second))
                apart = time.monotonic() - sent
                if first == second:
                    self.assertLess(apart, 0.9, "the repeat came %.2f s after the first, too late to show that "
                                    "one within the second is held off" % apart)
                code, lines, _ = self.finish_by_itself(15)
                self.assert_ended_once(code, lines)
                self.assert_saved()
                self.assertEqual(self.log_lines()[-2:], ["Shut down TVN", "tvn is shut down"])

    def test_output_to_a_closed_pipe_is_dropped_and_the_program_ends_as_asked(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            self.start_with_changes(stdout=write_end, stderr=write_end)
        finally:
            os.close(write_end)
        send_close_request(self.server.display, self.window)
        self.probe.wait(timeout=15)
        self.assertEqual(self.probe.returncode, 0)
        self.assert_saved()
        self.assertEqual(self.log_lines()[-2:], ["Shut down TVN", "tvn is shut down"])

    def fresh_server(self):
        """A server of its own for a row of a test whose last row killed it."""
        if self.server.process.poll() is not None:
            self.server = XServer()
            self.env["DISPLAY"] = self.server.display

    def test_a_lost_display_ends_through_program_end_and_saves(self):
        for paused in (False, True):
            with self.subTest(paused=paused):
                self.fresh_server()
                self.start_idle_with_changes(paused)
                display = self.server.display
                self.server.stop()
                code, lines, err = self.finish_by_itself(5)
                self.assert_ended_once(code, lines)
                self.assertNotIn("X connection", err)
                self.assert_saved()
                self.assertEqual(self.log_lines()[-3:],
                                 ["window: the connection to the X display %s was lost" % display,
                                  "Shut down TVN", "tvn is shut down"])

    def lose_the_display_around_the_quit_callback(self, args, while_asking=False):
        """The probe with unsaved changes and a quit callback of its options
        (args); its X server is killed while it idles, or (while_asking) once
        the quit callback asks after a close request. Ended within 5 s, its
        stdout lines."""
        self.fresh_server()
        self.start_with_changes("--pause", "off", *args)
        if while_asking:
            send_close_request(self.server.display, self.window)
            self.wait_for_log("probe: asking")
        display = self.server.display
        self.server.stop()
        code, lines, err = self.finish_by_itself(5)
        self.assert_ended_once(code, lines)
        # Xlib's complaint of a request on the broken connection.
        xlib = [l for l in err.splitlines() if l.startswith("Xlib")]
        self.assertEqual(xlib[:2], [], "%d lines of Xlib's" % len(xlib))
        self.assert_saved()
        log = self.log_lines()
        self.assertIn("window: the connection to the X display %s was lost" % display, log)
        self.assertEqual(log[-2:], ["Shut down TVN", "tvn is shut down"], log)
        return lines

    def test_a_wait_for_input_in_the_quit_callback_answers_nothing_once_the_display_is_lost(self):
        """The wait for a key answers 0, the wait for a click ends without
        one, the line input returns its text as Enter would."""
        for how, answer in [("key", "answer: key 0"), ("mouse", "answer: click"),
                            ("line", "answer: line Save? ")]:
            for while_asking in (False, True):
                with self.subTest(how=how, while_asking=while_asking):
                    lines = self.lose_the_display_around_the_quit_callback(["--ask-in-quit", how], while_asking)
                    self.assertEqual(lines[-3:], ["TVN_ON_QUIT", answer, "exit"])

    def test_a_quit_callback_asking_until_it_gets_yes_or_no_ends_once_the_display_is_lost(self):
        """Its first wait answers 0; the wait it asks again ends the program
        through program end's last steps."""
        for while_asking in (False, True):
            with self.subTest(while_asking=while_asking):
                lines = self.lose_the_display_around_the_quit_callback(["--ask-in-quit", "yes-or-no"],
                                                                       while_asking)
                self.assertEqual(lines[-3:], ["TVN_ON_QUIT", "answer: key 0", "exit"])
                self.assertIn("input: a second wait after the display was lost ends the program",
                              self.log_lines())

    def test_reads_of_the_keys_and_the_mouse_after_the_display_is_lost_find_nothing_down(self):
        """The quit callback reads every key, the mouse and its buttons as a
        frame loop would, more often than Xlib's request buffer holds
        requests: nothing reaches the broken connection."""
        lines = self.lose_the_display_around_the_quit_callback(["--poll-in-quit", "3000"])
        self.assertEqual(lines[-3:], ["TVN_ON_QUIT", "polled: keys down 0, buttons down 0", "exit"])

    def test_started_with_standard_descriptors_closed_it_ends_by_itself(self):
        """The window program with descriptors 0, 1, 2 or all three closed
        runs its 60 frames and ends: every file it writes holds only its own
        data."""
        for closed in ([0], [1], [2], [0, 1, 2]):
            with self.subTest(closed=closed):
                self.run_with_changes(
                    "--frames", "60", "--size", "160x120",
                    stdin=None if 0 in closed else subprocess.DEVNULL,
                    stdout=None if 1 in closed else subprocess.PIPE,
                    stderr=None if 2 in closed else subprocess.PIPE,
                    preexec_fn=lambda: [os.close(fd) for fd in closed])
                code, lines, _ = self.finish_by_itself(30)
                self.assertEqual(code, 0)
                if lines is not None:
                    self.assert_ended_once(code, lines)
                self.assert_saved()
                log = self.log_lines()
                self.assertEqual(log[-2:], ["Shut down TVN", "tvn is shut down"])
                self.assertFalse([l for l in log if l in ("exit", "TVN_ON_QUIT") or l.startswith(("error:", "frames "))],
                                 log)


def current_mode(env):
    """The display's mode as xrandr reports it, e.g. "1280x1024"."""
    out = subprocess.run(["xrandr"], env=env, capture_output=True, text=True, timeout=20, check=True).stdout
    return next(line.split()[0] for line in out.splitlines() if "*" in line)


DUMMY_CONFIG = """
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 64000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1280x1024" 108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync
  Modeline "640x480" 25.18 640 656 752 800 480 490 492 525 -hsync -vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1280x1024" "640x480"
  EndSubSection
EndSection
"""


class ModesServer:
    """An X server whose display has several modes, 1280 x 1024 and 640 x 480
    among them: Xorg on its dummy driver. Xvfb has one mode only."""

    def __init__(self, folder):
        self.process = None
        if shutil.which("Xorg") is None or shutil.which("xrandr") is None:
            raise unittest.SkipTest("Xorg or xrandr is not installed")
        config = os.path.join(folder, "xorg.conf")
        with open(config, "w") as f:
            f.write(DUMMY_CONFIG)
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xorg", "-displayfd", str(write_end), "-config", config, "-logfile", os.path.join(folder, "xorg.log"),
             "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts", "+extension", "GLX"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            err = self.process.communicate(timeout=20)[1].decode(errors="replace")
            raise unittest.SkipTest("Xorg with its dummy driver does not start here: " + err[-300:])
        self.display = ":" + number

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
        if self.process:
            self.process.communicate()


class DesktopModeTest(ShellTest):
    def setUp(self):
        super().setUp()
        self.modes = ModesServer(self.tmp.name)
        self.addCleanup(self.modes.stop)
        self.env["DISPLAY"] = self.modes.display

    def test_a_killed_full_screen_program_leaves_the_desktops_mode(self):
        self.assertEqual(current_mode(self.env), "1280x1024")
        self.start("--fullscreen", "--size", "640x480")
        self.assertEqual(current_mode(self.env), "1280x1024", "full screen at 640 x 480")
        self.probe.kill()
        self.probe.communicate()
        self.assertEqual(current_mode(self.env), "1280x1024", "after the program was killed")


class Weston:
    """A Wayland session: weston on its X11 back end, its output of 1280 x
    1024 at the corner of a larger Xvfb, with XWayland for X programs;
    display is XWayland's, socket the Wayland one. Weston takes its pointer
    and buttons from that Xvfb, for its own clients too; the pointer comes
    in from the Xvfb's free part, as weston follows it only from its entry."""

    SOCKET = "torvane-test"

    def __init__(self, folder, layout="us"):
        """layout: the keyboard layout weston gives its Wayland clients
        (another than the server's own "us" through setxkbmap)."""
        self.server = None
        self.process = None
        if shutil.which("weston") is None or shutil.which("Xwayland") is None:
            raise unittest.SkipTest("weston or Xwayland is not installed")
        self.server = XServer(("-screen", "0", "1600x1200x24"))
        runtime = tempfile.mkdtemp(prefix="wayland-runtime-", dir=folder)
        env = dict(os.environ, DISPLAY=self.server.display, XDG_RUNTIME_DIR=runtime)
        env.pop("WAYLAND_DISPLAY", None)
        # Weston's X11 back end takes the layout of the X server it runs on,
        # which Xvfb resets as its last client leaves: a connection is held
        # until weston's own is there.
        x = xlib()
        held = x.XOpenDisplay(self.server.display.encode())
        if layout != "us":
            subprocess.run(["setxkbmap", layout], env=env, check=True, timeout=20)
        self.process = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", "--xwayland", "--width=1280", "--height=1024",
             "--socket=" + self.SOCKET, "--idle-time=0", "--no-config"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        seen = []
        deadline = time.monotonic() + 30
        self.display = None
        log = LineReader(self.process.stdout)
        while self.display is None:
            line = log.next_line(deadline)
            if line is None:
                break
            seen.append(line)
            found = re.search(r"xserver listening on display (:\d+)", line)
            if found:
                self.display = found.group(1)
        x.XCloseDisplay(held)
        # Its X display may listen before its Wayland socket does.
        while self.display is not None and not os.path.exists(os.path.join(runtime, self.SOCKET)):
            if time.monotonic() > deadline:
                self.display = None
            time.sleep(0.05)
        if self.display is None:
            self.stop()
            raise unittest.SkipTest("weston with XWayland does not start here: " + "\n".join(seen)[-300:])
        self.runtime = runtime
        # Its log is not read any further: drained, so that weston never waits on it.
        self.drain = threading.Thread(target=lambda: [None for _ in iter(lambda: os.read(log.fd, 65536), b"")],
                                      daemon=True)
        self.drain.start()

    def xdotool(self, *args):
        """xdotool on the Xvfb that weston takes its input from."""
        subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.server.display), timeout=20,
                       check=True)

    def pointer_enters(self, x, y):
        """The pointer brought from outside the output to x, y of it."""
        self.xdotool("mousemove", "1500", "1100")
        self.xdotool("mousemove", str(x), str(y))

    def stop(self, how=signal.SIGTERM):
        if self.process and self.process.poll() is None:
            self.process.send_signal(how)
            self.process.wait()
            if getattr(self, "drain", None):
                self.drain.join(10)
        if self.process:
            self.process.stdout.close()
        if self.server:
            self.server.stop()


class WaylandTest(ShellTest):
    """X programs under a Wayland session, where the place of a window that
    its X server reports is not where it is shown."""

    def setUp(self):
        super().setUp()
        self.weston = Weston(self.tmp.name)
        self.addCleanup(self.weston.stop)
        self.env["DISPLAY"] = self.weston.display
        self.env["XDG_RUNTIME_DIR"] = self.weston.runtime

    def move_pointer_and_wait_for(self, window, x, y, line):
        """Moves the pointer to x, y of the window until the probe prints the
        line: XWayland drops a move now and then while the pointer's focus
        is on its way."""
        seen = []
        for _ in range(5):
            self.xdotool("mousemove", "--window", str(window), str(x), str(y))
            if self.output_shows(line, 3, seen):
                return
        self.fail("the probe never printed %r; it printed %r" % (line, seen))

    def test_the_mouse_reads_in_the_windows_own_pixels(self):
        window = self.start("--mouse")
        for x, y in [(400, 300), (17, 9)]:
            self.move_pointer_and_wait_for(window, x, y, "mouse %d %d 0" % (x, y))

    def test_full_screen_at_another_size_fills_the_output_with_its_shape_kept(self):
        # 640 x 480 on weston's 1280 x 1024 output, as seen on the X server it runs on.
        window = self.start("--fullscreen", "--mouse")
        shot = self.shot_once(self.weston.server.display, (300, 232), GREEN)
        assert_probe_picture_scaled(self, shot, 0, 32, 2, (1280, 1024))
        self.move_pointer_and_wait_for(window, 640, 512, "mouse 320 240 0")


    def test_the_first_read_after_a_jump_of_the_pointer_is_where_it_jumped(self):
        self.xdotool("mousemove", "0", "0")
        window = self.start("--mouse")
        self.wait_for_output_starting("mouse ")
        self.xdotool("mousemove", "--window", str(window), "200", "150")
        self.assertEqual(self.wait_for_output_starting("mouse "), "mouse 200 150 0")

    def wait_for_output_starting(self, start, timeout=10):
        """The next line of the probe's that starts so."""
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            if not self.output_shows(None, max(0, deadline - time.monotonic()), seen):
                self.fail("the probe printed no line starting %r; it printed %r" % (start, seen))
            if seen[-1].startswith(start):
                return seen[-1]


def corner_of_colour(shot, colour, step=8):
    """The top left corner of the first area of that colour on the shot,
    found on a grid of the step and followed back to its edges."""
    width, height = shot.size
    for y in range(0, height, step):
        for x in range(0, width, step):
            if shot.getpixel((x, y)) != colour:
                continue
            while x > 0 and shot.getpixel((x - 1, y)) == colour:
                x -= 1
            while y > 0 and shot.getpixel((x, y - 1)) == colour:
                y -= 1
            return x, y
    return None


class NativeWaylandTest(UnsavedChanges, ShellTest):
    """The probe on SDL's own Wayland driver under weston, no X display
    named: its pointer and buttons come from weston's seat, and weston's end
    is the end of its display."""

    def setUp(self):
        super().setUp()
        self.weston = Weston(self.tmp.name)
        self.addCleanup(lambda: self.weston.stop())
        self.env.update(SDL_VIDEODRIVER="wayland", WAYLAND_DISPLAY=Weston.SOCKET,
                        XDG_RUNTIME_DIR=self.weston.runtime)
        self.env.pop("DISPLAY")

    def window_corner(self, timeout=15):
        """Where weston put the probe's window: the corner of its clear colour."""
        deadline = time.monotonic() + timeout
        while True:
            shot = ImageGrab.grab(xdisplay=self.weston.server.display).convert("RGB")
            corner = corner_of_colour(shot.crop((0, 0, 1280, 1024)), CLEAR)
            if corner is not None:
                return corner
            self.assertLess(time.monotonic(), deadline, "the probe's window never showed")
            time.sleep(0.1)

    def test_a_held_button_reads_down_and_up(self):
        self.probe = subprocess.Popen([PROBE, "--mouse"], env=self.env, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True)
        self.wait_for_log("Init Finalized")
        left, top = self.window_corner()
        self.weston.pointer_enters(left + 300, top + 200)
        self.wait_for_output("mouse 300 200 0")
        self.weston.xdotool("mousedown", "1")
        self.wait_for_output("mouse 300 200 1")
        self.weston.xdotool("mouseup", "1")
        self.wait_for_output("mouse 300 200 0")

    def test_weston_ended_or_killed_ends_the_program_through_program_end_and_saves(self):
        for how in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=how.name):
                if self.weston.process.poll() is not None:
                    self.weston = Weston(self.tmp.name)
                    self.env["XDG_RUNTIME_DIR"] = self.weston.runtime
                self.fresh_log()
                self.run_with_changes("--draw-in-quit")
                self.wait_for_log("probe: unsaved changes made")
                self.weston.stop(how)
                code, lines, _ = self.finish_by_itself(5)
                self.assert_ended_once(code, lines)
                self.assert_saved()
                self.assertEqual(self.log_lines()[-3:],
                                 ["window: the connection to the wayland display %s was lost" % Weston.SOCKET,
                                  "Shut down TVN", "tvn is shut down"])


class LibraryProgramTest(ProgramLog, unittest.TestCase):
    """A program linked against the runtime that opens no window: it writes a
    file on a channel with prints between its two lines, an INI key and a
    numbered line, and ends through program end."""

    USER_DATA = "USERDATA 0\r\nUSERDATA 1\r\n"
    INI = "[Player]\r\nname=Ann\r\n"
    LINES = "\r\n\r\nline two\r\n"

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.program = os.path.join(os.path.dirname(PROBE), "library_probe")
        self.env = dict(os.environ, TMPDIR=self.tmp.name)

    def assert_files_hold_their_own_data(self, folder):
        found = {}
        for name in ("user.dat", "game.ini", "lines.txt"):
            with open(os.path.join(folder, name), newline="") as f:
                found[name] = f.read()
        self.assertEqual(found, {"user.dat": self.USER_DATA, "game.ini": self.INI, "lines.txt": self.LINES})

    def test_started_with_standard_descriptors_closed_it_ends_by_itself(self):
        for closed in ([0], [1], [2], [0, 1, 2]):
            with self.subTest(closed=closed):
                folder = os.path.join(self.tmp.name, "closed-" + "".join(map(str, closed)))
                os.makedirs(folder)
                run = subprocess.run([self.program, folder], env=self.env, timeout=30,
                                     stdin=None if 0 in closed else subprocess.DEVNULL,
                                     stdout=None if 1 in closed else subprocess.PIPE,
                                     stderr=None if 2 in closed else subprocess.PIPE,
                                     preexec_fn=lambda: [os.close(fd) for fd in closed])
                self.assertEqual(run.returncode, 0, run)
                self.assert_files_hold_their_own_data(folder)
                if 1 not in closed:
                    # The second error is the new line file's, which has nothing to read.
                    self.assertEqual(run.stdout.decode().splitlines(),
                                     ["PRINTED-TO-STDOUT", "error: 3", "error: 3", "TVN_ON_QUIT", "exit"])
                if 2 not in closed:
                    self.assertEqual(run.stderr.decode(), "PRINTED-TO-STDERR\n")

    def test_a_stop_signal_ends_it_in_its_sleep_through_program_end(self):
        folder = os.path.join(self.tmp.name, "files")
        os.makedirs(folder)
        program = subprocess.Popen([self.program, folder, "--until-stopped"], env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: program.poll() is None and program.kill())
        self.wait_for_log("library probe: waiting", timeout=30)
        program.send_signal(signal.SIGTERM)
        out, _ = program.communicate(timeout=15)
        self.assertEqual(program.returncode, 0)
        self.assertEqual(out.splitlines()[-2:], ["TVN_ON_QUIT", "exit"])
        self.assert_files_hold_their_own_data(folder)


class InputMethodTest(ShellTest):
    """An input method that takes the letter keys: IBus with its XIM server
    and a Chinese table engine (Cangjie) composing, on a private session bus.
    SDL then gets no key event of the keys the engine takes, while the X
    server has them down."""
    ENGINE = "table:cangjie3"
    TABLE = "/usr/share/ibus-table/tables/cangjie3.db"

    def setUp(self):
        missing = [tool for tool in ("ibus-daemon", "ibus", "dbus-daemon") if shutil.which(tool) is None]
        if missing or not os.path.exists(self.TABLE):
            self.skipTest("no input method to compose with: %s missing (packages ibus, ibus-table, "
                          "ibus-table-cangjie3, dbus-daemon)" % (", ".join(missing) or self.TABLE))
        # IBus names the file of its address by the machine id: without one
        # SDL finds no daemon.
        if not any(os.path.exists(p) and os.path.getsize(p) > 0
                   for p in ("/etc/machine-id", "/var/lib/dbus/machine-id")):
            self.skipTest("no machine id (/etc/machine-id), by which SDL finds the IBus daemon")
        super().setUp()
        home = os.path.join(self.tmp.name, "home")
        os.mkdir(home)
        self.env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"), GSETTINGS_BACKEND="memory",
                        NO_AT_BRIDGE="1", XMODIFIERS="@im=ibus", GTK_IM_MODULE="ibus")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                               env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self.stop, bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        # Its address goes into a file under XDG_CONFIG_HOME, where SDL and
        # the ibus command find it.
        daemon = subprocess.Popen(["ibus-daemon", "--xim", "--panel", "disable", "--emoji-extension", "disable"],
                                  env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        # Its engine, XIM server and config run in its process group.
        self.addCleanup(self.stop, daemon, group=True)
        deadline = time.time() + 20
        while self.ibus("list-engine").returncode != 0:
            if daemon.poll() is not None or time.time() > deadline:
                self.skipTest("ibus-daemon does not start here")
            time.sleep(0.1)
        self.lines = []

    def stop(self, process, group=False):
        if process.poll() is None:
            if group:
                os.killpg(process.pid, signal.SIGTERM)
            else:
                process.terminate()
        process.wait()

    def ibus(self, *args):
        return subprocess.run(["ibus", *args], env=self.env, capture_output=True, text=True, timeout=20)

    def start_reading(self, *args):
        """The probe started, its window focused with the engine on, its
        printed lines gathered meanwhile."""
        window = self.start(*args)

        def read():
            for line in self.probe.stdout:
                self.lines.append(line.rstrip("\n"))
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        self.focus(window)
        # The engine of the input context that has the focus: the window's.
        deadline = time.time() + 10
        while self.ibus("engine").stdout.strip() != self.ENGINE:
            self.assertLess(time.time(), deadline, "IBus never took the engine %s" % self.ENGINE)
            self.ibus("engine", self.ENGINE)
            time.sleep(0.2)

    def wait_for_line(self, line, after, timeout=5):
        """The probe prints `line` beyond its first `after` lines; answers
        where it stands."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if line in self.lines[after:]:
                return self.lines.index(line, after)
            time.sleep(0.02)
        self.fail("the probe never printed %r; it printed %r" % (line, self.lines[after:]))

    def hold(self, *keys, seconds=0.3):
        for key in keys:
            self.xdotool("keydown", key)
        time.sleep(seconds)
        for key in keys:
            self.xdotool("keyup", key)

    def test_keys_the_engine_takes_read_down_and_its_committed_text_arrives(self):
        self.start_reading("--wait-keys", "2", "--show-keys")
        # The wait for a key answers a letter and Space, both taken by the engine.
        for key, code in (("a", 30), ("space", 57)):
            self.hold(key)
            self.wait_for_line("waited key %d" % code, 0)
        # The Space committed the character the "a" composed; it has no
        # Windows-1252 byte, so "?" stands for it.
        seen = self.wait_for_line("typed 3f", 0)
        # Letters held for movement read down while the engine composes with them.
        self.xdotool("keydown", "a")
        self.xdotool("keydown", "w")
        held = self.wait_for_line("keys 17 30", seen)
        self.xdotool("keyup", "a")
        self.xdotool("keyup", "w")
        self.wait_for_line("keys", held)
        # The pre-edit is no typed character; the commit is.
        self.hold("space")
        committed = self.wait_for_line("typed 3f", held)
        typed = [line for line in self.lines[seen + 1:committed] if line.startswith("typed")]
        self.assertEqual(typed, [], "the pre-edit was typed")
        send_close_request(self.server.display, self.window)
        code, _, _ = self.finish()
        self.assertEqual(code, 0)


class ViewerTest(ShellTest):
    def run_viewer(self, env):
        """veska from the build, ended with Escape once its window shows."""
        veska = os.path.join(os.path.dirname(PROBE), "veska")
        self.probe = subprocess.Popen([veska], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      text=True)
        self.focus(find_window(env, "--name", "^VESKA$"))
        self.xdotool("keydown", "Escape")
        code, lines, err = self.finish(timeout=30)
        return code, lines, err

    def test_the_default_sound_output_prints_nothing_of_its_own(self):
        env = dict(self.env)
        del env["SDL_AUDIODRIVER"]
        code, lines, err = self.run_viewer(env)
        self.assertEqual(code, 0, err)
        self.assertEqual(lines[-1:], ["exit"], lines)
        self.assertNotIn("ALSA lib", err)
        log = self.log_lines()
        self.assertIn("Init Finalized", log)
        self.assertEqual(log[-2:], ["Shut down TVN", "tvn is shut down"], log)
        if not os.path.exists("/dev/snd"):
            lines = [l for l in log if l.startswith("sound: no sound device opens")]
            self.assertEqual(len(lines), 1, log)


# Opens and closes the display the given number of times; prints how many opens failed.
OPENER = r"""
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
failed = 0
for _ in range(int(sys.argv[1])):
    d = x.XOpenDisplay(None)
    if d:
        x.XCloseDisplay(d)
    else:
        failed += 1
print(failed)
"""


class ServerTest(unittest.TestCase):
    """The X servers the tests start keep every connection that opens while
    other clients come and go: two clients open and close the display over
    and over, each close may leave the server without clients."""

    OPENS = 200

    def failed_opens(self, prefix, env):
        both = '"$0" -c "$1" "$2" & "$0" -c "$1" "$2"; wait'
        out = subprocess.run([*prefix, "sh", "-c", both, sys.executable, OPENER, str(self.OPENS)], env=env,
                             capture_output=True, text=True, timeout=90, check=True).stdout
        return sum(int(n) for n in out.split())

    def test_connections_opened_while_other_clients_leave_all_reach_the_server(self):
        server = XServer()
        self.addCleanup(server.stop)
        with_display = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                                    "with-display")
        no_display = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        for name, prefix, env in [("a test's own server", [], dict(os.environ, DISPLAY=server.display)),
                                  ("with-display's server", [with_display], no_display)]:
            with self.subTest(name):
                self.assertEqual(self.failed_opens(prefix, env), 0, "of %d opens" % (2 * self.OPENS))


if __name__ == "__main__":
    PROBE = os.path.realpath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
