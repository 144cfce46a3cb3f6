"""The real program on a JACK server that goes away while it captures: its own jackd on the
dummy driver, killed as a crash would kill it, then started again under the same name. Each
outage is said once, within about a second, the program joins the new server, connects to its
capture ports again and shows what it is fed a few seconds after the server answers; ESC ends
it with status 0 whether the server is back or not. That holds too when the library's own close
of the stream cancels the thread its shutdown handler runs on midway (a preloaded shim puts the
cancellation where chance can).

JACK keeps a registry of its running servers in /dev/shm (at most 8 entries for the whole
machine, each named after its server), and a killed jackd leaves its entry taken. The tests'
servers and their clients run in a /dev/shm of their own, so none of that reaches the
machine's, even when the test process itself is killed midway: which this file checks.
"""

import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402
import stacks  # noqa: E402
import test_faults as faults  # noqa: E402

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

# How soon an outage is said: the stream is watched ten times a second, and the library's
# close of it takes milliseconds; the rest is a margin for a loaded machine (a watch every
# few seconds would fail it).
SAID_WITHIN = 3.0

# The machine's registry, as the test process (which runs outside any private /dev/shm)
# sees it.
REGISTRY = Path("/dev/shm/jack-shm-registry")


def registry_names():
    """The names of the servers JACK's registry on the machine holds (its server table, the
    first page, names each as "jack-UID:NAME:"), or [] when there is no registry."""
    try:
        table = REGISTRY.read_bytes()[:4096]
    except FileNotFoundError:
        return []
    return [name.decode(errors="replace") for name in re.findall(rb"jack-\d+:([^:\0]+):", table)]


def shm_entries_of(name):
    """The files in the machine's /dev/shm that carry a JACK server's name: its semaphores
    (its own and its clients') and its sockets."""
    return sorted(Path("/dev/shm", entry) for entry in os.listdir("/dev/shm")
                  if f"_{name}_" in entry)


def assert_nothing_on_the_machine(test, name, when):
    """Nothing of the server `name` (a name this test process's own) in the machine's JACK
    state: no registry entry, no file in /dev/shm."""
    test.assertNotIn(name, registry_names(), f"the machine's JACK registry, {when}")
    test.assertEqual(shm_entries_of(name), [], f"the server's files in /dev/shm, {when}")


def jack_shutdown_race():
    """The tests' preloaded shim that has the library's close on JACK's shutdown cancel its
    handler's thread midway: $SONORBIT_JACK_SHUTDOWN_RACE (set by CTest), else the default
    build's."""
    return Path(os.environ.get("SONORBIT_JACK_SHUTDOWN_RACE",
                               h.REPO_ROOT / "build" / "tests" / "jack_shutdown_race.so"))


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
        self.addCleanup(assert_nothing_on_the_machine, self, self.NAME, "after the case")
        self.jack = self.enterContext(stacks.JackServer(self.NAME))

    def kill_jack(self):
        self.jack.kill()

    def restart_jack(self):
        self.jack.restart()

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
            killed = time.monotonic()
            self.kill_jack()
            app.wait_stderr_lines(JACK_CLOSED, outage)
            said = time.monotonic() - killed
            # The killed server's registry entry stays in the server's own /dev/shm.
            assert_nothing_on_the_machine(self, self.NAME, f"outage {outage}")
            self.restart_jack()
            answered = time.monotonic()
            self.jack.feed("Sonorbit", *level)
            app.wait_picture(h.shows_constant(level))
            back = time.monotonic() - answered
            print(f"\noutage {outage}: said {said:.3f} s after the kill, the picture back "
                  f"{back:.3f} s after the new server answered", file=sys.stderr)
            self.assertLess(said, SAID_WITHIN, "the outage was said late")
            self.assertLess(back, faults.PICTURE_BACK_WITHIN, "the new server's sound came late")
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
                if not self.jack.running():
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

    def test_a_library_close_that_cancels_its_handler_midway_is_survived(self):
        """The preloaded shim holds the library's shutdown handler in its line's flush until
        the library's own close cancels JACK's thread it runs on: the outage is said once all
        the same, and ESC ends the program with status 0."""
        if not jack_shutdown_race().exists():
            self.skipTest(f"{jack_shutdown_race()} is not built (CMake builds it with the tests)")
        shim = {"LD_PRELOAD": str(jack_shutdown_race())}
        with h.Sonorbit(self.jack.env(self.silence.env(self.x.env())), program_env=shim) as app:
            self.start(app, FIRST)
            self.kill_jack()
            app.wait_stderr_lines(JACK_CLOSED, 1)
            self.end(app)
            self.assert_said_once_per_outage(app, 1, 0)


