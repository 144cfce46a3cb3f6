"""The real program meeting faults and bad input: a sound server that dies, restarts, waits
for its session manager or stops delivering, sound it cannot use, samples that are not numbers or are huge, a key held down,
windows of odd sizes, a close request from the window manager, and an OpenGL driver without
framebuffer objects."""

import contextlib
import math
import os
import re
import signal
import struct
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402
import odd_servers  # noqa: E402
import stacks  # noqa: E402

SIZE = (1024, 768)
LOUD = (0.25, -0.5)
OTHER = (-1.0, 0.75)
SILENCE = (0.0, 0.0)

NO_DEVICE, NOT_OPEN = h.NO_DEVICE, h.NOT_OPEN
MONO_SOURCE, MONO_NOT_OPEN = h.MONO_SOURCE, h.MONO_NOT_OPEN
NO_OUTPUT_DEVICE = ("The sound server's devices cannot be listed by the audio library (it has "
                    "no output device, or a device without a description); trying JACK and "
                    "ALSA instead.\n")
STOPPED_ANSWERING = "Audio capture: the device stopped answering; closing it was skipped.\n"
STALLED = ("Audio capture stalled: no sound has come from the input for 2 seconds (the sound "
           "server may be stopped or hung). The picture keeps the last block received until "
           "sound comes back.\n")
CAPTURE_STOPPED = re.compile(r"Audio capture stopped: RtApiPulse::callbackEvent: audio read "
                             r"error, [^\n]+\. The picture keeps the last block received while "
                             r"Sonorbit tries to reconnect\.\n")
CAPTURE_RESUMED = "Audio capture resumed.\n"
NOT_CONNECTED_YET = ("Audio capture: the sound server has not connected the input yet; the "
                     "picture stays silent until it does.\n")
CAPTURE_STARTED = "Audio capture started.\n"
# What the library says when PipeWire gives up a stream that waited half a minute for a link.
PIPEWIRE_GAVE_UP = "\nRtApiPulse::probeDeviceOpen: error connecting input to PulseAudio server.\n\n"
PIPEWIRE_GIVES_UP_AFTER = 30.0
OVERFLOW = "Stream over/underflow detected.\n"
NO_FRAMEBUFFER_OBJECTS = "OF_WARNING: no framebuffer objects; screenshots read the back buffer\n"

# Mesa as an old driver: OpenGL 2.1 without GL_ARB_framebuffer_object. Mesa cannot take
# GL_EXT_framebuffer_object away (asked to, it says so on stdout); the kit does not use it.
OPENGL_2_WITHOUT_FBO = {"MESA_GL_VERSION_OVERRIDE": "2.1",
                        "MESA_EXTENSION_OVERRIDE": "-GL_ARB_framebuffer_object"}


# Bounds on what the user waits for, each a few times the designed value (a loaded CI machine)
# yet short of what a fault gives: ESC ends the program in about half a second, a restarted
# server is reconnected within a second or so, and a server that does not connect the input
# leaves the window silent after two seconds.
ENDS_WITHIN = 1.5
PICTURE_BACK_WITHIN = 4.0
SILENT_BAND_WITHIN = 5.0


def overflow_lines_only(text):
    """Whether text is nothing but the program's overflow reports: ALSA reports overruns,
    which a busy machine may rightly cause."""
    return set(text.splitlines(keepends=True)) <= {OVERFLOW}


def thread_load(pid, interval=2.0):
    """{(tid, name): share of one core} of each thread over a measured interval."""
    before, start = h.thread_cpu_seconds(pid), time.monotonic()
    time.sleep(interval)  # a measurement window, not a wait for an event
    after, elapsed = h.thread_cpu_seconds(pid), time.monotonic() - start
    return {key: (seconds - before[key]) / elapsed
            for key, seconds in after.items() if key in before}


def skip_unless_pipewire(test):
    missing = stacks.missing_commands(*stacks.PipeWireServer.COMMANDS)
    if missing:
        test.skipTest(f"{', '.join(missing)} not installed (packages "
                      f"{stacks.PipeWireServer.PACKAGES})")


