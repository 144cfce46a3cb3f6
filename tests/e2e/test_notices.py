"""Failures a user started from the menu would not see on the console: a screenshot that
cannot be saved and a start without usable audio input reach the desktop's notification
service too (a real daemon, dunst, on a private session bus), once per cause. Without a bus,
with a bus that has no such service and with one that hangs, nothing changes: the same
console lines, no word about the bus, and keys answered at once.
Also the line of Sonorbit's own after the audio library's message for an input that would not
open, on the servers that give each message."""

import contextlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402
import stacks  # noqa: E402

NO_DEVICE, NOT_OPEN = h.NO_DEVICE, h.NOT_OPEN
MONO_SOURCE, MONO_NOT_OPEN = h.MONO_SOURCE, h.MONO_NOT_OPEN
NOT_CONNECTED_YET = ("Audio capture: the sound server has not connected the input yet; the "
                     "picture stays silent until it does.\n")
JACK_RATE = ("\nRtApiJack::probeDeviceOpen: the requested sample rate (44100) is different than "
             "the JACK server rate (48000).\n\n"
             "Audio capture: the JACK server runs at another sample rate than the 44100 Hz "
             "Sonorbit records at; the picture stays silent. Restart JACK with -r 44100, then "
             "start Sonorbit again.\n")

SAVE_FAILED = re.compile(r"^OF_ERROR: could not save (\S+): No such file or directory$",
                         re.MULTILINE)
NO_SOUND_SUMMARY = "Sonorbit hears no sound"
SAVE_SUMMARY = "Sonorbit could not save the screenshot"


def skip_unless(*commands):
    missing = stacks.missing_commands(*commands)
    if missing:
        raise unittest.SkipTest(f"{', '.join(missing)} not installed "
                                "(scripts/install-packages --tests installs them)")


class SessionBus(h._Context):
    """A private session bus (dbus-daemon) that starts no service by itself, and a monitor
    that records every call made on it."""

    def __init__(self):
        self.address = None
        self._root = self._daemon = self._monitor = self._log = None
        self._fillers = []

    def _start(self):
        skip_unless("dbus-daemon", "dbus-monitor", "dbus-send")
        self._root = Path(tempfile.mkdtemp(prefix="sonorbit-bus-"))
        self.socket = self._root / "bus"
        config = self._root / "session.conf"
        # No service folders: a call to a name nobody owns fails at once.
        config.write_text(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            f"<busconfig><type>session</type><listen>unix:path={self.socket}</listen>"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\""
            " eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
            "</busconfig>\n")
        self._log = open(self._root / "daemon.log", "wb")
        read_end, write_end = os.pipe()
        try:
            self._daemon = h.ProcessGroup(
                ["dbus-daemon", f"--config-file={config}", "--nofork", "--nosyslog",
                 f"--print-address={write_end}"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=self._log,
                stderr=self._log)
            os.close(write_end)
            write_end = None
            with os.fdopen(read_end, "rb") as printed:
                read_end = None
                self.address = printed.readline().decode().strip()
        finally:
            for fd in (read_end, write_end):
                if fd is not None:
                    os.close(fd)
        if not self.address:
            raise RuntimeError(f"dbus-daemon gave no address: {self.daemon_log()}")
        self._monitor_out = open(self._root / "monitor.log", "wb")
        self._monitor = h.ProcessGroup(["dbus-monitor", "--address", self.address],
                                       stdin=subprocess.DEVNULL, stdout=self._monitor_out,
                                       stderr=self._log)
        # The monitor's own registration is the first thing it prints.
        h.poll_until(lambda: "NameAcquired" in self.monitored(), "dbus-monitor to listen")

    def daemon_log(self):
        return (self._root / "daemon.log").read_text(errors="replace")

    def monitored(self):
        return (self._root / "monitor.log").read_text(errors="replace")

    def env(self, base):
        return dict(base, DBUS_SESSION_BUS_ADDRESS=self.address)

    def call(self, *args, check=True):
        return h._run(["dbus-send", f"--bus={self.address}", "--print-reply", *args],
                      dict(os.environ), timeout=10, check=check)

    def owned(self, name):
        result = self.call("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.NameHasOwner", f"string:{name}")
        return "boolean true" in result.stdout.decode()

    def notify_calls(self):
        """Every Notify call the monitor saw so far, as the list of its leading arguments
        (app name, replaces id, icon, summary, body). A call of the test's own goes through
        the monitor last, so every call made before it is in."""
        marker = f"sonorbit-test-marker-{len(self._fillers)}-{os.getpid()}"
        self.call("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus.NameHasOwner", f"string:{marker}")
        h.poll_until(lambda: marker in self.monitored(), "the test's marker call on the monitor")
        calls = []
        for block in re.split(r"\n(?=\S)", self.monitored()):
            if block.startswith("method call") and "member=Notify" in block.splitlines()[0]:
                calls.append(re.findall(r'^\s+(?:string "(.*)"|uint32 (\d+))$', block,
                                        re.MULTILINE)[:5])
        return [[text or number for text, number in args] for args in calls]

    def hang(self):
        """SIGSTOP the bus and fill its socket's queue of connections not yet taken, as a bus
        that hangs: a client's connect then waits as long as the bus does."""
        self._daemon.signal(signal.SIGSTOP)
        while True:
            filler = socket.socket(socket.AF_UNIX)
            filler.setblocking(False)
            try:
                filler.connect(str(self.socket))
            except BlockingIOError:
                filler.close()
                return
            self._fillers.append(filler)

    def __exit__(self, *exc):
        for filler in self._fillers:
            filler.close()
        if self._monitor:
            self._monitor.stop()
            self._monitor_out.close()
        if self._daemon:
            self._daemon.signal(signal.SIGCONT)
            self._daemon.stop()
        if self._log:
            self._log.close()
        if self._root:
            shutil.rmtree(self._root, ignore_errors=True)


class NotificationDaemon(h._Context):
    """dunst, a real notification daemon, on the bus and the X server given; it prints every
    notice it takes."""

    NAME = "org.freedesktop.Notifications"

    def __init__(self, bus, x):
        self.bus, self.x = bus, x
        self._proc = self._dir = None

    def _start(self):
        skip_unless("dunst")
        self._dir = Path(tempfile.mkdtemp(prefix="sonorbit-dunst-"))
        (self._dir / "dunstrc").write_text("[global]\n    font = Monospace 8\n")
        self._out = open(self._dir / "dunst.log", "wb")
        env = self.bus.env(self.x.env())
        env.update(HOME=str(self._dir), XDG_CONFIG_HOME=str(self._dir))
        self._proc = h.ProcessGroup(["dunst", "-config", str(self._dir / "dunstrc"), "-print"],
                                    env=env, stdin=subprocess.DEVNULL, stdout=self._out,
                                    stderr=self._out)

        def serving():
            if not self._proc.running():
                raise RuntimeError(f"dunst exited: {self.log()}")
            return self.bus.owned(self.NAME)

        h.poll_until(serving, f"dunst to own {self.NAME}")

    def log(self):
        return (self._dir / "dunst.log").read_text(errors="replace")

    def summaries(self):
        """The summaries of the notices dunst printed, in order."""
        return re.findall(r"^\s*summary: '(.*)'$", self.log(), re.MULTILINE)

    def __exit__(self, *exc):
        if self._proc:
            self._proc.stop()
            self._out.close()
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)


