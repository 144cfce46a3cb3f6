"""The exit sequence with blocks arriving: the kit's own test program (built from
tests/sound/exit_order_test.cpp) opens a real stream on a private sound server, runs the exit
sequence and fails if a block reaches the app after its exit hook or its delete: with the
first stream delivering, with a stream reopened after a restart of the server, and with an
open still waiting for a server without its session manager, which completes after the exit."""

import os
import queue
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402
import stacks  # noqa: E402

FED = (0.25, -0.5)
UNLINKED = "\t4294967295\t"  # a source output's source while nothing has linked it


class ExitOrderProgram:
    """The test program running one of its tests, talking over standard input and output."""

    def __init__(self, program, test, env):
        self._err = tempfile.TemporaryFile()
        self._proc = subprocess.Popen(
            [program, f"--gtest_filter=ExitSequence.{test}"], env=env, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=self._err, text=True)
        self._lines = queue.Queue()
        self._output = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self._proc.stdout:
            self._output.append(line)
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def stderr(self):
        self._err.seek(0)
        return self._err.read().decode(errors="replace")

    def expect(self, where):
        """Wait until the program says where it is (among the test framework's lines)."""
        while True:
            try:
                line = self._lines.get(timeout=h.TIMEOUT)
            except queue.Empty:
                raise h.HarnessTimeout(f"the program did not say {where!r}") from None
            if line is None:
                raise AssertionError(f"the program ended before {where!r}: {self.finish()}")
            if line == where:
                return

    def wait_stderr(self, text):
        h.poll_until(lambda: text in self.stderr(), f"{text!r} on the program's stderr")

    def answer(self, line):
        self._proc.stdin.write(line + "\n")
        self._proc.stdin.flush()

    def finish(self):
        """Wait for the end; return (status, everything it printed)."""
        try:
            status = self._proc.wait(h.TIMEOUT * 2)
        except subprocess.TimeoutExpired:
            self._proc.kill()
            status = self._proc.wait()
        # The reader may still hold the last lines of a program that has ended: it is done
        # at the end of its output, which the end of the program (and of any child holding
        # the pipe) brings.
        self._reader.join(h.TIMEOUT)
        if self._reader.is_alive():
            raise h.HarnessTimeout("the program's output never ended")
        return status, "".join(self._output) + self.stderr()

    def close(self):
        if self._proc.poll() is None:
            self._proc.kill()
            self._proc.wait()
        self._err.close()


class ExitOrderTest(unittest.TestCase):
    def setUp(self):
        self.program = os.environ.get("SONORBIT_EXIT_ORDER_TEST")
        if not self.program:
            self.skipTest("SONORBIT_EXIT_ORDER_TEST is not set (run through ctest)")

    def run_program(self, test, server, steps=lambda program: None):
        program = ExitOrderProgram(self.program, test, server.env())
        try:
            steps(program)
            status, output = program.finish()
        finally:
            program.close()
        self.assertEqual(status, 0, output)
        self.assertIn("[  PASSED  ] 1 test", output)

    def test_no_block_reaches_the_app_once_the_exit_has_closed_the_stream(self):
        with h.PulseServer() as pulse:
            pulse.feed(*FED)
            self.run_program("ClosesTheStreamBeforeTheExitHookAndTheDelete", pulse)

    def test_the_exit_closes_a_stream_reopened_after_a_server_restart(self):
        with h.PulseServer() as pulse:
            pulse.feed(*FED)

            def restart(program):
                program.expect("capturing")
                pulse.kill()
                program.wait_stderr("Audio capture stopped: ")
                pulse.restart()
                pulse.feed(*FED)
                program.wait_stderr("Audio capture resumed.")
                program.answer("restarted")

            self.run_program("ClosesAStreamReopenedAfterItsServerRestarted", pulse, restart)

    def test_an_open_left_behind_at_exit_never_delivers(self):
        missing = stacks.missing_commands(*stacks.PipeWireServer.COMMANDS)
        if missing:
            self.skipTest(f"{', '.join(missing)} not installed")
        stacks.retry_when_server_crashes(self.leave_an_open_behind)

    def leave_an_open_behind(self):
        with stacks.PipeWireServer(session_manager=False) as pipewire:
            pipewire.feed(*FED)

            def connect_late(program):
                program.expect("closed")
                # The program's stream is there, waiting for a link nobody makes.
                outputs = pipewire.pactl("list", "short", "source-outputs").stdout.decode()
                self.assertIn(UNLINKED, outputs)
                pipewire.start_session_manager()
                # Linked at last, the open completes, and what it opened is closed.
                h.poll_until(
                    lambda: pipewire.pactl("list", "short", "source-outputs").stdout == b"",
                    "the stream of the open left behind to be closed")
                program.answer("connected")

            self.run_program("LeavesAnOpenWaitingForItsServerBehindAndNeverDeliversFromIt",
                             pipewire, connect_late)


if __name__ == "__main__":
    unittest.main()
