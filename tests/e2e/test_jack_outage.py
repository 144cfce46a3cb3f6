"""The real program on a JACK server that goes away while it captures: its own jackd on the
dummy driver, killed as a crash would kill it, then started again under the same name. Each
outage is said once, the program joins the new server, connects to its capture ports again
and shows what it is fed; ESC ends it with status 0 whether the server is back or not.

JACK keeps a registry of its running servers in /dev/shm (at most 8 entries, each named
after its server); a killed jackd leaves its entry taken. Every case here reuses one server
name, so each new jackd takes the dead one's entry over, and the last one is stopped cleanly,
which gives the entry back: the registry ends as the test found it, which the test checks.
"""

import os
import re
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402
import stacks  # noqa: E402

FIRST = (-0.125, 0.375)
SECOND = (0.25, -0.5)
THIRD = (-0.375, 0.125)

# The reason the program gives when the library closed its JACK stream by itself.
JACK_CLOSED = (r"Audio capture stopped: the JACK server closed the connection \(it stopped, or "
               r"dropped Sonorbit as a client\)\. The picture keeps the last block received "
               r"while Sonorbit tries to reconnect\.\n")
RESUMED = r"Audio capture resumed\.\n"
# What the audio library itself prints when JACK shuts its client down. The blank line after
# it is a write of its own, which may not have come before the program ends (the library
# closes the stream on another thread meanwhile).
LIBRARY_SHUTDOWN = (r"\nRtApiJack: the Jack server is shutting down this client \.\.\. stream "
                    r"stopped and closed!!\n\n?")
OVERFLOW = "Stream over/underflow detected.\n"

REGISTRY = Path("/dev/shm/jack-shm-registry")


def registry_names():
    """The servers JACK's shared registry holds, as the bytes of its first page (the server
    table comes before the segment table), or b"" when there is no registry."""
    try:
        return REGISTRY.read_bytes()[:4096]
    except FileNotFoundError:
        return b""


def shm_entries_of(name):
    """The files in /dev/shm that carry a JACK server's name: its semaphores (its own and
    its clients') and its sockets."""
    return sorted(Path("/dev/shm", entry) for entry in os.listdir("/dev/shm")
                  if f"_{name}_" in entry)


def count(pattern, text):
    return len(re.findall(pattern, text))