class JackAt48k(stacks.JackServer):
    """The tests' JACK server, at 48000 Hz instead of the 44100 Hz Sonorbit records at."""

    def _launch(self):
        rate = stacks.JACK_RATE
        stacks.JACK_RATE = 48000
        try:
            super()._launch()
        finally:
            stacks.JACK_RATE = rate


class NoticeTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(h.XServer())

    def program_without_data_folder(self):
        """A copy of the program whose data/ folder is missing, so every save fails."""
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="sonorbit-nodata-")))
        return h.copy_binary(folder)

    def press_p_until_failed(self, app, times):
        for pressed in range(1, times + 1):
            app.key("p")
            app.wait_until(lambda: len(SAVE_FAILED.findall(app.stdout())) >= pressed,
                           f"{pressed} failed saves on stdout")

    def test_each_cause_is_one_notice(self):
        skip_unless("pulseaudio", "pactl")
        hang = h.PulseServer.hang
        cases = [
            # (label, sound, what is done to it before the start, times p is pressed, the one
            #  notice's summary, what its body says (None: the failed save's path and reason),
            #  standard error at the end)
            ("a failed save, pressed three times", h.PulseServer(), None, 3, SAVE_SUMMARY, None,
             ""),
            ("no sound server", h.NoSound(), None, 0, NO_SOUND_SUMMARY,
             "There is no audio input", NO_DEVICE + NOT_OPEN),
            ("a mono default input on PulseAudio", h.PulseServer(channels=1), None, 0,
             NO_SOUND_SUMMARY, "The default input has only one channel",
             MONO_SOURCE + MONO_NOT_OPEN),
            ("a sound server that hangs", h.PulseServer(), hang, 0, NO_SOUND_SUMMARY,
             "The sound server has not connected the input yet", NOT_CONNECTED_YET),
        ]
        for label, sound, prepare, presses, summary, body_says, stderr in cases:
            with self.subTest(label), SessionBus() as bus, NotificationDaemon(bus, self.x) as \
                    daemon, sound:
                if prepare:
                    prepare(sound)
                with h.Sonorbit(bus.env(self.x.env(sound.env())),
                                binary=self.program_without_data_folder()) as app:
                    app.wait_window()
                    self.press_p_until_failed(app, presses)
                    h.assert_escape_ends_promptly(self, app, label)
                    stdout, stderr_at_end = app.stdout(), app.stderr()
                calls = bus.notify_calls()
                self.assertEqual(len(calls), 1, f"Notify calls: {calls}")
                app_name, replaces, icon, shown, body = calls[0]
                self.assertEqual((app_name, replaces, icon, shown),
                                 ("Sonorbit", "0", "sonorbit", summary))
                if body_says is None:
                    # The console line's path and reason.
                    path = SAVE_FAILED.search(stdout).group(1)
                    self.assertEqual(body, f"{path}: No such file or directory")
                else:
                    self.assertTrue(body.startswith(body_says), body)
                h.poll_until(lambda: daemon.summaries() == [summary],
                             f"dunst to print the one notice {summary!r}: {daemon.log()}")
                # The console says what it said without a desktop.
                self.assertEqual(len(SAVE_FAILED.findall(stdout)), presses)
                self.assertEqual(stdout.count("\n"), presses, stdout)
                self.assertEqual(stderr_at_end, stderr)

    def test_without_a_service_nothing_changes(self):
        cases = [
            # (label, how the program's environment reaches a bus)
            ("no bus named, none in the runtime folder",
             lambda env, bus: {k: v for k, v in env.items() if k != "DBUS_SESSION_BUS_ADDRESS"}),
            ("a bus that is not there", lambda env, bus: env),  # the harness's dead address
            ("a bus without a notification service", lambda env, bus: bus.env(env)),
            ("a bus that hangs", lambda env, bus: bus.env(env)),
        ]
        for label, reach in cases:
            with self.subTest(label), SessionBus() as bus, h.NoSound() as sound:
                if label == "a bus that hangs":
                    bus.hang()
                binary = self.program_without_data_folder()
                env = reach(self.x.env(sound.env()), bus)
                with h.Sonorbit(env, binary=binary) as app:
                    # The start's notice is on its way by the first frame: a notice that
                    # waited on the bus would hold the window back for ever.
                    app.wait_window()
                    self.press_p_until_failed(app, 1)
                    # Answered at once, while a notice of the failure waits on the bus.
                    (binary.parent / "data").mkdir()
                    app.key("p")
                    h.wait_new_pngs(binary.parent / "data")
                    # The exit waits no longer than it would without a bus.
                    h.assert_escape_ends_promptly(self, app, label)
                    self.assertEqual(len(SAVE_FAILED.findall(app.stdout())), 1)
                    self.assertEqual(app.stdout().count("\n"), 1, app.stdout())
                    self.assertEqual(app.stderr(), NO_DEVICE + NOT_OPEN)
                if label != "a bus that hangs":
                    self.assertEqual(bus.notify_calls(), [])
                self.assertEqual(dbus_daemons_on(self.x.display), [],
                                 "a bus started for the program")