@contextlib.contextmanager
def installed(sound):
    """Skips a case whose sound server's programs this machine lacks."""
    missing = stacks.missing_commands(*getattr(sound, "COMMANDS", ()))
    if missing:
        raise unittest.SkipTest(f"{', '.join(missing)} not installed "
                                "(scripts/install-packages --tests installs them)")
    yield


def grab_screen(env):
    """The whole screen: a window larger than the screen cannot be grabbed on its own."""
    return h.parse_xwd(h._run(["xwd", "-root", "-silent"], env).stdout)


class ProgramTest(unittest.TestCase):
    """One X server for the class; each test brings its own sound and program."""

    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(h.XServer())

    def start(self, sound, binary=None):
        app = self.enterContext(h.Sonorbit(self.x.env(sound.env()), binary=binary))
        app.wait_window()
        return app

    def escape(self, app):
        app.key("Escape")
        self.assertEqual(app.wait_exit(), 0)

    def assert_ends_promptly(self, app, label, request, stderr):
        """The request (ESC, the close button) ends the program with status 0 at once, saying
        exactly stderr, whatever the sound system is doing."""
        pressed = time.monotonic()
        request()
        status = app.wait_exit()
        took = time.monotonic() - pressed
        print(f"\n{label}: exited {took:.3f} s after the request", file=sys.stderr)
        self.assertEqual(status, 0)
        # About half a second by design (the close waits that long for a device that does
        # not answer); a wait of two would fail.
        self.assertLess(took, ENDS_WITHIN + h.exit_pause(app.binary))
        self.assertEqual(app.stderr(), stderr)
        self.assertTrue(overflow_lines_only(app.stdout()), app.stdout())

    def assert_audio_threads_idle(self, app, label):
        """Over a measured window: the drawing thread and its rasteriser threads work; the
        audio library's threads, which a failed read could leave spinning, and the connection's
        thread, trying again every second, stay idle."""
        load = thread_load(app.pid, interval=3.0)
        drawing = sum(share for (tid, _), share in load.items() if tid == app.pid)
        others = {key: share for key, share in load.items()
                  if key[0] != app.pid and not key[1].startswith("llvmpipe-")}
        print(f"\n{label}: drawing thread {drawing:.2f} core, {len(others)} other"
              f" threads {sum(others.values()):.4f} core", file=sys.stderr)
        self.assertLess(sum(others.values()), 0.05, f"busy threads: {others}")


class ServerKilledTest(ProgramTest):
    def test_killed_server_is_reported_once_and_the_last_block_stays(self):
        pulse = self.enterContext(h.PulseServer())
        pulse.feed(*LOUD)
        app = self.start(pulse)
        app.wait_picture(h.shows_constant(LOUD))
        pulse.kill()
        app.wait_output(CAPTURE_STOPPED.pattern, "stderr")
        self.assert_audio_threads_idle(app, "after the kill")

        # Still drawing the last block, at a new size too; the line stays the only one,
        # however many tries to reconnect there were.
        app.resize(800, 600)
        app.wait_picture(h.shows_constant(LOUD, (800, 600)))
        line = CAPTURE_STOPPED.fullmatch(app.stderr())
        self.assertIsNotNone(line, app.stderr())
        self.escape(app)
        self.assertEqual((app.stdout(), app.stderr()), ("", line.group(0)))


class ServerRestartTest(ProgramTest):
    """The sound server restarted on its socket (new settings, an upgrade, a headset): the
    picture follows the new server's input, with one line when capture stops and one when it
    is back, for each outage."""

    SERVERS = [("PulseAudio", h.PulseServer), ("PipeWire", stacks.PipeWireServer)]

    def test_capture_comes_back_after_each_restart(self):
        for label, server_type in self.SERVERS:
            with self.subTest(label):
                if server_type is stacks.PipeWireServer:
                    skip_unless_pipewire(self)
                with server_type() as server, h.Sonorbit(self.x.env(server.env())) as app:
                    server.feed(*LOUD)
                    app.wait_window()
                    app.wait_picture(h.shows_constant(LOUD))
                    # A second outage finds the program as the first did.
                    for outage, level in enumerate((OTHER, LOUD), 1):
                        server.kill()
                        app.wait_stderr_lines(CAPTURE_STOPPED.pattern, outage)
                        server.restart()
                        ready = time.monotonic()
                        server.feed(*level)
                        app.wait_picture(h.shows_constant(level))
                        back = time.monotonic() - ready
                        print(f"\n{label}, outage {outage}: the picture was back {back:.3f} s"
                              " after the server", file=sys.stderr)
                        self.assertLess(back, PICTURE_BACK_WITHIN)
                        app.wait_stderr_lines(re.escape(CAPTURE_RESUMED), outage)
                    self.escape(app)
                    once = f"{CAPTURE_STOPPED.pattern}{re.escape(CAPTURE_RESUMED)}"
                    self.assertRegex(app.stderr(), f"^(?:{once}){{2}}$")
                    self.assertTrue(overflow_lines_only(app.stdout()), app.stdout())


