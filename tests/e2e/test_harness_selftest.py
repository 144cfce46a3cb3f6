"""Checks the e2e harness itself against stock X and sound tools, without Sonorbit. The
picture model has its own self-tests, in selftest_picture_model.py."""

import io
import itertools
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


runs = h.process_runs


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


class ServerlessDesktopTest(unittest.TestCase):
    def test_a_client_that_allows_it_starts_a_server_and_is_seen(self):
        # What the program's test relies on: here, libpulse would start a server.
        user = h.unprivileged_user()
        if user is None or shutil.which("pulseaudio") is None:
            self.skipTest("needs pulseaudio and a user other than root")
        with h.ServerlessDesktop(user) as desktop:
            self.assertEqual(desktop.started_servers(), ([], []))
            # pactl connects without forbidding a start, and waits until the server answers.
            result = subprocess.run(["pactl", "info"], env=desktop.env(),
                                    stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=h.TIMEOUT, **h.as_user(user))
            self.assertEqual(result.returncode, 0, result.stderr)
            processes, sockets = desktop.started_servers()
            self.assertIn("pulseaudio", [name for _, name in processes])
            self.assertIn(str(desktop._dirs.runtime / "pulse" / "native"), sockets)
        for pid, _ in processes:
            self.assertFalse(runs(pid))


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
                self.assertRaisesRegex(h.HarnessTimeout, "(?s)never.*last grab: .*stderr"):
            self.app.wait_picture(lambda img: False, timeout=0.5, what="never")
        [saved] = artifacts.iterdir()
        self.assertEqual(h.load_png(saved).size, (120, 90))

    def test_wait_until_times_out_with_the_output(self):
        with self.assertRaisesRegex(h.HarnessTimeout, "(?s)never.*stdout.*stderr"):
            self.app.wait_until(lambda: False, "never", timeout=0.5)

    def test_wait_exit_kills_a_lingering_program(self):
        with self.assertRaises(h.HarnessTimeout):
            self.app.wait_exit(timeout=0.5)
        self.assertFalse(self.app.running())


class ComposedDumpTest(unittest.TestCase):
    def test_an_area_of_windows_with_different_visuals_is_read_as_imagemagick_reads_it(self):
        # A GL window has a visual of its own; an area showing it and another window is read
        # from the root as 24-bit pixels, as a window is while its manager moves its frame.
        if not os.path.exists(IMAGEMAGICK):
            self.skipTest(f"no {IMAGEMAGICK} (scripts/install-packages --tests)")
        x = self.enterContext(h.XServer())
        gears = self.enterContext(h.Sonorbit(x.env(), binary=shutil.which("glxgears")
                                             or "/usr/bin/glxgears",
                                             args=["-geometry", "100x80+-1+-1"]))
        gears.wait_window(name="glxgears")
        dump = h._run(["xwd", "-root", "-silent"], x.env()).stdout
        self.assertEqual(struct.unpack_from(">I", dump, 44), (24,), "not a composed dump")
        self.assertEqual(list(h.parse_xwd(dump).getdata()),
                         list(imagemagick_decode(dump).getdata()))


class WindowManagerWaitTest(unittest.TestCase):
    def test_a_window_mapped_without_a_frame_is_no_manager_and_is_said(self):
        with h.XServer() as x, self.assertRaisesRegex(
                h.HarnessTimeout, r"frame and map.* was its parent the root, IsViewable"):
            h.wait_window_manager_maps(x.env(), timeout=0.5)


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


class WaitNewPngsTest(unittest.TestCase):
    def test_wait_new_pngs_skips_old_and_incomplete_files(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory()))
        for name in ("old.png", "new-complete.png"):
            Image.new("RGB", (7, 5), (10, 20, 30)).save(folder / name)
        complete = (folder / "new-complete.png").read_bytes()
        new = folder / "new.png"
        new.write_bytes(complete[:-5])
        with self.assertRaises(h.HarnessTimeout):
            h.wait_new_pngs(folder, before={"old.png", "new-complete.png"}, timeout=0.3)
        new.write_bytes(complete)
        self.assertEqual(h.wait_new_pngs(folder, before={"old.png", "new-complete.png"}),
                         [new])


if __name__ == "__main__":
    unittest.main()
