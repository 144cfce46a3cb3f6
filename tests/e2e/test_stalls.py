"""The real program on a sound server that stops answering while it captures (SIGSTOP by the
test, then SIGCONT): the stall is said once, the sound's return once, and the picture follows
the input again. A stop signal while the first open waits on such a server ends the program
at once, without the line the wait would have ended with. A reconnection that stays inside a
server that takes the connection and never answers is said once. And a JACK stream whose audio
library never finishes closing it by itself, as when libjack's lock is left held by a thread
it cancelled (the preloaded shim jack_close_hold.c holds every JACK close for good), is said
as an outage of its own, once, and ESC still ends the program with status 0."""

import os
import re
import signal
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402
import stacks  # noqa: E402
from test_exit_during_reconnect import CAPTURE_STOPPED, HungServerSocket  # noqa: E402

LOUD = (0.25, -0.5)
OTHER = (-1.0, 0.75)
ADDED = (0.5, 0.25)  # a second JACK feeder: the program's inputs sum both
SUMMED = (0.75, -0.25)

STALLED = (r"Audio capture stalled: no sound has come from the input for 2 seconds \(the sound "
           r"server may be stopped or hung\)\. The picture keeps the last block received until "
           r"sound comes back\.\n")
BACK = r"Audio capture: sound comes from the input again\.\n"
STUCK = (r"Audio capture from JACK cannot recover inside Sonorbit: the audio library is stuck "
         r"closing the stream its server dropped\. Start Sonorbit again to capture; the picture "
         r"keeps the last block received\.\n")
LONG_RECONNECTION = (r"Audio capture: reconnecting has waited 8 seconds inside the audio library "
                     r"\(the sound server does not answer, or the library is stuck\)\. The "
                     r"picture keeps the last block received; start Sonorbit again if capture "
                     r"does not resume\.\n")
NOT_CONNECTED_YET = "Audio capture: the sound server has not connected the input yet"
# The audio library's own line when JACK shuts its client down; its blank line is a write of
# its own from another thread, so one of ours may come between.
LIBRARY_SHUTDOWN = (r"\nRtApiJack: the Jack server is shutting down this client \.\.\. stream "
                    r"stopped and closed!!\n")
OVERFLOW = "Stream over/underflow detected.\n"

# A stop signal ends the first open's wait at once: the program is gone well within this on a
# loaded machine, while a wait that runs its course (two seconds) and the close after it take
# longer.
SIGNAL_ENDS_WITHIN = 1.6


def jack_close_hold():
    """The tests' preloaded shim: $SONORBIT_JACK_CLOSE_HOLD (set by CTest), else the default
    build folder's."""
    return Path(os.environ.get("SONORBIT_JACK_CLOSE_HOLD",
                               h.REPO_ROOT / "build" / "tests" / "jack_close_hold.so"))


def skip_without_jack(test):
    missing = stacks.missing_commands(*stacks.JackServer.COMMANDS)
    if missing:
        test.skipTest(f"{', '.join(missing)} not installed (packages "
                      f"{stacks.JackServer.PACKAGES})")
    if not stacks.jack_feeder().exists():
        test.skipTest("the tests' jack_feeder is not built: CMake builds it where libjack's "
                      "development files are installed")


def remove_semaphores_of(name):
    """Removes what a killed jackd's clients left in /dev/shm (the next server of the name does
    not take it over, and its clean stop leaves it); the name is this test's own."""
    for entry in Path("/dev/shm").glob(f"jack_sem.*_{name}_*"):
        entry.unlink(missing_ok=True)