class UnconnectedInputTest(ProgramTest):
    """A server that does not connect the input: PipeWire without WirePlumber (nothing links
    the program's stream, so opening it waits) or a PulseAudio daemon that hangs (its socket
    takes the connection, nothing answers). The window runs meanwhile with the silent band and
    one line saying why, and ends at once on ESC or a close request; once the server connects
    the input, capture begins."""

    def pipewire_alone(self):
        skip_unless_pipewire(self)
        return stacks.PipeWireServer(session_manager=False)

    def hung_pulse(self):
        return h.PulseServer()

    # (label, server, whether it connects the input later, how the program is ended)
    CASES = [
        ("PipeWire alone, ESC", pipewire_alone, False, "Escape"),
        ("PipeWire alone, close request", pipewire_alone, False, "close"),
        ("PipeWire, WirePlumber starts late", pipewire_alone, True, "Escape"),
        ("PulseAudio hangs, ESC", hung_pulse, False, "Escape"),
        ("PulseAudio hangs, close request", hung_pulse, False, "close"),
        ("PulseAudio hangs, then answers", hung_pulse, True, "Escape"),
    ]

    def test_window_runs_until_the_input_is_connected(self):
        for label, server, connects_later, ending in self.CASES:
            with self.subTest(label):
                stacks.retry_when_server_crashes(
                    lambda: self.run_until_connected(label, server, connects_later, ending))

    def run_until_connected(self, label, server, connects_later, ending):
        with server(self) as sound:
            sound.feed(*LOUD)
            if isinstance(sound, stacks.PipeWireServer):
                connect_input = sound.start_session_manager
            else:
                sound.hang()
                connect_input = sound.resume
            started = time.monotonic()
            with h.Sonorbit(self.x.env(sound.env())) as app:
                app.wait_window()
                app.wait_output(re.escape(NOT_CONNECTED_YET), "stderr")
                app.wait_picture(h.shows_constant(SILENCE))
                silent = time.monotonic() - started
                print(f"\n{label}: the silent band showed {silent:.3f} s after the start",
                      file=sys.stderr)
                self.assertLess(silent, SILENT_BAND_WITHIN)
                expected = NOT_CONNECTED_YET
                if connects_later:
                    connect_input()
                    # WirePlumber 0.4, started late, now and then leaves the stream that waited
                    # for it unlinked; PipeWire gives that try up after half a minute (the
                    # library says so) and the program's next try captures: a longer wait
                    # for the picture, which comes either way.
                    app.wait_picture(h.shows_constant(LOUD),
                                     timeout=PIPEWIRE_GIVES_UP_AFTER + h.TIMEOUT)
                    if isinstance(sound, stacks.PipeWireServer) and \
                            app.stderr().startswith(NOT_CONNECTED_YET + PIPEWIRE_GAVE_UP):
                        print(f"\n{label}: PipeWire gave the first try up", file=sys.stderr)
                        expected += PIPEWIRE_GAVE_UP
                    expected += CAPTURE_STARTED
                    app.wait_output(re.escape(CAPTURE_STARTED), "stderr")
                request = app.close_request if ending == "close" else \
                    lambda: app.key(ending)
                self.assert_ends_promptly(app, label, request, expected)


