"""The program among the rest of a desktop session: what a window manager finds on its window
when it asks to be mapped, starts on an X server with no other client, the signals by which a
session ends programs, and an iconified window under a real window manager."""

import contextlib
import functools
import os
import queue
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402

LOUD = (0.25, -0.5)
OTHER = (-0.75, 0.5)


def slow_sync():
    """The preloaded library slowing each screenshot's sync: $SONORBIT_SLOW_SYNC (set by CTest),
    else the default build folder's."""
    return Path(os.environ.get("SONORBIT_SLOW_SYNC",
                               h.REPO_ROOT / "build" / "tests" / "slow_sync.so"))


def map_recorder():
    """The tests' recording window manager: $SONORBIT_MAP_RECORDER (set by CTest), else the
    default build folder's."""
    return Path(os.environ.get("SONORBIT_MAP_RECORDER",
                               h.REPO_ROOT / "build" / "tests" / "map_recorder"))


class LineReader:
    """A child's standard output, read line by line as it comes, on a thread of its own."""

    def __init__(self, stream):
        self.lines = []
        self._queue = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def wait_line(self, prefix):
        """The next line starting with prefix; fails when the child ends first."""
        while True:
            try:
                line = self._queue.get(timeout=h.TIMEOUT)
            except queue.Empty:
                raise h.HarnessTimeout(f"no {prefix!r} line within {h.TIMEOUT:g}s: "
                                       f"{self.lines}") from None
            if line is None:
                raise AssertionError(f"the window manager ended before a {prefix!r} line: "
                                     f"{self.lines}")
            self.lines.append(line)
            if line.startswith(prefix):
                return line


@contextlib.contextmanager
def saying(seen):
    """A wait inside that gives up, or finds the program ended, also says seen(): what there
    was instead."""
    try:
        yield
    except (h.HarnessTimeout, h.ProgramExited) as failure:
        raise type(failure)(f"{failure}\ninstead: {seen()}") from None


def fields(line):
    """{'class': ..., 'pid': ..., ...} of a map_recorder line."""
    return dict(part.split("=", 1) for part in line.split()[2:])