class StallTest(unittest.TestCase):
    """One X server for the class; each case its own server and program."""

    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(h.XServer())

    def assert_said(self, app, pattern):
        """Standard error holds exactly what pattern matches; standard output only overflow
        lines (a server that goes on after a stop may report an overrun)."""
        self.assertRegex(app.stderr(), f"^{pattern}$")
        out = app.stdout()
        self.assertTrue(set(out.splitlines(keepends=True)) <= {OVERFLOW}, out)

    def end(self, app):
        app.key("Escape")
        self.assertEqual(app.wait_exit(), 0, f"stderr: {app.stderr()!r}")

    def stall_and_go_on(self, app, server):
        """Stops the server until the program says the stall, then lets it go on and waits for
        the line saying sound is back."""
        server.hang()
        try:
            app.wait_stderr_lines(STALLED, 1)
        finally:
            server.resume()
        app.wait_stderr_lines(BACK, 1)

    def test_a_stalled_pulseaudio_stream_is_said_and_so_is_its_return(self):
        with h.PulseServer() as pulse:
            pulse.feed(*LOUD)
            with h.Sonorbit(self.x.env(pulse.env())) as app:
                app.wait_window()
                app.wait_picture(h.shows_constant(LOUD))
                self.stall_and_go_on(app, pulse)
                pulse.stop_feed()
                pulse.feed(*OTHER)
                app.wait_picture(h.shows_constant(OTHER))
                self.end(app)
                self.assert_said(app, STALLED + BACK)

    def test_a_stalled_jack_stream_is_said_and_so_is_its_return(self):
        skip_without_jack(self)
        with stacks.Silence() as silence, stacks.JackServer() as jack:
            jack.feed("Sonorbit", *LOUD)
            with h.Sonorbit(jack.env(silence.env(self.x.env()))) as app:
                app.wait_window()
                app.wait_picture(h.shows_constant(LOUD))
                self.stall_and_go_on(app, jack)
                jack.feed("Sonorbit", *ADDED)
                app.wait_picture(h.shows_constant(SUMMED))
                self.end(app)
                self.assert_said(app, STALLED + BACK)

    # (label, signal)
    STOP_SIGNALS = [("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP)]

    def test_a_stop_signal_ends_the_first_opens_wait(self):
        for label, number in self.STOP_SIGNALS:
            with self.subTest(label), h.PulseServer() as pulse:
                pulse.hang()
                try:
                    self.signal_while_the_first_open_waits(pulse, label, number)
                finally:
                    pulse.resume()

    def signal_while_the_first_open_waits(self, pulse, label, number):
        with h.Sonorbit(self.x.env(pulse.env())) as app:
            app.wait_window()
            status, took = app.wait_exit_after(number)
            print(f"\n{label} during the first open's wait: ended {took:.3f} s later",
                  file=sys.stderr)
            self.assertEqual(status, -number, app.stderr())
            self.assertLess(took, SIGNAL_ENDS_WITHIN)
            self.assertNotIn(NOT_CONNECTED_YET, app.stderr())

    def test_a_reconnection_that_never_comes_back_from_the_server_is_said_once(self):
        with h.PulseServer() as pulse:
            pulse.feed(*LOUD)
            with h.Sonorbit(self.x.env(pulse.env())) as app:
                app.wait_window()
                app.wait_picture(h.shows_constant(LOUD))
                pulse.kill()
                app.wait_output(CAPTURE_STOPPED.pattern, "stderr")
                with HungServerSocket(pulse.socket) as hung:
                    hung.wait_client()  # the next try is now inside the hung server
                    app.wait_stderr_lines(LONG_RECONNECTION, 1)
                    self.end(app)
                self.assert_said(app, CAPTURE_STOPPED.pattern + LONG_RECONNECTION)

    def test_a_jack_close_that_never_comes_through_is_said_once(self):
        skip_without_jack(self)
        if not jack_close_hold().exists():
            self.skipTest(f"{jack_close_hold()} is not built (CMake builds it with the tests)")
        scratch = Path(self.enterContext(tempfile.TemporaryDirectory()))
        armed, held = scratch / "armed", scratch / "held"
        shim = {"LD_PRELOAD": str(jack_close_hold()), "SONORBIT_JACK_HOLD_ARMED": str(armed),
                "SONORBIT_JACK_HOLD_HELD": str(held)}
        with stacks.Silence() as silence, stacks.JackServer() as jack:
            self.addCleanup(remove_semaphores_of, jack.name)
            jack.feed("Sonorbit", *LOUD)
            with h.Sonorbit(jack.env(silence.env(self.x.env())), program_env=shim) as app:
                app.wait_window()
                app.wait_picture(h.shows_constant(LOUD))
                armed.touch()
                jack.kill()
                try:
                    h.poll_until(held.exists, "the library's close of the stream to be held")
                    app.wait_stderr_lines(STUCK, 1)
                finally:
                    # A jackd of the same name takes the killed one's registry entry over, and
                    # its clean stop gives it back.
                    jack.restart()
                # The picture keeps the last block, at a new size too.
                app.resize(800, 600)
                app.wait_picture(h.shows_constant(LOUD, (800, 600)))
                self.end(app)
                err = re.sub(LIBRARY_SHUTDOWN + r"\n?", "", app.stderr(), count=1)
                self.assertRegex(err, f"^\n?{STUCK}\n?$", app.stderr())


if __name__ == "__main__":
    unittest.main()