def alsa_read_fault():
    """The tests' preloaded ALSA shim: $SONORBIT_ALSA_READ_FAULT (set by CTest), else the
    default build folder's."""
    return Path(os.environ.get("SONORBIT_ALSA_READ_FAULT",
                               h.REPO_ROOT / "build" / "tests" / "alsa_read_fault.so"))


def send_signal(sig):
    def fault(app, server):
        os.kill(app.pid, sig)
    return fault


def kill_server(app, server):
    server.kill()


def alsa_capture_stopped(reason):
    return (rf"Audio capture stopped: {reason} The picture keeps the last block received"
            r" while Sonorbit tries to reconnect\.\n")


class AlsaReadFaultTest(ProgramTest):
    """Reads that fail on ALSA's default device, here routed to a private server: an overrun
    the audio library recovers from is reported on standard output and capture goes on; reads
    that keep failing are reported once and leave the library's thread parked. The faults
    come from the shim alsa_read_fault.c preloaded into the program, or from the real server
    going away."""

    # (label, fault, the pattern of standard error's one report; empty: capture goes on)
    CASES = [
        ("one overrun", send_signal(signal.SIGUSR1), ""),
        ("the device unplugged", send_signal(signal.SIGUSR2),
         alsa_capture_stopped(r"RtApiAlsa::callbackEvent: audio read error, No such device\.")),
        ("the server killed", kill_server,
         alsa_capture_stopped(r"RtApiAlsa::callbackEvent: audio read error, [^\n]+\.")),
        ("every read overrunning", send_signal(signal.SIGRTMIN),
         alsa_capture_stopped(r"the input overran 64 times in a row\.")),
    ]

    def setUp(self):
        if not alsa_read_fault().exists():
            self.skipTest(f"{alsa_read_fault()} is not built (CMake builds it with the tests)")

    def test_an_overrun_is_reported_and_lasting_failures_stop_capture_once(self):
        for label, fault, report in self.CASES:
            with self.subTest(label), odd_servers.AlsaRoutedPulse() as pulse, \
                    h.Sonorbit(self.x.env(pulse.program_env()),
                               program_env={"LD_PRELOAD": str(alsa_read_fault())}) as app:
                pulse.feed(*LOUD)
                app.wait_window()
                app.wait_picture(h.shows_constant(LOUD))
                # The fault must meet the program's ALSA stream, not a PulseAudio one.
                self.assertIsNotNone(odd_servers.alsa_recording(pulse))
                # A busy machine may overrun by itself: the fault's line is the one after these.
                overflows = app.stdout().count(OVERFLOW)
                fault(app, pulse)
                if report:
                    app.wait_output(report, "stderr")
                    self.assert_audio_threads_idle(app, label)
                    # Frames go on with the last block, at a new size too.
                    app.resize(800, 600)
                    app.wait_picture(h.shows_constant(LOUD, (800, 600)))
                else:
                    app.wait_until(lambda: app.stdout().count(OVERFLOW) > overflows,
                                   "the overrun's line on standard output")
                    # Blocks read after the overrun reach the picture.
                    pulse.feed(*OTHER)
                    app.wait_picture(h.shows_constant(OTHER))
                self.escape(app)
                self.assertIsNotNone(re.fullmatch(report, app.stderr()),
                                     f"standard error: {app.stderr()!r}")
                self.assertTrue(overflow_lines_only(app.stdout()), app.stdout())


class StalledSourceTest(ProgramTest):
    """A source that stops delivering leaves the library's reading thread blocked inside the
    device; the stall is said once, and ESC must still end the program promptly."""

    # (label, whether the server has a sink, frames written before the stall, standard
    # error at the end). Without a sink the program reads the same source through ALSA.
    CASES = [
        ("after blocks, PulseAudio", True, 8 * 256, STALLED + STOPPED_ANSWERING),
        ("after blocks, ALSA's route", False, 8 * 256,
         NO_OUTPUT_DEVICE + STALLED + STOPPED_ANSWERING),
        ("before any block", True, 0, STALLED),
    ]

    def test_escape_ends_the_program_within_a_second(self):
        for label, with_sink, frames, stderr in self.CASES:
            with self.subTest(label), odd_servers.PipeSourcePulse(with_sink) as pulse, \
                    h.Sonorbit(self.x.env(pulse.env())) as app:
                app.wait_window()
                app.wait_picture(h.shows_constant(SILENCE))
                expected = SILENCE
                if frames:
                    pulse.write_frames(*LOUD, frames)
                    expected = LOUD
                    app.wait_picture(h.shows_constant(LOUD))
                # Frames drawn since the source went quiet, at a new size, keep the picture.
                app.resize(800, 600)
                app.wait_picture(h.shows_constant(expected, (800, 600)))
                app.wait_stderr_lines(re.escape(STALLED), 1)
                self.assert_ends_promptly(app, label, lambda: app.key("Escape"), stderr)


