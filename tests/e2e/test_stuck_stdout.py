"""The real program whose standard output is a pipe nobody reads, as under `sonorbit | less`
without scrolling or a stuck logger, while the audio system reports overruns: capture goes
on, ESC ends the program at once with status 0, and the overflow lines that found the pipe
full are dropped, counted and said in one line once the pipe is read again.

The pipe is shrunk to its smallest size and filled before the program starts; the overruns
come from the preloaded ALSA shim (alsa_read_fault.c) on the ALSA route to a private server,
every read overrunning until the input counts as broken, which standard error says, and again
in every stream the program opens after that. The shim also counts the overruns the reads
returned, so what standard output says of them can be held against how many there were."""

import fcntl
import os
import re
import select
import signal
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402
import odd_servers  # noqa: E402

LOUD = (0.25, -0.5)
OVERFLOW = "Stream over/underflow detected.\n"
OVERRUNS_REPORTED = ("Audio capture stopped: the input overran 64 times in a row. The picture "
                     "keeps the last block received while Sonorbit tries to reconnect.\n")
DROPPED = re.compile(r"Stream over/underflow detected (\d+) more times?; standard output was "
                     r"full, so those lines were dropped\.\n")
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
SMALLEST_PIPE = 4096


def alsa_read_fault():
    """The tests' preloaded ALSA shim: $SONORBIT_ALSA_READ_FAULT (set by CTest), else the
    default build folder's."""
    return Path(os.environ.get("SONORBIT_ALSA_READ_FAULT",
                               h.REPO_ROOT / "build" / "tests" / "alsa_read_fault.so"))


def full_pipe():
    """(read end, write end, bytes in it) of a pipe of the smallest size, filled up."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, F_SETPIPE_SZ, SMALLEST_PIPE)
    os.set_blocking(write_end, False)
    filled = 0
    try:
        while True:
            filled += os.write(write_end, b"x" * 512)
    except BlockingIOError:
        pass
    # The program gets it as a shell gives it: blocking.
    os.set_blocking(write_end, True)
    return read_end, write_end, filled


def drain(fd):
    """Everything the pipe holds now."""
    data = b""
    while select.select([fd], [], [], 0)[0]:
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        data += chunk
    return data


class StuckStdoutTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not alsa_read_fault().exists():
            raise unittest.SkipTest(f"{alsa_read_fault()} is not built (CMake builds it with "
                                    "the tests)")
        cls.x = cls.enterClassContext(h.XServer())

    # (label, whether the pipe is read again before ESC)
    CASES = [("never read", False), ("read again before ESC", True)]

    def test_overruns_never_hold_the_program(self):
        for label, read_again in self.CASES:
            with self.subTest(label):
                self.run_case(label, read_again)

    def run_case(self, label, read_again):
        read_end, write_end, filled = full_pipe()
        self.addCleanup(os.close, read_end)
        overruns = Path(self.enterContext(tempfile.TemporaryDirectory(
            prefix="sonorbit-overruns-"))) / "overruns"
        with odd_servers.AlsaRoutedPulse() as pulse, \
                h.Sonorbit(self.x.env(pulse.program_env()), stdout_fd=write_end,
                           program_env={"LD_PRELOAD": str(alsa_read_fault()),
                                        "ALSA_READ_FAULT_OVERRUNS": str(overruns)}) as app:
            os.close(write_end)  # the program's now: the pipe ends with it
            pulse.feed(*LOUD)
            app.wait_window()
            app.wait_picture(h.shows_constant(LOUD))
            self.assertIsNotNone(odd_servers.alsa_recording(pulse))
            os.kill(app.pid, signal.SIGRTMIN)
            # Blocks went on coming after the first overrun, whose line found the pipe full.
            app.wait_output(re.escape(OVERRUNS_REPORTED), "stderr")
            out = b""
            if read_again:
                out = drain(read_end)
                self.assertEqual(out, b"x" * filled)

                def notes_written(count):
                    """The counts of the notes read so far once there are `count` of them."""
                    def enough():
                        nonlocal out
                        out += drain(read_end)
                        counts = DROPPED.findall(out.decode())
                        return counts if len(counts) >= count else None
                    return enough

                [first] = app.wait_until(notes_written(1), "the line about the dropped lines")
                self.assertGreaterEqual(int(first), 1)
                # A note is said once for its lines: the next comes for lines dropped after it,
                # from the overruns of a later stream, while a note said again at every frame
                # comes at once. Either way a second one is read.
                app.wait_until(notes_written(2), "a second note, for lines dropped after the "
                               "first was read")
            h.assert_escape_ends_promptly(self, app, label)
            self.assertEqual(app.stderr(), OVERRUNS_REPORTED)
            out = (out + drain(read_end)).decode()
            if read_again:
                # Beside the lines of overruns of its own a busy machine may have had since,
                # only more such notes: a pipe of one page takes no line while anything is in
                # it, so lines that came while the note waited to be read are dropped in turn
                # and said in a note of their own once the test had read it.
                rest = DROPPED.sub("", out.replace("x" * filled, "", 1))
                self.assertTrue(set(rest.splitlines(keepends=True)) <= {OVERFLOW}, out)
                self.assertTrue(all(int(count) >= 1 for count in DROPPED.findall(out)), out)
                # Every overrun is one line or counted in one note, at most: the lines and the
                # notes' counts add up to no more overruns than the reads returned.
                said = out.count(OVERFLOW) + sum(int(count) for count in DROPPED.findall(out))
                made = overruns.stat().st_size
                self.assertLessEqual(said, made, "overruns said on standard output (its lines "
                                     "and the counts of its notes) against those the reads "
                                     "returned; beside the pipe's filling: "
                                     f"{out.replace('x' * filled, '', 1)!r}")
            else:
                self.assertEqual(out, "x" * filled, "the pipe took nothing after it was full")


if __name__ == "__main__":
    unittest.main()