class MapRequestTest(unittest.TestCase):
    def test_class_process_and_icon_are_there_when_the_window_asks_to_be_mapped(self):
        recorder_path = map_recorder()
        if not os.access(recorder_path, os.X_OK):
            self.fail(f"no map_recorder at {recorder_path}: build the tests first")
        x = self.enterContext(h.XServer())
        sound = self.enterContext(h.NoSound())
        recorder = h.ProcessGroup([str(recorder_path)], env=x.env(), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(recorder.popen.stdout.close)
        self.addCleanup(recorder.kill)
        reader = LineReader(recorder.popen.stdout)
        reader.wait_line("ready")
        app = self.enterContext(h.Sonorbit(x.env(sound.env())))
        first_map = reader.wait_line("map ")
        found = fields(first_map)
        self.assertEqual(found["class"], "sonorbit/Sonorbit")
        self.assertEqual(found["pid"], str(app.pid))
        self.assertEqual(found["machine"], socket.gethostname())
        self.assertEqual(found["icons"], "16x16,24x24,32x32,48x48,64x64,128x128")
        self.assertEqual(found["name"], "")  # the title stays empty
        window = app.wait_window()
        self.assertEqual(window.wm_class(), ("sonorbit", "Sonorbit"))
        app.key("Escape")
        self.assertEqual(app.wait_exit(), 0)
        # Its end destroys the window, after any request it made: mapped once, as asked, with
        # no second request to map it again.
        reader.wait_line(f"gone {first_map.split()[1]}")
        self.assertEqual([line for line in reader.lines if line.startswith("map ")], [first_map])


class ResettingServerTest(unittest.TestCase):
    # A start in six failing, as when the check closed its connection early, fails this 98 times
    # in 100.
    STARTS = 24

    def test_every_start_on_a_server_with_no_other_client_shows_its_window(self):
        sound = self.enterContext(h.NoSound())
        for start in range(self.STARTS):
            with self.subTest(start=start), h.XServer(resets_when_idle=True) as x:
                with h.Sonorbit(x.env(sound.env())) as app:
                    # Nothing but the program may connect until it holds a connection of its
                    # own beside its display check's: the leaving of any other client could
                    # reset the server.
                    with saying(lambda: f"the server's clients {x.client_log()}; Xvfb's log: "
                                        f"{x.log()[-1500:]}"):
                        app.wait_until(lambda: self.program_connected(x, app.pid),
                                       "the program's second connection to the X server")
                    app.wait_window()
                    app.key("Escape")
                    self.assertEqual(app.wait_exit(), 0)

    @staticmethod
    def program_connected(x, pid):
        """Whether the program has made two connections, and the later one is still open."""
        log = x.client_log()
        opened = [i for i, (_, event, who) in enumerate(log) if event == "connected" and who == pid]
        if len(opened) < 2:
            return False
        client = log[opened[-1]][0]
        return not any(number == client and event == "disconnected"
                       for number, event, _ in log[opened[-1] + 1:])


def leftovers(folder):
    """What in folder is not a complete PNG named as a screenshot: temporary files, partial
    pictures."""
    odd = []
    for path in sorted(folder.iterdir()):
        try:
            complete = path.name.startswith("screenshot_") and h.png_info(path) is not None
        except (OSError, ValueError):
            complete = False
        if not complete:
            odd.append(path.name)
    return odd


def saving(folder):
    """Whether a save is being written: its hidden temporary file is there."""
    return any(path.name.startswith(".") for path in folder.iterdir())


class StopSignalTest(unittest.TestCase):
    # The servers keep nothing a test leaves behind but its stream, which each test checks is gone.
    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(h.XServer())
        cls.pulse = cls.enterClassContext(h.PulseServer())
        cls.pulse.feed(*LOUD)

    # Moments: while a save is being written, and right after one came out complete.
    CASES = [(sig, moment) for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
             for moment in ("while saving", "between saves")]

    def test_each_signal_ends_the_run_in_order_while_p_is_held(self):
        for sig, moment in self.CASES:
            with self.subTest(signal=sig.name, moment=moment):
                self.run_case(sig, moment)

    def test_a_signal_waits_for_no_queued_repeats_when_saves_are_slower_than_them(self):
        # A quarter of a second a save, against 25 repeats a second: the repeats pile up
        # unhandled, and the signal comes once several saves have been made.
        shim = slow_sync()
        if not shim.exists():
            self.fail(f"no {shim}: build the tests first")
        self.run_case(signal.SIGTERM, "after 6 saves", {"LD_PRELOAD": str(shim)})

    def run_case(self, sig, moment, program_env=None):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory()))
        (folder / "data").mkdir()
        binary = h.copy_binary(folder)
        env = self.x.env(self.pulse.env())
        with h.Sonorbit(env, binary=binary, program_env=program_env) as app:
            window = app.wait_window()
            app.wait_picture(h.shows_constant(LOUD))
            self.assertNotEqual(self.recording_streams(), b"")
            window.focus()
            # Held: the server repeats the key, and every repeat saves a picture.
            h._run(["xdotool", "keydown", "p"], env)
            self.addCleanup(h._run, ["xdotool", "keyup", "p"], env, check=False)
            data = folder / "data"
            if moment == "while saving":
                with saying(lambda: sorted(path.name for path in data.iterdir())):
                    h.poll_until(lambda: saving(data), "a save being written", interval=0.001)
            elif moment == "after 6 saves":
                self.wait_saves(data, 6)
            else:
                h.wait_new_pngs(data)
            status, took = app.wait_exit_after(sig)
            h._run(["xdotool", "keyup", "p"], env)
            print(f"\n{sig.name} {moment}: ended {took:.3f} s after the signal", file=sys.stderr)
            self.assertEqual(status, -sig, app.output_so_far())
            self.assertLess(took, 3.0)  # one second required, with a margin for load
            self.assertEqual((app.stdout(), app.stderr()), ("", ""))
            self.assertEqual(leftovers(data), [])
            self.assertNotEqual(list(data.iterdir()), [], "no picture was saved")
        with saying(self.recording_streams):
            h.poll_until(lambda: self.recording_streams() == b"",
                         "the sound server to list no recording stream")

    @staticmethod
    def wait_saves(data, count):
        """Wait until count saves have completed (a save in the same second as the one
        before replaces its file: a new inode each time)."""
        seen = set()

        def enough():
            for path in data.glob("*.png"):
                try:
                    seen.add(path.stat().st_ino)
                except OSError:
                    pass  # replaced meanwhile
            return len(seen) >= count

        with saying(lambda: f"{len(seen)} saves"):
            h.poll_until(enough, f"{count} saves", interval=0.01)

    def recording_streams(self):
        return self.pulse.pactl("list", "short", "source-outputs").stdout


