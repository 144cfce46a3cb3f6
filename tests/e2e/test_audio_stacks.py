"""The real program on each audio system it may meet: PulseAudio, PipeWire's PulseAudio
service, JACK, and none at all; and with a PulseAudio-style server and JACK both running.

On each it must draw the fed constants exactly, say nothing (with no sound at all: only the
audio library's two messages; on JACK: overflow lines only for xruns the server reported)
and end with status 0 on ESC. The time from start to the first exact picture is printed
for each, for the record.
"""

import contextlib
import sys
import time
import unittest

import harness as h
import stacks

# Binary fractions, so each radius 384 * sample + 10 is a whole number of pixels.
PULSE_FED = (0.25, -0.5)
JACK_FED = (-0.125, 0.375)

NO_DEVICE_OPENING = h.NO_DEVICE
NO_STREAM_CLOSING = h.NOT_OPEN

# The last circle of each row is drawn over its neighbours: its extent along the row is
# its radius. The right one ends at the window's edge, so it is measured leftwards.
LAST = 255


def report(line):
    """A line in the test output, for the record."""
    print(line, file=sys.stderr, flush=True)


def radii(img):
    return (h.radius_on_row(img, h.centre_left(LAST)[0], h.ROW_Y, h.expected_colour_left(LAST)),
            h.radius_on_row(img, h.centre_right(LAST)[0], h.ROW_Y,
                            h.expected_colour_right(LAST), -1))


def wanted_radii(left, right):
    return tuple(round(abs(h.expected_radius(sample))) for sample in (left, right))


def showing(left, right):
    want = wanted_radii(left, right)

    def predicate(img):
        return radii(img) == want

    predicate.__name__ = f"last circles of radius {want} (samples {left}, {right})"
    return predicate


class Stack:
    """One audio system: what it needs installed, and how to start it, feed it and point
    the program at it."""

    def __init__(self, name, commands, packages, start, fed=None, stderr="",
                 needs_feeder=False, check_routing=None, expected_stdout=None,
                 check_after=None):
        self.name = name
        self.commands = commands
        self.packages = packages
        self.start = start  # (ExitStack, env) -> (program env, server or None)
        self.fed = fed  # the constants it plays; None: silence
        self.stderr = stderr
        self.needs_feeder = needs_feeder
        self.check_routing = check_routing  # (test, server) while the program runs
        self.expected_stdout = expected_stdout  # (server, stdout) -> what it may hold
        self.check_after = check_after  # (test, program env) once the program has ended

    def missing(self):
        """Why this stack cannot run here, or None."""
        missing = stacks.missing_commands(*self.commands)
        if missing:
            return (f"{self.name}: {', '.join(missing)} not installed (packages {self.packages};"
                    f" scripts/install-packages --tests installs them)")
        if self.needs_feeder and not stacks.jack_feeder().exists():
            return (f"{self.name}: the tests' jack_feeder is not built: CMake builds it where "
                    f"libjack's development files (libjack-jackd2-dev) are installed")
        return None


def start_pulseaudio(stack, env):
    pulse = stack.enter_context(h.PulseServer())
    pulse.feed(*PULSE_FED)
    return pulse.env(env), pulse


def start_pipewire(stack, env):
    pipewire = stack.enter_context(stacks.PipeWireServer())
    pipewire.feed(*PULSE_FED)
    return pipewire.env(env), pipewire


def start_jack(stack, env):
    silence = stack.enter_context(stacks.Silence())
    jack = stack.enter_context(stacks.JackServer())
    jack.feed("Sonorbit", *JACK_FED)
    return jack.env(silence.env(env)), jack


def start_nothing(stack, env):
    silence = stack.enter_context(stacks.Silence())
    return silence.env(env), None


OVERFLOW_LINE = "Stream over/underflow detected.\n"


def jack_stdout(jack, out):
    """What standard output may hold on JACK: nothing, unless the server missed deadlines,
    as one that cannot run realtime does on a busy machine; then the program rightly says
    so, once per reported xrun at most."""
    lines = out.splitlines(keepends=True)
    if lines and set(lines) == {OVERFLOW_LINE} and len(lines) <= jack.xruns():
        report(f"JACK: the server reported {jack.xruns()} xruns (realtime: {jack.realtime()});"
               f" the program printed {len(lines)} overflow lines")
        return out
    return ""


def no_jack_server_left(test, env):
    """Where JACK is installed libjack could start a server for the program, which must not
    happen; where it is not, nothing could."""
    if not stacks.missing_commands("jack_lsp"):
        test.assertFalse(stacks.jack_server_answers(env), "the program left a JACK server running")


