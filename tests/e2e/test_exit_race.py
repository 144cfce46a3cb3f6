"""An exit while the sound connection's thread is left inside the audio library: the thread,
stuck in a device listing on a server that took its connection and never answered, wakes
during the exit and goes on listing into the library's tables. The preloaded shim
exit_race.c holds it there and lets it go only once the exit has run the library's static
destructors, then waits for it to come through, so a program that still runs them meets them
every time (a crash). The program must end as on a clean exit: status 0, at once, saying
exactly what it says then."""

import os
import re
import signal
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402

LOUD = (0.25, -0.5)
SILENCE = (0.0, 0.0)
NOT_CONNECTED_YET = ("Audio capture: the sound server has not connected the input yet; the "
                     "picture stays silent until it does.\n")
CAPTURE_STOPPED = (r"Audio capture stopped: RtApiPulse::callbackEvent: audio read error, "
                   r"[^\n]+\. The picture keeps the last block received while Sonorbit tries "
                   r"to reconnect\.\n")
OVERFLOW = "Stream over/underflow detected.\n"
RUNS = 5  # each case: the hold makes every run meet the race


def exit_race_shim():
    """The tests' preloaded shim: $SONORBIT_EXIT_RACE (set by CTest), else the default build
    folder's."""
    return Path(os.environ.get("SONORBIT_EXIT_RACE",
                               h.REPO_ROOT / "build" / "tests" / "exit_race.so"))


def held_at_start(app, pulse, armed):
    """The first open: armed before the program starts, so its first listing is held."""
    app.wait_output(re.escape(NOT_CONNECTED_YET), "stderr")
    app.wait_picture(h.shows_constant(SILENCE))
    return NOT_CONNECTED_YET


def held_reopening(app, pulse, armed):
    """A reopening after the server went away: the restarted server's listing is held, with
    the library's tables filled by the first stream's."""
    app.wait_picture(h.shows_constant(LOUD))
    pulse.kill()
    app.wait_output(CAPTURE_STOPPED, "stderr")
    armed.touch()
    pulse.restart()
    pulse.feed(*LOUD)
    return re.compile(CAPTURE_STOPPED)


class ExitRaceTest(unittest.TestCase):
    # (label, how the thread comes to be held, arm from the start, how the program is ended)
    CASES = [
        ("a reopening held, ESC", held_reopening, False, "Escape"),
        ("a reopening held, close request", held_reopening, False, "close"),
        ("the first open held, ESC", held_at_start, True, "Escape"),
    ]

    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(h.XServer())
        if not exit_race_shim().exists():
            raise unittest.SkipTest(f"no exit race shim at {exit_race_shim()} (built with the "
                                    "tests, target exit_race)")

    def test_exit_with_a_thread_left_in_the_library_ends_cleanly(self):
        for label, hold, armed_at_start, ending in self.CASES:
            for run in range(1, RUNS + 1):
                with self.subTest(f"{label}, run {run}"):
                    self.run_once(label, hold, armed_at_start, ending)

    def run_once(self, label, hold, armed_at_start, ending):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="sonorbit-race-")))
        armed, held = folder / "armed", folder / "held"
        if armed_at_start:
            armed.touch()
        shim = {"LD_PRELOAD": str(exit_race_shim()),
                "SONORBIT_EXIT_RACE_ARMED": str(armed), "SONORBIT_EXIT_RACE_HELD": str(held)}
        with h.PulseServer() as pulse:
            pulse.feed(*LOUD)
            with h.Sonorbit(self.x.env(pulse.env()), program_env=shim) as app:
                app.wait_window()
                expected = hold(app, pulse, armed)
                app.wait_until(held.exists, "the connection's thread held in the listing")
                request = app.close_request if ending == "close" else \
                    lambda: app.key(ending)
                pressed = time.monotonic()
                request()
                status = app.wait_exit()
                took = time.monotonic() - pressed
                print(f"\n{label}: exited with {status} {took:.3f} s after the request",
                      file=sys.stderr)
                self.assertNotIn(-status, (signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS),
                                 "the exit crashed")
                self.assertEqual(status, 0)
                # The half second the close waits for the thread, with a margin for load.
                self.assertLess(took, 3.0)
                if isinstance(expected, str):
                    self.assertEqual(app.stderr(), expected)
                else:
                    self.assertRegex(app.stderr(), f"^{expected.pattern}$")
                self.assertTrue(set(app.stdout().splitlines(keepends=True)) <= {OVERFLOW},
                                app.stdout())


if __name__ == "__main__":
    unittest.main()