class Openbox(h._Context):
    """A real window manager on the X server, with a configuration folder of its own. It
    restores an iconified window at once: its default animation of the frame would come
    before the program's first frame, and hide how soon that comes."""

    CONFIG = ('<?xml version="1.0" encoding="UTF-8"?>\n'
              '<openbox_config xmlns="http://openbox.org/3.4/rc">\n'
              '  <theme><animateIconify>no</animateIconify></theme>\n'
              '</openbox_config>\n')

    def __init__(self, x):
        self.x = x
        self._proc = self._home = None

    def _start(self):
        if shutil.which("openbox") is None:
            raise unittest.SkipTest("openbox not installed (scripts/install-packages --tests)")
        self._home = Path(tempfile.mkdtemp(prefix="sonorbit-openbox-"))
        config = self._home / ".config" / "openbox"
        config.mkdir(parents=True)
        (config / "rc.xml").write_text(self.CONFIG)
        env = self.x.env(dict(os.environ, HOME=str(self._home),
                              XDG_CONFIG_HOME=str(self._home / ".config")))
        self._proc = h.ProcessGroup(["openbox", "--sm-disable"], env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        self._said = ""
        with saying(lambda: f"xprop said {self._said!r}"):
            h.poll_until(self._manages, "openbox to name its check window on the root")
        # Named, it may still be starting: it is ready once it has mapped a window itself.
        h.wait_window_manager_maps(self.x.env())

    def _manages(self):
        if not self._proc.running():
            raise RuntimeError("openbox ended at its start")
        self._said = h._run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], self.x.env(),
                            check=False).stdout.decode().strip()
        return "window id" in self._said

    def __exit__(self, *exc):
        if self._proc:
            self._proc.stop()
        if self._home:
            shutil.rmtree(self._home, ignore_errors=True)


