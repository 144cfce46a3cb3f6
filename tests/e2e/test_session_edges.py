"""The real program at the edges of a session: a stop signal while its main thread is blocked
(an X server that stopped answering, a standard output nobody reads), started with its
standard streams closed, and the X server's loss while it draws, saves or is unmapped."""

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
from test_stuck_stdout import drain, full_pipe  # noqa: E402

LOUD = (0.25, -0.5)
OTHER = (-0.75, 0.5)
# One second is promised, the rest is a margin for a loaded machine; the faults never end.
STUCK_END = 4.0
PRESSES = 80
COULD_NOT_SAVE = re.compile(r"OF_ERROR: could not save .*\n")
DROPPED_NOTE = re.compile(r"OF_WARNING: (\d+) log lines? could not be written: standard output "
                          r"was full\.\n")


def stuck_end_line(sig):
    return (f"Sonorbit could not end in order within a second of {sig.name} (it waits for "
            "something that does not answer, such as a stopped X server); it closes the sound "
            "input and ends now.\n")


def display_lost_line(display):
    return (f'Sonorbit lost its X display "{display}": the X server ended, or the connection to '
            "it broke.\n")


def main_thread_cpu(pid):
    return h.thread_cpu_seconds(pid).get((pid, "Sonorbit"), 0.0)


def wait_main_thread_blocked(app):
    """Wait until the main thread, which draws unthrottled, uses no CPU for half a second."""
    def still():
        before = main_thread_cpu(app.pid)
        time.sleep(0.5)
        return main_thread_cpu(app.pid) == before

    app.wait_until(still, "the main thread to block")


class ServerTest(unittest.TestCase):
    """A PulseServer fed LOUD for the class; each test checks no recording stream is left."""

    @classmethod
    def setUpClass(cls):
        cls.pulse = cls.enterClassContext(h.PulseServer())
        cls.pulse.feed(*LOUD)

    def recording_streams(self):
        return self.pulse.pactl("list", "short", "source-outputs").stdout

    def assert_no_recording_stream_left(self):
        h.poll_until(lambda: self.recording_streams() == b"",
                     "the sound server to list no recording stream")


class BlockedMainThreadTest(ServerTest):

    def test_sigterm_ends_the_run_while_the_x_server_is_stopped(self):
        with h.XServer() as x, h.Sonorbit(x.env(self.pulse.env())) as app:
            app.wait_window()
            app.wait_picture(h.shows_constant(LOUD))
            os.kill(x.pid, signal.SIGSTOP)
            try:
                wait_main_thread_blocked(app)
                status, took = app.wait_exit_after(signal.SIGTERM)
                # Asked of the sound server while the X server is still stopped.
                self.assert_no_recording_stream_left()
            finally:
                os.kill(x.pid, signal.SIGCONT)  # its own stop then ends it
            print(f"\nX server stopped: ended {took:.3f} s after SIGTERM", file=sys.stderr)
            self.assertEqual(status, -signal.SIGTERM, app.output_so_far())
            self.assertLess(took, STUCK_END)
            self.assertEqual((app.stdout(), app.stderr()), ("", stuck_end_line(signal.SIGTERM)))

    # (label, how the run is ended, whether the pipe is read again before that)
    CASES = [("never read, SIGTERM", signal.SIGTERM, False),
             ("never read, ESC", "Escape", False),
             ("read again, ESC", "Escape", True)]

    def test_save_failures_on_a_standard_output_nobody_reads_never_hold_the_program(self):
        for label, ending, read_again in self.CASES:
            with self.subTest(label):
                self.run_pipe_case(label, ending, read_again)

    def run_pipe_case(self, label, ending, read_again):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory()))
        binary = h.copy_binary(folder)  # no data/ beside it: every save fails with a line
        read_end, write_end, filled = full_pipe()
        self.addCleanup(os.close, read_end)
        with h.XServer() as x, h.Sonorbit(x.env(self.pulse.env()), binary=binary,
                                          stdout_fd=write_end) as app:
            os.close(write_end)  # the program's now
            app.wait_window()
            app.wait_picture(h.shows_constant(LOUD))
            app.key(*["p"] * PRESSES)
            out = ""
            if read_again:
                self.assertEqual(drain(read_end), b"x" * filled)

                def every_press_accounted_for():
                    # Each press's line was either written or counted in a note.
                    nonlocal out
                    out += drain(read_end).decode()
                    counted = sum(int(n) for n in DROPPED_NOTE.findall(out))
                    return counted + len(COULD_NOT_SAVE.findall(out)) >= PRESSES

                # Which presses found the pipe full depends on how soon the program met them;
                # none is lost either way, and nothing else is written.
                app.wait_until(every_press_accounted_for, f"{PRESSES} lines or notes of them")
                self.assertEqual(DROPPED_NOTE.sub("", COULD_NOT_SAVE.sub("", out)), "", out)
            if read_again:
                h.assert_escape_ends_promptly(self, app, label)
            elif ending == "Escape":
                # After the presses queued before it, each failing at once: no bound of time,
                # the fault being an end that never comes.
                app.key("Escape")
                self.assertEqual(app.wait_exit(), 0, app.output_so_far())
            else:
                status, took = app.wait_exit_after(ending)
                print(f"\n{label}: ended {took:.3f} s after the signal", file=sys.stderr)
                self.assertEqual(status, -ending, app.output_so_far())
                self.assertLess(took, STUCK_END)
            self.assertEqual(app.stderr(), "")
            if not read_again:
                self.assertEqual(drain(read_end), b"x" * filled, "the pipe took nothing")
        self.assert_no_recording_stream_left()