# A test process of its own, as a run of this file would be: it starts servers in the
# harness's way, one killed (its registry entry left taken) and one fed, prints the mount
# namespaces they run in and waits to be killed.
INTERRUPTED_RUN = textwrap.dedent("""
    import os, sys, time
    sys.path.insert(0, sys.argv[1])
    import harness as h, stacks
    killed = stacks.JackServer(sys.argv[2] + "-killed").__enter__()
    killed.kill()
    fed = stacks.JackServer(sys.argv[2] + "-fed").__enter__()
    feed = fed.feed("system", 0.25, -0.5)
    h.poll_until(feed.connected, "the feed")
    # Where a process started in each server's environment runs.
    print(*(h._run(["readlink", "/proc/self/ns/mnt"], server.env()).stdout.decode().strip()
            for server in (killed, fed)), flush=True)
    time.sleep(3600)
""")


def mount_namespace(pid):
    try:
        return os.readlink(f"/proc/{pid}/ns/mnt")
    except OSError:
        return None


class InterruptedRunTest(unittest.TestCase):
    """A test process killed midway (its time limit, a crashed harness) leaves nothing of
    JACK's: its servers and clients end with it, and what they kept in their private /dev/shm
    goes with them."""

    def setUp(self):
        missing = stacks.missing_commands(*stacks.JackServer.COMMANDS)
        if missing or not stacks.jack_feeder().exists():
            self.skipTest("needs jackd, jack_lsp and the tests' jack_feeder")
        # Where no private /dev/shm can be made, the run's servers would skip too.
        shm = stacks.private_shm()
        if shm is None:
            self.skipTest(f"JACK: {stacks.private_shm_unavailable()}")
        shm.__exit__(None, None, None)

    def test_a_killed_test_process_leaves_nothing(self):
        name = f"sonorbit-e2e-interrupted-{os.getpid()}"
        servers = (name + "-killed", name + "-fed")
        errors = self.enterContext(tempfile.TemporaryFile())
        run = h.ProcessGroup(
            [sys.executable, "-c", INTERRUPTED_RUN, str(Path(__file__).resolve().parent), name],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors)
        self.addCleanup(run.popen.stdout.close)
        self.addCleanup(run.kill)
        # Two servers started, and a feed connected, each within the harness's own waits.
        ready = select.select([run.popen.stdout], [], [], 3 * h.TIMEOUT)[0]
        namespaces = run.popen.stdout.readline().decode().split() if ready else []
        if len(namespaces) != 2:
            run.kill()
            errors.seek(0)
            self.fail(f"the run printed no namespaces ({'ended' if ready else 'timed out'}): "
                      f"{errors.read().decode()}")
        self.assertNotIn(mount_namespace(os.getpid()), namespaces)
        for server in servers:
            assert_nothing_on_the_machine(self, server, "while the run went on")
        os.kill(run.pid, signal.SIGKILL)  # the test process alone, as a time limit kills it
        run.popen.wait()

        def inside():
            return [(pid, Path(f"/proc/{pid}/comm").read_text().strip())
                    for pid in map(int, filter(str.isdigit, os.listdir("/proc")))
                    if mount_namespace(pid) in namespaces and h.process_runs(pid)]

        h.poll_until(lambda: not inside(), "the killed run's processes to end", seen=inside)
        for server in servers:
            assert_nothing_on_the_machine(self, server, "after the run was killed")


if __name__ == "__main__":
    unittest.main()
