"""What the program's retries leave alone: a first open refused at once is not tried again,
even once the input has become usable, and tries to reconnect after an outage never start a
sound server, even where the client configuration would have one started."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402
import odd_servers  # noqa: E402
import test_faults as faults  # noqa: E402

LOUD = faults.LOUD
SILENCE = faults.SILENCE

# Several of the program's retry intervals (about a second each): time enough for a retry
# that should not happen to show, on a loaded machine too.
RETRIES_WATCHED = 5.0


def watch(what, holds, seconds=RETRIES_WATCHED):
    """Check `holds` over the given time and fail at the first moment it does not hold: the
    watch for something that must not happen."""
    end = time.monotonic() + seconds
    while True:
        problem = holds()
        if problem:
            raise AssertionError(f"{what}: {problem}")
        if time.monotonic() >= end:
            return
        time.sleep(h.POLL)  # how often to look, not a wait for an event


class RefusedAtOnceTest(faults.ProgramTest):
    """A mono default source refuses the two-channel stream at once: the program says why,
    draws the silent band and, as the README says, must be started again; a stereo default
    made meanwhile changes nothing, and the exit says what the library says of the stream."""

    def test_a_refused_first_open_is_not_retried(self):
        pulse = self.enterContext(h.PulseServer(channels=1))
        app = self.start(pulse)
        app.wait_picture(h.shows_constant(SILENCE))
        self.assertEqual(app.stderr(), faults.MONO_SOURCE)

        # The input becomes usable: a stereo default source, with sound on it.
        pulse.pactl("load-module", "module-null-sink", "sink_name=stereo", "format=float32le",
                    f"rate={pulse.RATE}", "channels=2",
                    "sink_properties=device.description=Stereo")
        pulse.pactl("set-default-source", "stereo.monitor")
        pulse.feed(0.5, sink="stereo")

        def recording():
            outputs = pulse.pactl("list", "short", "source-outputs").stdout.decode()
            return f"the program records: {outputs}" if outputs.strip() else None

        watch("a stereo default source after a refused open", recording)
        app.resize(800, 600)
        app.wait_picture(h.shows_constant(SILENCE, (800, 600)))
        self.escape(app)
        self.assertEqual(app.stderr(), faults.MONO_SOURCE + faults.MONO_NOT_OPEN)
        self.assertTrue(faults.overflow_lines_only(app.stdout()), app.stdout())


class RetriesStartNoServerTest(faults.ProgramTest):
    """An ordinary user's desktop whose client configuration lets libpulse start a server
    (autospawn, as Debian has it without systemd): the server the program records from is
    killed, and the program's tries to reconnect must not start another."""

    def test_no_server_is_started_while_reconnecting(self):
        user = h.unprivileged_user()
        if user is None:
            self.skipTest("the tests run as root and there is no user nobody")
        desktop = self.enterContext(h.ServerlessDesktop(user))
        # The desktop's own server, started as a desktop session's client starts it.
        started = subprocess.run(["pactl", "info"], env=desktop.env(), stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=h.TIMEOUT, **h.as_user(user))
        self.assertEqual(started.returncode, 0, started.stderr)
        processes, sockets = desktop.started_servers()
        servers = [pid for pid, name in processes if name == "pulseaudio"]
        self.assertEqual(len(servers), 1, processes)

        app = self.enterContext(h.Sonorbit(self.x.env(desktop.env()), binary=desktop.binary(),
                                           user=user))
        app.wait_window()
        app.wait_picture(h.shows_constant(SILENCE))
        self.assertEqual(app.stderr(), "")

        os.kill(servers[0], signal.SIGKILL)
        app.wait_output(faults.CAPTURE_STOPPED.pattern, "stderr")
        h.poll_until(lambda: not h.process_runs(servers[0]), "the killed server to end",
                     seen=lambda: Path(f"/proc/{servers[0]}/stat").read_text())
        for socket in sockets:
            Path(socket).unlink(missing_ok=True)  # what the killed server left

        def servers_started():
            found = desktop.started_servers(but=[app.pid])
            return found if found != ([], []) else None

        watch("tries to reconnect", servers_started)
        self.assertTrue(app.running())
        self.escape(app)
        self.assertEqual(desktop.started_servers(), ([], []))
        self.assertRegex(app.stderr(), f"^{faults.CAPTURE_STOPPED.pattern}$")
        self.assertTrue(faults.overflow_lines_only(app.stdout()), app.stdout())



class ReopenedAlsaDeviceTest(faults.ProgramTest):
    """A device on ALSA that goes away, is opened again and fails its first read while the
    start is still returning, so before the program marks the stream as capturing (forced by
    the preloaded shim, alsa_read_fault.c, which holds the start until the reader's warning is
    out and says what the reader did next): that warning is judged by the next block as any
    other, which stops the stream at once, so each reopening is a quiet failed try, and the
    picture keeps the last block received rather than showing what the unread stream holds."""

    def setUp(self):
        if not faults.alsa_read_fault().exists():
            self.skipTest(f"{faults.alsa_read_fault()} is not built (CMake builds it with the "
                          "tests)")

    def test_a_read_failing_before_the_start_returns_is_a_failure(self):
        notes = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="sonorbit-alsa-"))) \
            / "notes"
        pulse = self.enterContext(odd_servers.AlsaRoutedPulse())
        pulse.feed(*LOUD)
        app = self.enterContext(h.Sonorbit(
            self.x.env(pulse.program_env()),
            program_env={"LD_PRELOAD": str(faults.alsa_read_fault()),
                         "ALSA_READ_FAULT_NOTES": str(notes)}))
        app.wait_window()
        app.wait_picture(h.shows_constant(LOUD))
        self.assertIsNotNone(odd_servers.alsa_recording(pulse))

        os.kill(app.pid, signal.SIGRTMIN + 1)
        report = faults.alsa_capture_stopped(
            r"RtApiAlsa::callbackEvent: audio read error, No such device\.")
        app.wait_output(report, "stderr")

        def held_starts():
            lines = notes.read_text().splitlines() if notes.exists() else []
            # Each held start: its reader warned, and the block after that stopped the stream.
            self.assertLessEqual(set(lines), {"stopped"},
                                 f"what each reopened stream's reader did after its warning, "
                                 f"while the start was held: {lines} (read again: the block "
                                 f"after the warning was not judged a failure; gave up: the "
                                 f"reader never warned, or never came back)")
            return len(lines) >= 3

        app.wait_until(held_starts, "three reopenings whose first read failed as they started")
        # Frames drawn since, at a new size, still show the last block received.
        app.resize(800, 600)
        app.wait_picture(h.shows_constant(LOUD, (800, 600)))
        self.escape(app)
        self.assertIsNotNone(re.fullmatch(report, app.stderr()),
                             f"standard error: {app.stderr()!r}")
        self.assertTrue(faults.overflow_lines_only(app.stdout()), app.stdout())


if __name__ == "__main__":
    unittest.main()