class ClosedStandardStreamsTest(ServerTest):

    def test_started_with_stdout_and_stderr_closed_it_draws_on_through_a_server_restart(self):
        # As `sonorbit >&- 2>&-` starts it; the shell becomes the program (same process).
        with h.XServer() as x, h.Sonorbit(x.env(self.pulse.env()), binary="/bin/sh",
                                          args=["-c", 'exec "$0" >&- 2>&-',
                                                str(h.default_binary())]) as app:
            app.wait_window()
            app.wait_picture(h.shows_constant(LOUD))
            for fd in (1, 2):
                self.assertEqual(os.readlink(f"/proc/{app.pid}/fd/{fd}"), "/dev/null")
            # The server's loss is said on standard error ("Audio capture stopped: ..."), then
            # the program reconnects and draws the new sound.
            self.pulse.kill()
            self.pulse.restart()
            self.pulse.feed(*OTHER)
            app.wait_picture(h.shows_constant(OTHER), what="the sound after the restart")
            h.assert_escape_ends_promptly(self, app, "closed standard streams")
        self.assert_no_recording_stream_left()


def saving(folder):
    """Whether a save is being written: its hidden temporary file is there."""
    return any(path.name.startswith(".") for path in folder.iterdir())


class DisplayLossTest(ServerTest):

    # (label, what the program is doing, how the X server ends)
    CASES = [("SIGKILL while drawing", "drawing", signal.SIGKILL),
             ("SIGKILL while p is held", "saving", signal.SIGKILL),
             ("SIGKILL while unmapped", "unmapped", signal.SIGKILL),
             ("SIGTERM while drawing", "drawing", signal.SIGTERM)]

    def test_the_x_servers_loss_is_said_in_one_line_and_ends_with_status_1(self):
        for label, doing, sig in self.CASES:
            with self.subTest(label):
                self.run_case(label, doing, sig)

    def run_case(self, label, doing, sig):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory()))
        (folder / "data").mkdir()
        binary = h.copy_binary(folder)
        x = self.enterContext(h.XServer())
        env = x.env(self.pulse.env())
        with h.Sonorbit(env, binary=binary) as app:
            window = app.wait_window()
            app.wait_picture(h.shows_constant(LOUD))
            if doing == "saving":
                window.focus()
                h._run(["xdotool", "keydown", "p"], env)  # repeated by the server till it ends
                h.wait_new_pngs(folder / "data")
                h.poll_until(lambda: saving(folder / "data"), "a save being written",
                             interval=0.001)
            elif doing == "unmapped":
                h._run(["xdotool", "windowunmap", "--sync", str(window.id)], env)
                wait_main_thread_blocked(app)
            status, took = app.wait_exit_after(sig, x.pid)
            print(f"\n{label}: ended {took:.3f} s after the X server's {sig.name}",
                  file=sys.stderr)
            self.assertEqual(status, 1, app.output_so_far())
            self.assertEqual((app.stdout(), app.stderr()), ("", display_lost_line(x.display)))
        for path in (folder / "data").iterdir():
            self.assertTrue(path.name.startswith("screenshot_"), f"left behind: {path.name}")
            h.png_info(path)  # a whole PNG, or it raises
        self.assert_no_recording_stream_left()


if __name__ == "__main__":
    unittest.main()