class UnusableSoundTest(ProgramTest):
    """No sound at all, a source the program cannot take, a server it must go around: the
    library says why, the window shows silence or what the source gives, ESC ends it."""

    def test_each_says_why_and_draws_on(self):
        cases = [
            # (label, sound, feed, stderr once drawing, stderr at the end, check while running)
            ("no server, no card", h.NoSound(), None, NO_DEVICE, NO_DEVICE + NOT_OPEN, None),
            ("mono source", h.PulseServer(channels=1), (0.5,), MONO_SOURCE,
             MONO_SOURCE + MONO_NOT_OPEN, self.records_nothing),
            ("server without an output device", odd_servers.NoOutputDevicePulse(), None,
             NO_OUTPUT_DEVICE, NO_OUTPUT_DEVICE, self.records_through_alsa),
            # The audio library's device listing would crash on it.
            ("PipeWire device without a description", odd_servers.UndescribedSinkPipeWire(),
             None, NO_OUTPUT_DEVICE, NO_OUTPUT_DEVICE, self.records_through_alsa),
        ]
        for label, sound, feed, started, ended, check in cases:
            with self.subTest(label), installed(sound), sound, \
                    h.Sonorbit(self.x.env(sound.env())) as app:
                if feed:
                    sound.feed(*feed)
                app.wait_window()
                img = app.wait_picture(h.shows_constant(SILENCE))
                self.assertEqual([h.pixel(img, 512, 384), h.pixel(img, 1023, 384)],
                                 [(255, 0, 255), (0, 255, 255)])
                # The stream is set up before the first frame, so its message is out by now.
                self.assertEqual(app.stderr(), started)
                if check:
                    check(sound)
                app.key("Escape")
                self.assertEqual(app.wait_exit(), 0)
                self.assertEqual(app.stderr(), ended)
                self.assertTrue(overflow_lines_only(app.stdout()), app.stdout())

    def records_nothing(self, server):
        # The silence on screen is not merely the fed sound still to come: no stream is open.
        self.assertEqual(server.pactl("list", "short", "source-outputs").stdout, b"")

    def records_through_alsa(self, server):
        # ALSA's default device goes back to the server through alsa-plugins: the program
        # records from the server's (silent) source in its own format.
        out = h.poll_until(lambda: odd_servers.alsa_recording(server),
                           "the program's ALSA stream on the server",
                           seen=lambda: server.pactl("list", "source-outputs", check=False)
                           .stdout.decode(errors="replace"))
        self.assertIn("Sample Specification: float32le 2ch 44100Hz", out)


class ServerlessDesktopTest(ProgramTest):
    """No sound server, for a user whose libpulse would start one on connection (it never does
    for root, so the program runs as an ordinary user here): neither the program's probe nor
    the ALSA route it falls back to, whose configuration asks PulseAudio too, starts one."""

    def test_no_server_is_started(self):
        user = h.unprivileged_user()
        if user is None:
            self.skipTest("the tests run as root and there is no user nobody")
        desktop = self.enterContext(h.ServerlessDesktop(user))
        app = self.enterContext(h.Sonorbit(self.x.env(desktop.env()), binary=desktop.binary(),
                                           user=user))
        app.wait_window()
        app.wait_picture(h.shows_constant(SILENCE))
        # The input is opened before the first frame: every client has tried by now.
        self.assertEqual(desktop.started_servers(but=[app.pid]), ([], []))
        self.assertEqual(app.stderr(), NO_DEVICE)
        self.escape(app)
        self.assertEqual(desktop.started_servers(), ([], []))
        self.assertEqual(app.stderr(), NO_DEVICE + NOT_OPEN)
        self.assertTrue(overflow_lines_only(app.stdout()), app.stdout())