def dbus_daemons_on(display):
    """dbus-daemon and dbus-launch processes that were started for this X display: D-Bus's
    autolaunch would start them for a client that finds no bus."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            name = (entry / "comm").read_text().strip()
            if name not in ("dbus-daemon", "dbus-launch"):
                continue
            environment = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if f"DISPLAY={display}".encode() in environment:
            found.append((int(entry.name), name))
    return found


class PlainWordsTest(unittest.TestCase):
    """After the library's message for an input that would not open, one line of Sonorbit's
    own says what it means and what to do; the library's lines stay as they were."""

    def test_each_open_failure_is_explained(self):
        cases = [
            # (label, sound, stderr once drawing, stderr at the end)
            ("no sound server, no card", h.NoSound, NO_DEVICE, NO_DEVICE + NOT_OPEN),
            ("a mono default input on PulseAudio", lambda: h.PulseServer(channels=1),
             MONO_SOURCE, MONO_SOURCE + MONO_NOT_OPEN),
            ("JACK at 48000 Hz", JackAt48k, JACK_RATE, JACK_RATE + NOT_OPEN),
        ]
        with h.XServer() as x:
            for label, make_sound, started, ended in cases:
                with self.subTest(label):
                    sound = make_sound()
                    skip_unless(*getattr(sound, "COMMANDS", ()))
                    with contextlib.ExitStack() as stack:
                        env = x.env()
                        if isinstance(sound, stacks.JackServer):
                            # No desktop server answers, so JACK is asked.
                            env = stack.enter_context(stacks.Silence()).env(env)
                        stack.enter_context(sound)
                        app = stack.enter_context(h.Sonorbit(sound.env(env)))
                        app.wait_window()
                        app.wait_picture(h.shows_constant((0.0, 0.0)))
                        # The stream is set up before the first frame: its lines are out.
                        self.assertEqual(app.stderr(), started)
                        app.key("Escape")
                        self.assertEqual(app.wait_exit(), 0)
                        self.assertEqual(app.stderr(), ended)


if __name__ == "__main__":
    unittest.main()