class JackOutageTest(unittest.TestCase):
    """One X server and one JACK server name for the class; each case its own jackd runs
    and its own program."""

    NAME = f"sonorbit-e2e-outage-{os.getpid()}"

    @classmethod
    def setUpClass(cls):
        missing = stacks.missing_commands(*stacks.JackServer.COMMANDS)
        if missing:
            raise unittest.SkipTest(f"{', '.join(missing)} not installed (packages "
                                    f"{stacks.JackServer.PACKAGES})")
        if not stacks.jack_feeder().exists():
            raise unittest.SkipTest("the tests' jack_feeder is not built: CMake builds it where "
                                    "libjack's development files are installed")
        cls.x = cls.enterClassContext(h.XServer())

    def setUp(self):
        self.silence = self.enterContext(stacks.Silence())
        # Checked once the server's context has ended: cleanups run in reverse order.
        self.addCleanup(self.check_registry_left_as_found)
        self.jack_down = False
        self.jack = self.enterContext(stacks.JackServer(self.NAME))

    def kill_jack(self):
        self.jack.kill()
        self.jack_down = True

    def restart_jack(self):
        self.jack.restart()
        self.jack_down = False

    def check_registry_left_as_found(self):
        """The server's registry entry and its files in /dev/shm are gone again (the name is
        this test process's own, so none of them was there before)."""
        if self.jack_down:
            # A case that failed with its server killed: a jackd of the same name takes the
            # dead one's entry over, and stopping it cleanly gives the entry back.
            with stacks.JackServer(self.NAME):
                pass
        # A clean stop removes what the server made for the clients it had; the semaphores
        # of clients a killed server had, which never came back to the next one, stay.
        for entry in shm_entries_of(self.NAME):
            if entry.name.startswith("jack_sem."):
                entry.unlink(missing_ok=True)
        self.assertNotIn(self.NAME.encode(), registry_names(), "JACK's registry keeps the server")
        self.assertEqual(shm_entries_of(self.NAME), [], "the server's files in /dev/shm")

    def program(self):
        return h.Sonorbit(self.jack.env(self.silence.env(self.x.env())))

    def start(self, app, level):
        self.jack.feed("Sonorbit", *level)
        app.wait_window()
        app.wait_picture(h.shows_constant(level))

    def assert_capture_ports_connected(self):
        """The program's two inputs take the new server's first two capture ports again."""
        connections = self.jack.connections()
        inputs = sorted(port for port in connections if port.startswith("Sonorbit:"))
        self.assertEqual(len(inputs), 2, f"the program's JACK ports: {sorted(connections)}")
        for port, capture in zip(inputs, ("system:capture_1", "system:capture_2")):
            self.assertIn(capture, connections[port], f"{port}'s connections")

    def assert_said_once_per_outage(self, app, outages, resumed, kills=None):
        """`outages` reports, `resumed` lines, and for each of the `kills` (default: one per
        outage) the library's line at most."""
        err = app.stderr()
        self.assertEqual(count(JACK_CLOSED, err), outages, err)
        self.assertEqual(count(RESUMED, err), resumed, err)
        # Nothing else but the library's own line for each shutdown, in either order with ours.
        # The library writes its line and the blank line after it apart, from a thread of its
        # own, so one of ours can come between them: ours are taken out first.
        library_lines = re.sub(f"{JACK_CLOSED}|{RESUMED}", "", err)
        rest = re.sub(LIBRARY_SHUTDOWN, "", library_lines)
        self.assertEqual(rest, "", f"standard error: {err!r}")
        self.assertLessEqual(count(LIBRARY_SHUTDOWN, library_lines),
                             outages if kills is None else kills, err)
        # Overflow lines only, for xruns the servers reported.
        out = app.stdout()
        self.assertTrue(set(out.splitlines(keepends=True)) <= {OVERFLOW}, out)

    def end(self, app, request="Escape"):
        """ESC (or the window manager's close request) ends the program with status 0."""
        if request == "close":
            app.close_request()
        else:
            app.key(request)
        self.assertEqual(app.wait_exit(), 0, f"stderr: {app.stderr()!r}")

    def test_each_outage_is_said_once_and_the_new_server_is_joined(self):
        app = self.enterContext(self.program())
        self.start(app, FIRST)
        # A second outage finds the program as the first did.
        for outage, level in enumerate((SECOND, THIRD), 1):
            self.kill_jack()
            app.wait_stderr_lines(JACK_CLOSED, outage)
            self.restart_jack()
            self.jack.feed("Sonorbit", *level)
            app.wait_picture(h.shows_constant(level))
            app.wait_stderr_lines(RESUMED, outage)
            self.assert_capture_ports_connected()
        self.end(app)
        self.assert_said_once_per_outage(app, 2, 2)

    # (label, whether the request waits for the program to say the outage first, the request)
    ENDINGS = [("ESC after the report", True, "Escape"),
               ("ESC at once after the kill", False, "Escape"),
               ("close request after the report", True, "close")]

    def test_ending_while_the_server_is_gone_gives_0(self):
        for label, after_report, request in self.ENDINGS:
            with self.subTest(label):
                if self.jack_down:
                    self.restart_jack()  # the last case's server
                self.end_while_gone(after_report, request)

    def end_while_gone(self, after_report, request):
        with self.program() as app:
            self.start(app, FIRST)
            self.kill_jack()
            if after_report:
                app.wait_stderr_lines(JACK_CLOSED, 1)
                # The picture keeps the last block, at a new size too.
                app.resize(800, 600)
                app.wait_picture(h.shows_constant(FIRST, (800, 600)))
            self.end(app, request)
            # At once, the program may have seen the outage or not: once at most.
            said = count(JACK_CLOSED, app.stderr())
            self.assertLessEqual(said, 1)
            self.assert_said_once_per_outage(app, said, 0, kills=1)


if __name__ == "__main__":
    unittest.main()