class BadSamplesTest(ProgramTest):
    # Every value a broken source could send, each on a frame of its own, so every block
    # holds all of them; the other frames carry ordinary samples.
    BAD = [math.nan, math.inf, -math.inf, 1e30, -1e30, 1e-45]
    PERIOD = 16  # divides 256: every block holds the same frames, rotated

    def frames(self, left_bad, right_bad, left, right):
        frames = []
        for k in range(self.PERIOD):
            bad = self.BAD[k] if k < len(self.BAD) else None
            frames.append(struct.pack("<2f", bad if bad is not None and left_bad else left,
                                      bad if bad is not None and right_bad else right))
        return b"".join(frames)

    def last_right_circle(self, right):
        """Predicate: the last circle drawn, right 255 (sample `right` always), shows its
        whole radius, whatever the left circles' bad samples made of the others: nothing
        drawn after it can cover it."""
        r = abs(h.expected_radius(right))
        cyan = h.expected_colour_right(255)
        want = [r, min(r, SIZE[0] - 1022), h.vertical_reach(r), h.vertical_reach(r)]

        def predicate(img):
            return [h.radius_on_row(img, 1022, h.ROW_Y, cyan, -1),
                    h.radius_on_row(img, 1022, h.ROW_Y, cyan, 1),
                    h.radius_on_column(img, 1022, h.ROW_Y, cyan, -1),
                    h.radius_on_column(img, 1022, h.ROW_Y, cyan, 1)] == want

        predicate.__name__ = f"right circle 255 of radius {r} among bad left samples"
        return predicate

    def test_bad_samples_draw_on_and_spare_the_other_circles(self):
        pulse = self.enterContext(h.PulseServer())
        app = self.start(pulse)
        # Each change of the right channel shows in a frame drawn from blocks full of bad
        # values: frames keep coming.
        for right in (-0.5, 0.25, -0.75):
            pulse.feed_frames(self.frames(True, False, 0.25, right))
            app.wait_picture(self.last_right_circle(right))
        # Bad values in both channels: a picture whatever it is, then ordinary sound again
        # draws exactly as ever.
        before = app.grab()
        pulse.feed_frames(self.frames(True, True, 0.25, -0.5))
        app.wait_picture(lambda img: img.tobytes() != before.tobytes(),
                         what="a picture of bad samples in both channels")
        pulse.feed(*LOUD)
        app.wait_picture(h.shows_constant(LOUD))
        self.escape(app)
        self.assertEqual((app.stdout(), app.stderr()), ("", ""))