class IconifiedTest(unittest.TestCase):
    # Restores measured against the hidden wait's timer: a median of several stands up to
    # the odd one a loaded machine delays.
    RESTORES = 5

    def test_iconified_window_sleeps_shows_the_newest_sound_when_restored_and_ends_on_a_signal(
            self):
        env, pulse, app = self.start_managed()
        window = app.window
        h._run(["xdotool", "windowminimize", "--sync", str(window.id)], env)
        # While iconified, the sound changes; capture goes on.
        pulse.feed(*OTHER)
        drawing, total = h.poll_until(lambda: self.idle_load(app), "a quiet measured window",
                                      timeout=4 * h.TIMEOUT / 3)
        print(f"\niconified: drawing {drawing * 100:.2f}%, whole process {total * 100:.2f}%"
              " of a core", file=sys.stderr)
        self.assertLess(total, 0.05)
        self.assertFalse(window.viewable())
        h._run(["xdotool", "windowactivate", "--sync", str(window.id)], env)
        restored = time.monotonic()
        self.wait_shown(app, h.shows_constant(OTHER), timeout=10)
        print(f"restored: the new sound shown {time.monotonic() - restored:.3f} s after",
              file=sys.stderr)
        # Restored, it draws on: the picture follows sound that comes later too.
        pulse.feed(*LOUD)
        app.wait_picture(h.shows_constant(LOUD))
        # Iconified again, the sleeping program still ends at once on a stop signal.
        h._run(["xdotool", "windowminimize", "--sync", str(window.id)], env)
        sent = time.monotonic()
        os.kill(app.pid, signal.SIGTERM)
        self.assertEqual(app.wait_exit(), -signal.SIGTERM)
        self.assertLess(time.monotonic() - sent, 3.0)  # one second required, with a margin
        self.assertEqual((app.stdout(), app.stderr()), ("", ""))
        streams = functools.partial(pulse.pactl, "list", "short", "source-outputs")
        with saying(lambda: streams().stdout):
            h.poll_until(lambda: streams().stdout == b"",
                         "the sound server to list no recording stream")

    def test_a_restored_window_draws_on_its_own_events_before_the_hidden_wait_wakes(self):
        # The hidden wait wakes on a timer too. Each restore comes right after one of its
        # wakes, so a frame drawn only at the next one would come a whole period later; a
        # window woken by the restore's own events draws at once. Until it draws, the
        # restored window shows nothing of its picture: the X server keeps no content of an
        # unmapped window.
        env, pulse, app = self.start_managed()
        window = app.window
        shows_loud = h.shows_constant(LOUD)
        periods, delays = [], []
        for _ in range(self.RESTORES):
            h._run(["xdotool", "windowminimize", "--sync", str(window.id)], env)
            # The first wakes handle the events of the window's hiding; the later ones are
            # the timer's.
            wakes = self.hidden_wakes(app, 5)
            periods.append(wakes[-1] - wakes[-2])
            h._run(["xdotool", "windowactivate", str(window.id)], env)
            self.wait_shown(app, shows_loud, timeout=10, interval=0.002)
            delays.append(time.monotonic() - wakes[-1])
        period, delay = statistics.median(periods), statistics.median(delays)
        print(f"\nrestored: drawn a median {delay:.3f} s after a wake of the hidden wait, "
              f"whose period is {period:.3f} s; each: {[round(d, 3) for d in delays]}",
              file=sys.stderr)
        self.assertGreater(period, 0.1, f"the hidden wait woke every {period:.3f} s")
        self.assertLess(delay, 0.8 * period, f"drawn {delays} s after the wakes; periods "
                        f"{periods} s: the frame waited for the timer")

    def start_managed(self):
        """(env, pulse, app): the program under openbox, its managed window showing LOUD."""
        x = self.enterContext(h.XServer())
        self.enterContext(Openbox(x))
        pulse = self.enterContext(h.PulseServer())
        pulse.feed(*LOUD)
        env = x.env(pulse.env())
        app = self.enterContext(h.Sonorbit(env))
        app.window = h.Window(env, self.wait_managed_window(app))
        app.wait_picture(h.shows_constant(LOUD))
        return env, pulse, app

    @staticmethod
    def wait_managed_window(app):
        """The id of the program's one visible window; a timeout says which windows carried
        its process id, and how they were mapped."""
        def one_visible():
            ids = h._run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid)], app.env,
                         check=False).stdout.decode().split()
            return int(ids[0]) if len(ids) == 1 else None

        def seen():
            ids = h._run(["xdotool", "search", "--pid", str(app.pid)], app.env,
                         check=False).stdout.decode().split()
            states = [(hex(int(wid)), h.Window(app.env, int(wid)).map_state()) for wid in ids]
            managed = h._run(["xprop", "-root", "_NET_CLIENT_LIST"], app.env,
                             check=False).stdout.decode().strip()
            return f"windows with its process id {states}; openbox manages {managed!r}"

        with saying(seen):
            return app.wait_until(one_visible, "exactly one visible window of the program's")

    @staticmethod
    def wait_shown(app, predicate, timeout, interval=h.POLL):
        """Grab until the window shows what predicate wants; one the window manager is still
        mapping may not be grabbed yet. A timeout says what the last grab showed."""
        last = []

        def shown():
            app._check_running()
            try:
                last[:] = [app.window.grab()]
            except RuntimeError:
                return False
            return predicate(last[0])

        try:
            h.poll_until(shown, predicate.__name__, timeout, interval)
        except h.HarnessTimeout as timeout_error:
            saved = h.save_artifact(last[0], "last-grab") if last else "no grab succeeded"
            raise h.HarnessTimeout(f"{timeout_error}; last grab: {saved}\n"
                                   f"{app.output_so_far()}") from None

    @staticmethod
    def hidden_wakes(app, count):
        """The times of the next count wakes of the program's main thread: each is followed
        by its going back to sleep, a voluntary switch."""
        status = Path(f"/proc/{app.pid}/task/{app.pid}/status")

        def switches():
            app._check_running()
            for line in status.read_text().splitlines():
                if line.startswith("voluntary_ctxt_switches:"):
                    return int(line.split()[1])
            raise AssertionError(f"no voluntary_ctxt_switches in {status}")

        wakes, seen, since = [], switches(), time.monotonic()
        while len(wakes) < count:
            now = switches()
            if now != seen:
                wakes.append(time.monotonic())
                seen = now
            elif time.monotonic() - (wakes[-1] if wakes else since) > h.TIMEOUT:
                raise h.HarnessTimeout(f"the hidden program's main thread did not wake for "
                                       f"{h.TIMEOUT:g} s after {len(wakes)} wakes")
            time.sleep(0.001)
        return wakes

    @staticmethod
    def idle_load(app):
        """(drawing, whole process): shares of a core over a measured window, if the drawing
        side (the main thread and the rasteriser's threads) stays under 1%; a window that saw
        the last frames before the program noticed it was hidden may not. The capture's
        threads go on working, at about a percent of a core of their own."""
        app._check_running()
        before, start = h.thread_cpu_seconds(app.pid), time.monotonic()
        time.sleep(3.0)  # a measurement window, not a wait for an event
        after, elapsed = h.thread_cpu_seconds(app.pid), time.monotonic() - start
        used = {key: seconds - before.get(key, 0.0) for key, seconds in after.items()}
        drawing = sum(seconds for (tid, name), seconds in used.items()
                      if tid == app.pid or name.startswith("llvmpipe-")) / elapsed
        return (drawing, sum(used.values()) / elapsed) if drawing < 0.01 else None


if __name__ == "__main__":
    unittest.main()
