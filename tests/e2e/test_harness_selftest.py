"""Checks the e2e harness itself against stock X and sound tools, without Sonorbit."""

import datetime
import io
import itertools
import math
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402

XLOGO = shutil.which("xlogo") or "/usr/bin/xlogo"
IMAGEMAGICK = "/usr/bin/convert"


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


class Recorder:
    """parec from the server's default source, read frame by frame."""

    def __init__(self, pulse):
        self.frame_size = 4 * pulse.channels
        # Stray PULSE_* in the caller's environment must not leak into the harness's.
        polluted = dict(os.environ, PULSE_SERVER="unix:/nonexistent", PULSE_SOURCE="no_such")
        # A small fragment size, or parec hands data over only every ~2 s.
        self.proc = h.ProcessGroup(["parec", "--raw", "--format=float32le", "--latency-msec=20",
                                    f"--channels={pulse.channels}", f"--rate={pulse.RATE}"],
                                   env=pulse.env(polluted), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def frames(self, timeout=h.TIMEOUT):
        deadline = time.monotonic() + timeout
        fd = self.proc.popen.stdout.fileno()
        pending = b""
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
                raise h.HarnessTimeout("parec recorded too little in time")
            chunk = os.read(fd, 65536)
            if not chunk:
                raise AssertionError(f"parec ended: {self.proc.popen.stderr.read().decode()}")
            pending += chunk
            whole = len(pending) - len(pending) % self.frame_size
            for at in range(0, whole, self.frame_size):
                yield pending[at:at + self.frame_size]
            pending = pending[whole:]

    def after_onset(self, onset, count):
        """`count` frames, starting with the first one for which onset(frame) holds."""
        frames = self.frames()
        for frame in frames:
            if onset(frame):
                return [frame, *itertools.islice(frames, count - 1)]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.popen.stdout.close()
        self.proc.popen.stderr.close()


def pack(*values):
    return struct.pack(f"<{len(values)}f", *values)


HALF_SECOND = 22050


def mismatches(got, want):
    """A short account of where two frame lists differ (difflib is far too slow on these)."""
    bad = [k for k, (g, w) in enumerate(zip(got, want)) if g != w]
    if not bad and len(got) == len(want):
        return None
    floats = lambda f: struct.unpack(f"<{len(f) // 4}f", f)
    return (f"{len(bad)} of {len(want)} frames differ, lengths {len(got)}/{len(want)}; first: "
            + ", ".join(f"#{k} {floats(got[k])} != {floats(want[k])}" for k in bad[:3]))


class PulseServerTest(unittest.TestCase):
    def test_fed_frames_arrive_bit_exact_on_default_source(self):
        cases = [  # channels, frames fed, fed as a constant
            (2, [(0.25, -0.5)], True),
            (1, [(0.25,)], True),
            (2, [(0.1, -0.1), (0.2, -0.2), (0.3, -0.3)], False),
        ]
        for channels, frames, constant in cases:
            with self.subTest(channels=channels, frames=frames), \
                    h.PulseServer(channels=channels) as pulse, Recorder(pulse) as rec:
                spec = f"float32le {channels}ch 44100Hz"
                self.assertIn(spec, pulse.pactl("list", "short", "sinks").stdout.decode())
                if constant:
                    pulse.feed(*frames[0])
                else:
                    pulse.feed_frames(b"".join(pack(*f) for f in frames))
                packed = [pack(*f) for f in frames]
                got = rec.after_onset(lambda f: f != bytes(len(f)), HALF_SECOND)
                want = [packed[k % len(packed)] for k in range(HALF_SECOND)]
                self.assertIsNone(mismatches(got, want))

    def test_feed_checks_frame_shape(self):
        with h.PulseServer(channels=1) as pulse:
            for bad in (lambda: pulse.feed(0.25, -0.5),
                        lambda: pulse.feed_frames(b""),
                        lambda: pulse.feed_frames(b"\0" * 6)):
                with self.assertRaises(ValueError):
                    bad()

    def test_new_feed_replaces_the_old_one(self):
        with h.PulseServer() as pulse, Recorder(pulse) as rec:
            pulse.feed(0.25, -0.5)
            rec.after_onset(lambda f: f == pack(0.25, -0.5), 1)
            pulse.feed(0.75, 0.125)
            # Were the old feed still playing, the sink would mix the two.
            got = rec.after_onset(lambda f: f == pack(0.75, 0.125), HALF_SECOND)
            self.assertIsNone(mismatches(got, [pack(0.75, 0.125)] * HALF_SECOND))
            pulse.stop_feed()
            silence = rec.after_onset(lambda f: f == bytes(8), HALF_SECOND)
            self.assertIsNone(mismatches(silence, [bytes(8)] * HALF_SECOND))

    def test_kill_takes_the_server_and_feed_down(self):
        with h.PulseServer() as pulse:
            pulse.feed(0.25, -0.5)
            feeder = pulse.feeder
            pulse.kill()
            self.assertFalse(alive(pulse.pid))
            self.assertNotEqual(pulse.pactl("info", check=False).returncode, 0)
            self.assertNotEqual(feeder.popen.wait(h.TIMEOUT), 0)  # pacat saw its server vanish
            pulse.stop_feed()


class NoSoundTest(unittest.TestCase):
    def test_clients_find_no_server_and_start_none(self):
        with h.NoSound() as none:
            env = none.env()
            self.assertTrue(env["PULSE_SERVER"].startswith(f"unix:{none._dirs.runtime}"))
            for tool in (["pactl", "info"], ["parec", "--raw"]):
                with self.subTest(tool=tool[0]):
                    result = subprocess.run(tool, env=env, stdin=subprocess.DEVNULL,
                                            capture_output=True, timeout=h.TIMEOUT)
                    self.assertNotEqual(result.returncode, 0)
            self.assertFalse(none.socket.exists())
            self.assertEqual(list(none._dirs.runtime.iterdir()), [])


class XServerTest(unittest.TestCase):
    def test_parallel_servers_get_distinct_live_displays(self):
        with h.XServer() as a, h.XServer() as b:
            self.assertNotEqual(a.display, b.display)
            for x in (a, b):
                out = subprocess.run(["xwininfo", "-root"], env=x.env(), capture_output=True,
                                     check=True, timeout=h.TIMEOUT).stdout.decode()
                self.assertIn("Width: 1280", out)
                self.assertIn("Height: 1024", out)
        for x in (a, b):
            self.assertFalse(alive(x.pid))

    def test_a_client_still_connecting_survives_others_leaving(self):
        # A slow starter (the program under valgrind) is still in its connection setup while
        # the harness's window polls come and go; an X server that resets when its last
        # running client leaves drops it, and the program cannot open its display.
        with h.XServer() as x:
            number = x.display.lstrip(":")
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as slow:
                slow.connect(f"\0/tmp/.X11-unix/X{number}")
                for _ in range(3):
                    subprocess.run(["xwininfo", "-root"], env=x.env(), capture_output=True,
                                   check=True, timeout=h.TIMEOUT)
                # Setup request: little-endian, protocol 11.0, no authorisation.
                slow.settimeout(h.TIMEOUT)
                try:
                    slow.sendall(b"l\0" + struct.pack("<HHHH", 11, 0, 0, 0) + b"\0\0")
                    status = slow.recv(1)
                except OSError:
                    status = b""  # closed by the server
        self.assertEqual(status, b"\x01", "the server dropped or refused the connection")


def imagemagick_decode(xwd):
    ppm = subprocess.run([IMAGEMAGICK, "xwd:-", "ppm:-"], input=xwd, capture_output=True,
                         check=True, timeout=h.TIMEOUT).stdout
    return Image.open(io.BytesIO(ppm)).convert("RGB")


class WindowTest(unittest.TestCase):
    """The program-side API, driven against xlogo (a named window, so found by name)."""

    def setUp(self):
        self.x = self.enterContext(h.XServer())
        # Placed at (-1, -1) as freeglut's window is without a window manager.
        self.app = self.enterContext(h.Sonorbit(self.x.env(), binary=XLOGO,
                                                args=["-geometry", "120x90+-1+-1"]))
        self.window = self.app.wait_window(name="xlogo")

    def test_window_is_moved_on_screen_and_grabbed_exactly(self):
        self.assertEqual(self.window.geometry(), (0, 0, 120, 90))
        img = self.app.grab()
        self.assertEqual(img.size, (120, 90))
        self.assertEqual({colour for _, colour in img.getcolors()},
                         {(255, 255, 255), (0, 0, 0)})
        if os.path.exists(IMAGEMAGICK):
            dump = subprocess.run(["xwd", "-id", str(self.window.id), "-silent", "-nobdrs"],
                                  env=self.x.env(), capture_output=True, check=True).stdout
            self.assertEqual(list(h.parse_xwd(dump).getdata()),
                             list(imagemagick_decode(dump).getdata()))
        self.app.resize(200, 150)
        self.assertEqual(self.window.geometry(), (0, 0, 200, 150))
        self.assertEqual(self.app.grab().size, (200, 150))

    def xev(self, *masks):
        log = Path(self.enterContext(tempfile.TemporaryDirectory())) / "xev"
        with open(log, "w") as out:
            xev = h.ProcessGroup(["xev", "-id", str(self.window.id),
                                  *[arg for mask in masks for arg in ("-event", mask)]],
                                 env=self.x.env(), stdout=out, stderr=subprocess.DEVNULL)
        self.addCleanup(xev.stop)
        return log

    def test_keys_reach_the_window_unfocused(self):
        log = self.xev("keyboard")

        def seen():
            # xev may not be listening yet: send until it reports the key.
            self.app.key("p")
            return "(keysym 0x70, p)" in log.read_text()

        h.poll_until(seen, "xev to see the key")

    def test_several_keys_arrive_in_order(self):
        log = self.xev("keyboard")

        def seen():
            self.app.key("a", "b")
            text = log.read_text()
            return "(keysym 0x61, a)" in text and "(keysym 0x62, b)" in text and text

        text = h.poll_until(seen, "xev to see both keys")
        # xev may have missed the first sends, but not the order of the last one.
        self.assertLess(text.rindex("(keysym 0x61, a)"), text.rindex("(keysym 0x62, b)"))

    def test_pointer_and_buttons_reach_the_window(self):
        log = self.xev("mouse", "button")

        def seen():
            self.window.pointer(30, 40)
            self.window.button(3)
            text = log.read_text()
            return "ButtonPress" in text and "ButtonRelease" in text and "(30,40)" in text

        h.poll_until(seen, "xev to see the pointer and the button")
        with self.assertRaises(ValueError):
            self.window.button(1, "doubleclick")

    def test_focus(self):
        self.app.focus()
        focused = subprocess.run(["xdotool", "getwindowfocus"], env=self.x.env(),
                                 capture_output=True, check=True).stdout
        self.assertEqual(int(focused), self.window.id)

    def test_close_request_lets_the_program_exit_cleanly(self):
        # xlogo exits 0 on WM_DELETE_WINDOW; a destroyed window would make it die of an X error.
        self.app.close_request()
        self.assertEqual(self.app.wait_exit(), 0)

    def test_wait_picture_times_out_with_the_last_grab_saved(self):
        artifacts = Path(self.enterContext(tempfile.TemporaryDirectory()))
        with mock.patch.object(h, "ARTIFACTS", artifacts), \
                self.assertRaisesRegex(h.HarnessTimeout, "never"):
            self.app.wait_picture(lambda img: False, timeout=0.5, what="never")
        [saved] = artifacts.iterdir()
        self.assertEqual(h.load_png(saved).size, (120, 90))

    def test_wait_exit_kills_a_lingering_program(self):
        with self.assertRaises(h.HarnessTimeout):
            self.app.wait_exit(timeout=0.5)
        self.assertFalse(self.app.running())


class ProgramTest(unittest.TestCase):
    def test_early_exit_is_reported_with_its_output(self):
        with h.XServer() as x, h.Sonorbit(x.env(), binary="/bin/sh",
                                          args=["-c", "echo said; echo oops >&2; exit 3"]) as app:
            with self.assertRaisesRegex(h.ProgramExited, r"(?s)status 3.*said.*oops"):
                app.wait_window()
            self.assertEqual((app.stdout(), app.stderr()), ("said\n", "oops\n"))

    def test_wait_output_finds_a_line_or_reports_the_exit(self):
        with h.XServer() as x, h.Sonorbit(x.env(), binary="/bin/sh", args=[
                "-c", "echo first; echo 'OF_ERROR: two' >&2; exec sleep 60"]) as app:
            self.assertEqual(app.wait_output("^OF_ERROR: (.*)$", stream="stderr").group(1),
                             "two")
            self.assertEqual(app.wait_output("^first$").group(0), "first")
        with h.XServer() as x, h.Sonorbit(x.env(), binary="/bin/sh",
                                          args=["-c", "echo other; exit 4"]) as app:
            with self.assertRaisesRegex(h.ProgramExited, "status 4"):
                app.wait_output("^never$")

    def test_teardown_stops_everything_even_on_failure(self):
        started = {}
        with self.assertRaises(RuntimeError):
            with h.XServer() as x, h.PulseServer() as pulse, \
                    h.Sonorbit(x.env(pulse.env()), binary=XLOGO) as app:
                pulse.feed(0.25, -0.5)
                app.wait_window(name="xlogo")
                started = {"Xvfb": x.pid, "pulseaudio": pulse.pid, "pacat": pulse.feeder.pid,
                           "program": app.pid}
                dirs = [pulse._dirs.root, app._dir]
                raise RuntimeError("test failed")
        self.assertEqual([name for name, pid in started.items() if alive(pid)], [])
        self.assertEqual([d for d in dirs if d.exists()], [])
        self.assertFalse(Path(f"/tmp/.X11-unix/X{x.display[1:]}").exists())


def xwd_file(rows, header_order, byte_order, pad=4, name=b"win\0", ncolors=2):
    """A 32 bpp TrueColor ZPixmap dump with padded rows, a window name and a colormap."""
    height, width = len(rows), len(rows[0])
    stride = width * 4 + pad
    fields = [100 + len(name), 7, 2, 24, width, height, 0, byte_order, 32, byte_order, 32, 32,
              stride, 4, 0xFF0000, 0xFF00, 0xFF, 8, 256, ncolors, width, height, 0, 0, 0]
    word = "<I" if byte_order == 0 else ">I"
    image = b"".join(b"".join(struct.pack(word, r << 16 | g << 8 | b) for r, g, b in row)
                     + b"\xee" * pad for row in rows)
    return struct.pack(header_order + "25I", *fields) + name + b"\xab" * 12 * ncolors + image


class XwdParserTest(unittest.TestCase):
    ROWS = [[(255, 0, 7), (0, 9, 255), (1, 2, 3)],
            [(200, 200, 200), (0, 0, 0), (255, 255, 255)]]

    def test_byte_orders(self):
        for header_order, byte_order in ((">", 0), (">", 1), ("<", 0)):
            with self.subTest(header=header_order, image=byte_order):
                img = h.parse_xwd(xwd_file(self.ROWS, header_order, byte_order))
                self.assertEqual(img.size, (3, 2))
                self.assertEqual([[h.pixel(img, x, y) for x in range(3)] for y in range(2)],
                                 self.ROWS)

    def test_rejects_what_it_cannot_read(self):
        good = xwd_file(self.ROWS, ">", 0)
        sixteen_bpp = bytearray(good)
        struct.pack_into(">I", sixteen_bpp, 44, 16)
        for label, data in (("truncated", good[:-1]), ("16 bpp", bytes(sixteen_bpp)),
                            ("not xwd", b"\0" * 200)):
            with self.subTest(label), self.assertRaises(ValueError):
                h.parse_xwd(data)


class PictureHelperTest(unittest.TestCase):
    def test_radius_measures(self):
        red, grey = (255, 0, 0), h.BACKGROUND
        img = Image.new("RGB", (40, 30), grey)
        for x in range(10, 20):  # a run of radius 5 either side of the corner at x=15
            img.putpixel((x, 8), red)
        for y in range(0, 12):  # reaches the top edge from the corner at y=4
            img.putpixel((30, y), red)
        cases = [
            (h.radius_on_row(img, 15, 8, red), 5),
            (h.radius_on_row(img, 15, 8, red, direction=-1), 5),
            (h.radius_on_row(img, 15, 8, lambda rgb: rgb[0] == 255), 5),
            (h.radius_on_row(img, 15, 9, red), 0),
            (h.radius_on_column(img, 30, 4, red), 8),
            (h.radius_on_column(img, 30, 4, red, direction=-1), 4),
        ]
        self.assertEqual([got for got, _ in cases], [want for _, want in cases])


class PictureModelTest(unittest.TestCase):
    def test_silent_picture(self):
        narrow, wide = h.expected_picture(0.0, 0.0)
        self.assertEqual(narrow.size, (1024, 768))
        self.assertEqual(list(narrow.getdata()), list(wide.getdata()))
        band = [y for y in range(768)
                if narrow.crop((0, y, 1024, y + 1)).getcolors() != [(1024, h.BACKGROUND)]]
        self.assertEqual(band, list(range(374, 394)))
        self.assertEqual([h.pixel(narrow, 512, 384), h.pixel(narrow, 1023, 384),
                          h.pixel(narrow, 0, 384), h.pixel(narrow, 10, 374)],
                         # x=0: circle 5's corner at 0 reaches the pixel centre 0.5; row 374
                         # is 9.5 above the centres, where a polygon of radius 10 is 2.78
                         # wide each side: circles 4..6 hold x=10.5, 6 is drawn last.
                         [(255, 0, 255), (0, 255, 255), (255, 0, 5), (255, 0, 6)])

    def test_row_and_picture_models_agree(self):
        for samples in [(0.25, -0.5), (-1.0, 0.75), (0.0, 0.0), (0.5, -0.25)]:
            with self.subTest(samples=samples):
                narrow, wide = h.expected_picture(*samples, (1200, 900))
                row = h.expected_row(*samples, width=1200)
                self.assertEqual(h.row_pixels(narrow), row)
                self.assertEqual(h.row_pixels(wide), row)

    def test_polygon_measures(self):
        r = 106
        self.assertAlmostEqual(h.half_width(r, 0), r)
        top = r * math.cos(math.pi / 22)
        self.assertAlmostEqual(h.half_width(r, -(top - 1e-9)), r * math.sin(math.pi / 22))
        self.assertEqual(h.half_width(r, top + 1e-9), 0)
        self.assertEqual([h.vertical_reach(v) for v in (10, -182, 106)], [10, 180, 105])

    def test_mismatches_name_the_pixels(self):
        expected = h.expected_picture(0.25, -0.5)
        img = expected[0].copy()
        self.assertIsNone(h.picture_mismatches(img, expected))
        img.putpixel((700, 20), (1, 2, 3))
        self.assertRegex(h.picture_mismatches(img, expected), r"^1 pixels differ .*\(700, 20\)")
        self.assertRegex(h.picture_mismatches(img.crop((0, 0, 10, 10)), expected), "10x10")
        self.assertIsNone(h.row_mismatches(img, h.expected_row(0.25, -0.5)))
        img.putpixel((3, 384), (1, 2, 3))
        self.assertRegex(h.row_mismatches(img, h.expected_row(0.25, -0.5)), "x=3 ")


class ScreenshotNameTest(unittest.TestCase):
    def test_names_are_unpadded_local_times(self):
        zone = datetime.timezone(datetime.timedelta(hours=5, minutes=45))
        moment = datetime.datetime(2026, 3, 7, 9, 5, 3, tzinfo=zone)
        self.assertEqual(h.screenshot_name(moment), "screenshot_2026-3-7_9-5_3.png")
        start = datetime.datetime(2026, 12, 31, 18, 14, 59, tzinfo=datetime.timezone.utc)
        self.assertEqual(h.screenshot_names(start.timestamp() + 0.5, start.timestamp() + 1.2,
                                            zone),
                         ["screenshot_2026-12-31_23-59_59.png", "screenshot_2027-1-1_0-0_0.png"])


class PngTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(self.enterContext(tempfile.TemporaryDirectory()))

    def write_png(self, name, mode="RGB", size=(7, 5)):
        path = self.dir / name
        Image.new(mode, size, (10, 20, 30, 40)[:len(mode)]).save(path)
        return path

    def test_info_of_valid_files(self):
        for mode, colour_type in (("RGB", 2), ("RGBA", 6), ("L", 0)):
            with self.subTest(mode):
                path = self.write_png(f"{mode}.png", mode)
                self.assertEqual(h.png_info(path), (7, 5, 8, colour_type, 0))
                self.assertEqual(h.load_png(path).getpixel((6, 4)),
                                 Image.open(path).getpixel((6, 4)))

    def test_rejects_broken_files(self):
        good = self.write_png("good.png").read_bytes()
        flipped = bytearray(good)
        flipped[-17] ^= 1  # the last IDAT data byte, just before its CRC and IEND
        cases = {
            "bad signature": b"\x89PNG\r\n\x1a\x00" + good[8:],
            "cut mid-chunk": good[:len(good) // 2],
            "cut before IEND": good[:-12],
            "bad CRC": bytes(flipped),
            "trailing bytes": good + b"\0",
            "signature only": good[:8],
        }
        for label, data in cases.items():
            with self.subTest(label):
                path = self.dir / "broken.png"
                path.write_bytes(data)
                with self.assertRaises(ValueError):
                    h.png_info(path)

    def test_wait_new_pngs_skips_old_and_incomplete_files(self):
        self.write_png("old.png")
        complete = self.write_png("new-complete.png").read_bytes()
        new = self.dir / "new.png"
        new.write_bytes(complete[:-5])
        with self.assertRaises(h.HarnessTimeout):
            h.wait_new_pngs(self.dir, before={"old.png", "new-complete.png"}, timeout=0.3)
        new.write_bytes(complete)
        self.assertEqual(h.wait_new_pngs(self.dir, before={"old.png", "new-complete.png"}),
                         [new])


if __name__ == "__main__":
    unittest.main()