class WindowTest(ProgramTest):
    """Tests that save screenshots: a program copy with a data/ folder of its own."""

    def setUp(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="sonorbit-faults-")))
        self.data = folder / "data"
        self.data.mkdir()
        self.binary = h.copy_binary(folder)
        self.pulse = self.enterContext(h.PulseServer())
        self.pulse.feed(*LOUD)
        self.app = self.start(self.pulse, self.binary)
        self.app.wait_picture(h.shows_constant(LOUD))

    def xdotool(self, *args):
        h._run(["xdotool", *args], self.x.env())

    def assert_complete_pngs(self, names):
        for name in names:
            try:
                h.png_info(self.data / name)
            except ValueError as error:
                self.fail(str(error))

    def test_p_held_down_saves_only_complete_files(self):
        # Held for real, through the X server's own auto-repeat: XTEST goes to the focused
        # window.
        self.app.focus()
        self.xdotool("keydown", "p")
        try:
            end = time.monotonic() + 3.0  # the hold's length, meanwhile watching the folder
            while time.monotonic() < end:
                self.assert_complete_pngs(n for n in os.listdir(self.data)
                                          if not n.startswith("."))
                time.sleep(h.POLL)  # how often to look, not a wait for an event
        finally:
            self.xdotool("keyup", "p")
        self.pulse.feed(*OTHER)
        self.app.wait_picture(h.shows_constant(OTHER))  # still drawing what it hears
        self.escape(self.app)
        names = sorted(os.listdir(self.data))
        print(f"\nheld p: {names}", file=sys.stderr)
        # A press a second apart names a new file: repeats spread over the hold.
        self.assertGreaterEqual(len(names), 2, f"no auto-repeat? {names}")
        self.assertEqual([n for n in names if n.startswith(".")], [])
        self.assert_complete_pngs(names)
        self.assertEqual((self.app.stdout(), self.app.stderr()), ("", ""))

    def test_tiny_and_huge_windows_keep_the_layout(self):
        # (size, constant shown there): at 1x1 the one pixel lies in the left circles;
        # the huge window is larger than the screen, so only its visible part is grabbed.
        for size, samples in [((1, 1), (1.0, 0.0)), ((3000, 2000), OTHER), (SIZE, LOUD)]:
            with self.subTest(size=size):
                self.app.resize(*size)
                self.assertEqual(self.app.window.geometry(), (0, 0, *size))
                # Frames drawn after the resize show the new sound at the new size.
                self.pulse.feed(*samples)
                want = h.expected_picture(*samples, size)
                if size[0] <= 1280 and size[1] <= 1024:
                    self.app.wait_picture(h.shows_constant(samples, size))
                else:
                    visible = [img.crop((0, 0, 1280, 1024)) for img in want]
                    self.app.wait_until(
                        lambda: h.picture_mismatches(grab_screen(self.x.env()), visible) is None,
                        f"the visible part of the picture of {samples} at {size}")
                for old in self.data.iterdir():
                    old.unlink()
                self.app.key("p")
                [path] = h.wait_new_pngs(self.data)
                self.assertEqual(h.png_info(path)[:2], size)
                self.assertIsNone(h.picture_mismatches(h.load_png(path), want))
        self.escape(self.app)
        self.assertEqual((self.app.stdout(), self.app.stderr()), ("", ""))

    def test_close_request_ends_the_program_quietly(self):
        self.app.close_request()
        self.assertEqual(self.app.wait_exit(), 0)
        self.assertEqual((self.app.stdout(), self.app.stderr()), ("", ""))


class NoFramebufferObjectsTest(ProgramTest):
    """A driver without framebuffer objects: the program draws into the window's back buffer
    and says so once; the picture and the screenshots stay right."""

    def test_fallback_is_announced_once_and_draws_and_saves_as_ever(self):
        # The driver really reports no framebuffer objects to a client of this X server.
        info = h._run(["glxinfo"], dict(self.x.env(), **OPENGL_2_WITHOUT_FBO)).stdout.decode()
        self.assertRegex(info, r"\nOpenGL version string: 2\.1 ")
        self.assertNotIn("GL_ARB_framebuffer_object", info)

        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="sonorbit-nofbo-")))
        data = folder / "data"
        data.mkdir()
        pulse = self.enterContext(h.PulseServer())
        pulse.feed(*LOUD)
        app = self.enterContext(h.Sonorbit(self.x.env(pulse.env()), binary=h.copy_binary(folder),
                                           program_env=OPENGL_2_WITHOUT_FBO))
        app.wait_window()
        app.wait_picture(h.shows_constant(LOUD))
        for size, samples in [((800, 600), OTHER), ((1200, 900), LOUD), (SIZE, OTHER)]:
            with self.subTest(size=size):
                app.resize(*size)
                # A new sound shown at the new size is a frame drawn since the resize.
                pulse.feed(*samples)
                grab = app.wait_picture(h.shows_constant(samples, size))
                for old in data.iterdir():
                    old.unlink()
                app.key("p")
                [path] = h.wait_new_pngs(data)
                self.assertEqual(h.png_info(path), (*size, 8, 2, 0))
                # The window pixel for pixel: a pair of two equal pictures.
                self.assertIsNone(h.picture_mismatches(h.load_png(path), (grab, grab)))
        self.escape(app)
        self.assertEqual((app.stdout(), app.stderr()), (NO_FRAMEBUFFER_OBJECTS, ""))


if __name__ == "__main__":
    unittest.main()