def jack_capture_routing(test, jack):
    """The program's inputs take the server's capture ports, first to first: on a real
    server those are the microphones."""
    connections = jack.connections()
    inputs = sorted(port for port in connections if port.startswith("Sonorbit:"))
    test.assertEqual(len(inputs), 2, f"the program's JACK ports: {sorted(connections)}")
    for port, capture in zip(inputs, ("system:capture_1", "system:capture_2")):
        test.assertIn(capture, connections[port], f"{port}'s connections")


PULSEAUDIO = Stack("PulseAudio", ("pulseaudio", "pacat", "pactl"),
                   "pulseaudio pulseaudio-utils", start_pulseaudio, fed=PULSE_FED)
PIPEWIRE = Stack("PipeWire (pipewire-pulse)", stacks.PipeWireServer.COMMANDS,
                 stacks.PipeWireServer.PACKAGES, start_pipewire, fed=PULSE_FED)
JACK = Stack("JACK (jackd2)", stacks.JackServer.COMMANDS, stacks.JackServer.PACKAGES, start_jack,
             fed=JACK_FED, needs_feeder=True, check_routing=jack_capture_routing,
             expected_stdout=jack_stdout)
NOTHING = Stack("nothing at all", (), "", start_nothing,
                stderr=NO_DEVICE_OPENING + NO_STREAM_CLOSING, check_after=no_jack_server_left)

# Each of them alone, as the program meets it.
SINGLE_STACKS = (PULSEAUDIO, PIPEWIRE, JACK, NOTHING)
# With a PulseAudio-style server and JACK both running, the desktop server is used.
PULSE_STYLE_STACKS = (PIPEWIRE, PULSEAUDIO)


class AudioStacks(unittest.TestCase):

    def skip_unless_installed(self, *needed):
        for stack in needed:
            reason = stack.missing()
            if reason:
                self.skipTest(reason)

    def run_program(self, env, fed, label, while_running=None, servers=()):
        """Run the program until it shows `fed` exactly (silence when None), report how long
        that took, then ESC; return (exit status, stdout, stderr). `servers` are the sound
        servers whose logs explain a picture that never came."""
        left, right = fed or (0.0, 0.0)
        started = time.monotonic()
        with h.Sonorbit(env) as app:
            app.wait_window()
            try:
                app.wait_picture(showing(left, right))
            except h.HarnessTimeout as timeout:
                logs = "".join(f"\n{type(server).__name__} log:\n{server.log()}"
                               for server in servers if server is not None)
                raise h.HarnessTimeout(f"{timeout}\nradii shown: {radii(app.grab())}\n"
                                       f"stdout:\n{app.stdout()}\nstderr:\n{app.stderr()}"
                                       f"{logs}") from None
            first_exact = time.monotonic() - started
            report(f"{label}: first exact picture {first_exact:.2f} s after the program started")
            if while_running:
                while_running()
            app.key("Escape")
            status = app.wait_exit()
            return status, app.stdout(), app.stderr()

    def test_each_stack_shows_its_input_and_says_nothing_more(self):
        for audio in SINGLE_STACKS:
            with self.subTest(audio.name):
                self.skip_unless_installed(audio)
                with h.XServer() as x, contextlib.ExitStack() as stack:
                    env, server = audio.start(stack, x.env())
                    routing = audio.check_routing and (lambda: audio.check_routing(self, server))
                    status, out, err = self.run_program(env, audio.fed, audio.name, routing,
                                                        servers=(server,))
                    allowed = audio.expected_stdout(server, out) if audio.expected_stdout else ""
                    self.assertEqual(out, allowed, "standard output")
                    self.assertEqual(err, audio.stderr, "standard error")
                    self.assertEqual(status, 0, "exit status after ESC")
                    if audio.check_after:
                        audio.check_after(self, env)

    def test_desktop_server_wins_over_jack(self):
        for pulse_style in PULSE_STYLE_STACKS:
            with self.subTest(pulse_style.name):
                self.skip_unless_installed(pulse_style, JACK)
                with h.XServer() as x, contextlib.ExitStack() as stack:
                    env, pulse = pulse_style.start(stack, x.env())
                    jack = stack.enter_context(stacks.JackServer())
                    feed = jack.feed("Sonorbit", *JACK_FED)
                    env = jack.env(env)

                    def not_on_jack():
                        self.assertEqual(jack.client_ports("Sonorbit"), [],
                                         "the program's ports on the JACK server")
                        self.assertFalse(feed.connected())

                    status, out, err = self.run_program(
                        env, PULSE_FED, f"{pulse_style.name} with JACK running", not_on_jack,
                        servers=(pulse, jack))
                    self.assertEqual((out, err), ("", ""), "standard output and error")
                    self.assertEqual(status, 0, "exit status after ESC")


if __name__ == "__main__":
    unittest.main()
