"""End-to-end test harness for Sonorbit: the processes, servers and window a test works
with. What the window must show, and reading pictures back, is picture_model.py's.

Run the tests with Debian's interpreter (it has Pillow), from the repo root:

    /usr/bin/python3 -m unittest discover -s tests/e2e

The program under test is $SONORBIT_BIN, or Sonorbit at the repo root. A test that
saves screenshots runs copy_binary(tmpdir) instead, so the data/ beside it is its own.

Every test builds its own world and tears it down again:

    with XServer() as x, PulseServer() as pulse:
        pulse.feed(0.25, -0.5)
        with Sonorbit(x.env(pulse.env())) as app:
            app.wait_window()
            img = app.wait_picture(lambda im: pixel(im, 0, 384) != BACKGROUND)
            app.key("Escape")
            assert app.wait_exit() == 0

- XServer: a private Xvfb on a display number it picks itself (-displayfd).
- PulseServer: a private PulseAudio daemon whose default source is the
  monitor of a float32 null sink; feed() plays constant frames into it.
- NoSound: an environment in which no sound server can be reached.
- ServerlessDesktop: no sound server either, for a program run as an unprivileged user
  whose libpulse would start one; it tells what any client started.
- Sonorbit: the program in its own process group, with its window found,
  moved to (0, 0), grabbed, sent keys and close requests.

Every wait polls for an event with a generous timeout; every process started
here is stopped through its process group when its context exits.
On a picture timeout the last grab is saved under $SONORBIT_E2E_ARTIFACTS
(default: a sonorbit-e2e-artifacts folder in the temp dir).
"""

import contextlib
import ctypes
import ctypes.util
import functools
import os
import pwd
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

# The picture model is a module of its own; its names stay here too, since the tests and
# bench/ use them as h.<name>.
from picture_model import (  # noqa: F401
    BACKGROUND, CHANNEL_LENGTH, CIRCLE_SIDES, EDGE_SLACK, PNG_SIGNATURE, ROW_Y, PngInfo,
    centre_left, centre_right, circles, expected_colour_left, expected_colour_right,
    expected_picture, expected_radius, expected_row, extent, half_width, load_png, parse_xwd,
    picture_mismatches, pixel, png_info, radius_on_column, radius_on_row, row_mismatches,
    row_pixels, screenshot_name, screenshot_names, shows_constant, vertical_reach)

REPO_ROOT = Path(__file__).resolve().parents[2]
TIMEOUT = 30.0  # generous: CI machines may be slow and busy
POLL = 0.05
ARTIFACTS = Path(os.environ.get("SONORBIT_E2E_ARTIFACTS",
                                Path(tempfile.gettempdir()) / "sonorbit-e2e-artifacts"))


class HarnessTimeout(AssertionError):
    """An awaited event did not happen; an AssertionError so tests fail, not error."""


class ProgramExited(AssertionError):
    """The program ended while the test was still waiting on it."""


def poll_until(condition, what, timeout=TIMEOUT, interval=POLL, seen=None):
    """Return condition()'s first truthy value, polling until timeout. A timeout says what
    the last look found: seen() where given, else condition()'s last value unless that was a
    bare None or False."""
    deadline = time.monotonic() + timeout
    polls = 0
    while True:
        value = condition()
        polls += 1
        if value:
            return value
        if time.monotonic() >= deadline:
            message = f"timed out after {timeout:g}s ({polls} looks) waiting for {what}"
            try:
                found = seen() if seen else value
            except Exception as error:  # the description must not hide the timeout
                found = f"(could not tell: {error!r})"
            if seen or found not in (None, False):
                text = found if isinstance(found, str) else repr(found)
                message += f"; the last look found: {text[-3000:]}"
            raise HarnessTimeout(message)
        time.sleep(interval)


def default_binary():
    return Path(os.environ.get("SONORBIT_BIN", REPO_ROOT / "Sonorbit"))


def copy_binary(dest_dir, binary=None):
    """Copy the program into dest_dir, so the data/ folder beside it is the test's own."""
    return Path(shutil.copy2(binary or default_binary(), dest_dir))


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1
_CLONE_NEWNS = 0x00020000
_CLONE_NEWUSER = 0x10000000


def _die_with_parent():
    # Should the test runner itself be killed (so no __exit__ runs), its helpers die with it.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


# An environment that holds this variable starts its processes inside the PrivateShm it names
# (see PrivateShm.env()); the variable itself is taken out before they start.
PRIVATE_SHM = "SONORBIT_E2E_PRIVATE_SHM"
_private_shms = {}  # PRIVATE_SHM's value -> the PrivateShm


def _child_setup(popen_args, dies_with_parent=True):
    """Popen arguments for a child of the harness: dying with the test (where asked), and
    inside the private /dev/shm its environment names, without the variable that names it."""
    env = popen_args.get("env")
    token = env.get(PRIVATE_SHM) if env is not None else None
    if token is None:
        return dict(popen_args, preexec_fn=_die_with_parent) if dies_with_parent else popen_args
    env = {k: v for k, v in env.items() if k != PRIVATE_SHM}
    shm = _private_shms.get(token)
    if shm is None:
        # Ended, with all it held: the process meets none of it, outside as well.
        return _child_setup(dict(popen_args, env=env), dies_with_parent)
    if popen_args.get("user") is not None:
        # Popen changes the user before the preexec function runs, and an ordinary user
        # may not join the namespace.
        raise ValueError("a process inside a private /dev/shm runs as the tests' own user")
    return dict(popen_args, env=env, preexec_fn=shm.joiner(popen_args.get("cwd")))


class ProcessGroup:
    """A child process leading its own process group, stopped through that group."""

    def __init__(self, argv, **popen_args):
        self.popen = subprocess.Popen(argv, start_new_session=True, **_child_setup(popen_args))
        self.pid = self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def signal(self, sig):
        try:
            os.killpg(self.pid, sig)
        except ProcessLookupError:
            pass

    def stop(self, grace=5.0):
        """SIGTERM the group, SIGKILL it if the leader lingers; return the exit status."""
        self.signal(signal.SIGTERM)
        try:
            self.popen.wait(grace)
        except subprocess.TimeoutExpired:
            pass
        return self.kill()

    def kill(self):
        self.signal(signal.SIGKILL)  # also reaches children the leader left behind
        return self.popen.wait()


def _run(argv, env, timeout=TIMEOUT, check=True):
    """Run a short-lived tool; its stderr goes into the error message."""
    result = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=timeout, **_child_setup({"env": env}, dies_with_parent=False))
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, argv))} exited {result.returncode}: "
                           f"{result.stderr.decode(errors='replace').strip()}")
    return result


class _Context:
    """Tears down whatever a failed __enter__ had started."""

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self


# ---------------------------------------------------------------- X server

# The displays of the running servers that reset when their last client leaves: no client of
# the harness may come and go there unasked, not even to release keys.
_RESETTING_DISPLAYS = set()


class XServer(_Context):
    """resets_when_idle: a server as Xvfb and xinit start one by default, which resets when its
    last client leaves; it is not probed with a client of the harness (the probe's leaving would
    reset it), and it logs each client's connection and end (client_log())."""

    def __init__(self, screen="1280x1024x24", resets_when_idle=False, args=()):
        self.screen = screen
        self.resets_when_idle = resets_when_idle
        self.args = tuple(args)  # more Xvfb options, e.g. ("-audit", "2") to log each client
        self.display = self.pid = None
        self._proc = None
        self._log = tempfile.TemporaryFile()

    def _start(self):
        # A number Xvfb picks itself is the lowest free one, so a server that has just
        # stopped hands its number straight to the next, and a client can still reach the
        # old one's abstract socket while it goes away. Numbers drawn at random from a wide
        # range are not reused at once; a taken one makes Xvfb exit, and another is tried.
        for attempt in range(20):
            number = random.randrange(100, 10000)
            try:
                self._start_on(number)
                return
            except RuntimeError:
                if attempt == 19:
                    raise

    def _start_on(self, number):
        read_end, write_end = os.pipe()
        try:
            try:
                # -noreset: by default Xvfb resets when its last running client leaves, and
                # the reset drops clients still in their connection setup; a window poll
                # leaving while a slow program (under valgrind) connected made it fail to
                # open its display.
                self._proc = ProcessGroup(
                    ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0",
                     self.screen, "-nolisten", "tcp",
                     *(["-audit", "4"] if self.resets_when_idle else ["-noreset"]), *self.args],
                    pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                    stdout=self._log, stderr=self._log)
                self.pid = self._proc.pid
            finally:
                os.close(write_end)  # else Xvfb's death would not show as EOF
            self.display = ":" + self._read_display_number(read_end)
        finally:
            os.close(read_end)
        if self.resets_when_idle:
            _RESETTING_DISPLAYS.add(self.display)
        # Xvfb writes the number once it listens; a served client proves it is usable.
        if not self.resets_when_idle:
            poll_until(self._serves_clients, f"Xvfb on {self.display} to serve clients",
                       seen=lambda: f"Xvfb's log: {self.log()[-1500:]}")

    def _serves_clients(self):
        if not self._proc.running():
            raise RuntimeError(f"Xvfb exited before it was ready: {self.log()}")
        return _run(["xwininfo", "-root"], self.env(), check=False).returncode == 0

    def _read_display_number(self, fd):
        # Xvfb writes the number once it accepts clients.
        number = b""
        deadline = time.monotonic() + TIMEOUT
        while not number.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
                raise HarnessTimeout(f"Xvfb gave no display number: {self.log()}")
            chunk = os.read(fd, 64)
            if not chunk:
                raise RuntimeError(f"Xvfb exited before it was ready: {self.log()}")
            number += chunk
        return number.decode().strip()

    def env(self, base=None):
        """base (default: os.environ) with DISPLAY pointing here."""
        return dict(os.environ if base is None else base, DISPLAY=self.display)

    def log(self):
        self._log.seek(0)
        return self._log.read().decode(errors="replace")

    _AUDIT = re.compile(r"client (\d+) (connected|disconnected)(?:.* pid=(\d+))?")

    def client_log(self):
        """For a server that resets when idle: [(client number, "connected" or
        "disconnected", pid or None)] in the order the server logged them."""
        return [(int(m.group(1)), m.group(2), int(m.group(3)) if m.group(3) else None)
                for m in self._AUDIT.finditer(self.log())]

    def __exit__(self, *exc):
        if self._proc:
            self._proc.stop()
        _RESETTING_DISPLAYS.discard(self.display)
        self._log.close()


# ---------------------------------------------------------------- a private /dev/shm

class PrivateShmUnavailable(RuntimeError):
    """This machine does not let the tests make a mount namespace of their own."""


def _mount_namespace(pid):
    """(device, inode) naming the mount namespace of a process, or None when it cannot be read
    (ended, or not ours to look at)."""
    try:
        info = os.stat(f"/proc/{pid}/ns/mnt")
    except OSError:
        return None
    return info.st_dev, info.st_ino


class PrivateShm(_Context):
    """A /dev/shm of its own for the processes started with env(): a mount namespace with a
    fresh tmpfs on /dev/shm, held by a small process of the harness. JACK keeps its registry of
    running servers there, one for the whole machine (8 entries, and a killed jackd keeps its
    own); inside, a test's servers and clients meet no other JACK state and leave none: the
    tmpfs goes with the namespace's last process, however the test ends, since every process
    of the harness dies with the test. Where the tests are not root, a user namespace (the
    tests' user as its root) allows the mount, and the processes inside run as its root."""

    def __init__(self):
        self.token = None
        self.pid = None  # the holder's
        self._holder = None
        self._joins = []  # (namespace file descriptor, its kind), in the order to join them
        self._namespace = None
        self._own_user = False

    def _start(self):
        # Root makes the mount namespace alone; an ordinary user (or root in a container
        # without the right to mount) needs a user namespace of its own for it.
        attempts = [[], ["--user", "--map-root-user"]] if os.geteuid() == 0 else \
            [["--user", "--map-root-user"]]
        for attempt, own_user in enumerate(attempts, 1):
            try:
                self._start_holder(own_user)
                break
            except PrivateShmUnavailable:
                self._end_holder()
                if attempt == len(attempts):
                    raise
        folder = f"/proc/{self.pid}/ns/"
        kinds = [("user", _CLONE_NEWUSER)] if self._own_user else []
        for kind, flag in kinds + [("mnt", _CLONE_NEWNS)]:
            self._joins.append((os.open(folder + kind, os.O_RDONLY | os.O_CLOEXEC), flag))
        self._namespace = _mount_namespace(self._holder.pid)
        if self._namespace is None or self._namespace == _mount_namespace(os.getpid()):
            raise PrivateShmUnavailable("the holder of the private /dev/shm has no mount "
                                        "namespace of its own")
        self.token = f"{os.getpid()}-{self._holder.pid}"
        _private_shms[self.token] = self

    def _start_holder(self, own_user):
        # The holder ends when its standard input does: with this context, or with the test.
        try:
            self._holder = ProcessGroup(
                ["unshare", *own_user, "--mount", "--propagation", "private", "sh", "-c",
                 "mount -t tmpfs -o mode=1777 sonorbit-e2e-shm /dev/shm && echo ready && "
                 "exec cat >/dev/null 2>&1"],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        except OSError as error:
            raise PrivateShmUnavailable(f"cannot make a private /dev/shm: {error}") from None
        self.pid = self._holder.pid
        self._own_user = bool(own_user)
        self._await_holder()

    def _end_holder(self):
        if self._holder:
            self._holder.popen.stdin.close()
            self._holder.kill()
            self._holder.popen.stdout.close()
            self._holder.popen.stderr.close()
            self._holder = None

    def _await_holder(self):
        out = self._holder.popen.stdout
        deadline = time.monotonic() + TIMEOUT
        line = b""
        while not line.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([out], [], [], remaining)[0]:
                raise HarnessTimeout(f"no private /dev/shm after {TIMEOUT:g}s: its holder "
                                     f"(unshare) printed {line!r}")
            chunk = os.read(out.fileno(), 64)
            if not chunk:
                self._holder.popen.wait()
                why = self._holder.popen.stderr.read().decode(errors="replace").strip()
                raise PrivateShmUnavailable(
                    f"cannot make a private /dev/shm (unshare exited "
                    f"{self._holder.popen.returncode}: {why}); the JACK tests need root or "
                    "user namespaces for ordinary users")
            line += chunk

    def env(self, base=None):
        """base (default: os.environ) for processes inside this /dev/shm."""
        return dict(os.environ if base is None else base, **{PRIVATE_SHM: self.token})

    def joiner(self, cwd):
        """The preexec function of a child that joins the namespace before it runs."""
        cwd = os.path.abspath(cwd if cwd is not None else os.getcwd())
        joins = list(self._joins)

        def join():
            for fd, kind in joins:
                if _libc.setns(fd, kind) != 0:
                    raise OSError(ctypes.get_errno(), "setns into the private /dev/shm")
            os.chdir(cwd)  # joining a mount namespace moved it to the root
            _die_with_parent()  # after the joins: a change of credentials clears it
        return join

    def members(self):
        """The processes inside, other than the holder."""
        return [pid for pid in map(int, filter(str.isdigit, os.listdir("/proc")))
                if pid != self._holder.pid and _mount_namespace(pid) == self._namespace]

    def _kill_members(self):
        handles = {}
        for pid in self.members():
            try:
                handle = os.pidfd_open(pid)
            except OSError:
                continue  # ended meanwhile
            try:
                # The handle holds the process: checked again, the number cannot be another's.
                if _mount_namespace(pid) == self._namespace:
                    signal.pidfd_send_signal(handle, signal.SIGKILL)
                    handles[pid] = handle
                    continue
            except OSError:
                pass
            os.close(handle)
        try:
            # A handle reads as ready once its process has ended; the numbers may be reused.
            def running():
                return [pid for pid, handle in handles.items()
                        if not select.select([handle], [], [], 0)[0]]

            poll_until(lambda: not running(), "the processes left in the private /dev/shm to end",
                       seen=lambda: f"still running: {running()}")
        finally:
            for handle in handles.values():
                os.close(handle)

    def __exit__(self, *exc):
        _private_shms.pop(self.token, None)
        if self._holder:
            if self._namespace:
                # Whatever a process started inside and left behind: a daemon that left its
                # process group, say.
                self._kill_members()
        self._end_holder()
        for fd, _ in self._joins:
            os.close(fd)
        self._joins = []


# ---------------------------------------------------------------- sound

class _PrivateSoundDirs:
    """Private HOME and XDG_RUNTIME_DIR, so no client ever meets a user's sound server."""

    def __init__(self, prefix):
        self.root = Path(tempfile.mkdtemp(prefix=prefix))
        self.runtime = self.root / "runtime"
        self.home = self.root / "home"
        self.runtime.mkdir(mode=0o700)
        self.home.mkdir()
        # A client that cannot connect must not start a daemon of its own.
        self.client_conf = self.root / "client.conf"
        self.client_conf.write_text("autospawn = no\n")

    def env(self, base, pulse_server):
        env = {k: v for k, v in (os.environ if base is None else base).items()
               if not k.startswith(("PULSE_", "JACK_"))}
        env.update(
            HOME=str(self.home),
            XDG_RUNTIME_DIR=str(self.runtime),
            XDG_CONFIG_HOME=str(self.home / ".config"),
            PULSE_SERVER=pulse_server,
            PULSE_CLIENTCONFIG=str(self.client_conf),
            # pulseaudio autolaunches a dbus-daemon when it sees DISPLAY; give it a dead bus.
            DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.runtime / 'no-bus'}",
            # libjack would otherwise start jackd, or join a user's JACK server.
            JACK_NO_START_SERVER="1",
            JACK_DEFAULT_SERVER=f"sonorbit-e2e-none-{os.getpid()}",
        )
        return env

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class NoSound(_Context):
    """An environment with no sound server at all: opening audio input fails."""

    def __init__(self):
        self._dirs = None

    def _start(self):
        self._dirs = _PrivateSoundDirs("sonorbit-nosound-")
        self.socket = self._dirs.runtime / "pulse" / "native"  # never created

    def env(self, base=None):
        return self._dirs.env(base, f"unix:{self.socket}")

    def __exit__(self, *exc):
        if self._dirs:
            self._dirs.remove()


def unprivileged_user():
    """The pwd entry of a user libpulse treats as an ordinary one: the tests' own, or nobody
    when they run as root (libpulse never starts a server for root); None if there is none."""
    if os.getuid() != 0:
        return pwd.getpwuid(os.getuid())
    try:
        return pwd.getpwnam("nobody")
    except KeyError:
        return None


def as_user(user):
    """Popen arguments that run a child as `user` (a pwd entry; None: as the tests' user)."""
    if user is None or user.pw_uid == os.getuid():
        return {}
    return {"user": user.pw_uid, "group": user.pw_gid, "extra_groups": []}


def thread_cpu_seconds(pid):
    """{(tid, name): CPU time (user and system) so far} of each thread of a running process."""
    ticks = os.sysconf("SC_CLK_TCK")
    times = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            stat = (task / "stat").read_text()
        except OSError:
            continue  # ended meanwhile
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        times[(int(task.name), name)] = (int(fields[11]) + int(fields[12])) / ticks
    return times


def process_runs(pid):
    """Whether pid is alive and not a zombie (a daemon that left its parent is reaped by init,
    at init's own pace)."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] not in "ZX"


def _name_if_it_carries(pid, entry):
    """A process's name if its environment holds `entry`, else None."""
    try:
        if entry in Path(f"/proc/{pid}/environ").read_bytes().split(b"\0"):
            return Path(f"/proc/{pid}/comm").read_text(errors="replace").strip()
    except OSError:
        pass  # ended meanwhile, or not ours to read
    return None


class ServerlessDesktop(_Context):
    """No sound server, for a program run as `user`, whose libpulse would start one as a
    desktop session's may: no server is named and the client configuration allows it
    (autospawn = yes, as Debian sets it on machines without systemd). The private folders
    belong to that user; binary() is a copy of the program that user can run.

    started_servers() lists what any client has started from this environment, found by its
    runtime folder; they are killed by id on exit."""

    def __init__(self, user):
        self.user = user
        self._dirs = None

    def _start(self):
        self._dirs = _PrivateSoundDirs("sonorbit-desktop-")
        self._dirs.client_conf.write_text("autospawn = yes\n")
        self._dirs.root.chmod(0o755)  # mkdtemp's 0700 would keep the user out
        self._dirs.client_conf.chmod(0o644)
        for folder in (self._dirs.runtime, self._dirs.home):
            os.chown(folder, self.user.pw_uid, self.user.pw_gid)

    def env(self, base=None):
        env = self._dirs.env(base, pulse_server="")
        del env["PULSE_SERVER"]  # libpulse searches its default places, as on a desktop
        env["USER"] = env["LOGNAME"] = self.user.pw_name
        return env

    def binary(self):
        """A copy of the program in a folder the user can reach (the tests' may not be)."""
        return copy_binary(self._dirs.root)

    def started_servers(self, but=()):
        """(processes, sockets): [(pid, name)] of the processes other than those in `but`
        that run in this environment, and the sockets in its folders; what a sound server
        started by some client leaves."""
        entry = f"XDG_RUNTIME_DIR={self._dirs.runtime}".encode()
        pids = [int(d.name) for d in Path("/proc").iterdir() if d.name.isdigit()]
        processes = [(pid, name) for pid in pids if pid not in but
                     for name in [_name_if_it_carries(pid, entry)] if name is not None]
        sockets = [str(path) for path in self._dirs.root.rglob("*") if path.is_socket()]
        return processes, sockets

    def __exit__(self, *exc):
        if self._dirs:
            killed = [pid for pid, _ in self.started_servers()[0]]
            for pid in killed:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            # A kill takes effect when the process next runs, and dying takes a while: wait
            # until each is gone or a zombie.
            poll_until(lambda: not any(map(process_runs, killed)), "the started servers to end",
                       seen=lambda: f"still running: {[p for p in killed if process_runs(p)]}")
            self._dirs.remove()


class PulseServer(_Context):
    """A private PulseAudio daemon with a float32le 44100 Hz null sink as default sink,
    whose monitor is the default source.

    The fresh sink's first block lasts its 2 s maximum latency, so recording clients get
    their first data about 2 s after the daemon starts; from then on fed frames reach them
    within milliseconds, bit-exact.
    """

    RATE = 44100

    def __init__(self, channels=2, sink="sonorbit_test"):
        if channels not in (1, 2):
            raise ValueError("channels must be 1 or 2")
        self.channels = channels
        self.sink = sink
        self.monitor = sink + ".monitor"
        self.default_source = self.monitor
        self.pid = None
        self.feeder = None  # the pacat ProcessGroup while feeding
        self._dirs = self._log = self._daemon = self._writer = None

    def _start(self):
        self._dirs = _PrivateSoundDirs("sonorbit-pulse-")
        self.socket = self._dirs.runtime / "native"
        config = self._dirs.root / "daemon.pa"
        # .fail: a line that does not load ends the daemon, so the wait below fails at once.
        config.write_text(
            ".fail\n"
            f"load-module module-native-protocol-unix socket={self.socket} auth-anonymous=1\n"
            + self._devices_config())
        self._log = open(self._dirs.root / "daemon.log", "wb")
        # pacat under a name of its own, so a `pkill pacat` elsewhere cannot end our feed.
        self._pacat = self._dirs.root / "sonorbit-e2e-feed"
        self._pacat.symlink_to(shutil.which("pacat") or "/usr/bin/pacat")
        self._launch()

    def _launch(self):
        """Start the daemon on the prepared folder and wait until it answers."""
        env = self.env()
        env.pop("DISPLAY", None)
        self._daemon = ProcessGroup(
            ["pulseaudio", "-n", "-F", str(self._dirs.root / "daemon.pa"), "--daemonize=no",
             "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no", "--high-priority=no",
             "--log-target=stderr"],
            env=env, cwd=self._dirs.root, stdin=subprocess.DEVNULL,
            stdout=self._log, stderr=self._log)
        self.pid = self._daemon.pid
        expected = f"Default Source: {self.default_source}"
        answer = "no answer yet"

        def answers():
            nonlocal answer
            if not self._daemon.running():
                raise RuntimeError(f"pulseaudio exited {self._daemon.popen.returncode}: "
                                   f"{self.log()}")
            try:
                result = self.pactl("info", check=False, timeout=5)
            except subprocess.TimeoutExpired:
                answer = "pactl info took over 5 s"
                return False  # starved by a program drawing on few cores: slow, not gone
            answer = (result.stdout + result.stderr).decode(errors="replace")
            return result.returncode == 0 and expected in result.stdout.decode()

        poll_until(answers, f"pulseaudio to answer on {self.socket} with {expected!r}",
                   seen=lambda: f"pactl info: {answer}\ndaemon log: {self.log()[-1500:]}")

    def _devices_config(self):
        """daemon.pa lines after the native protocol's: the sink and the defaults."""
        channel_map = "front-left,front-right" if self.channels == 2 else "mono"
        return (f"load-module module-null-sink sink_name={self.sink} format=float32le"
                f" rate={self.RATE} channels={self.channels} channel_map={channel_map}\n"
                f"set-default-sink {self.sink}\n"
                f"set-default-source {self.monitor}\n")

    def env(self, base=None):
        """Client environment: base (default: os.environ) pointed at this daemon only."""
        return self._dirs.env(base, f"unix:{self.socket}")

    def pactl(self, *args, check=True, timeout=TIMEOUT):
        return _run(["pactl", *args], self.env(), timeout=timeout, check=check)

    def log(self):
        return (self._dirs.root / "daemon.log").read_text(errors="replace")

    def feed(self, left, right=None, sink=None):
        """Play a constant frame into the sink (or another one of the server) until
        stop_feed(); a mono server takes left only."""
        values = (left,) if right is None else (left, right)
        if len(values) != self.channels:
            raise ValueError(f"{self.channels}-channel server fed {len(values)} values")
        self.feed_frames(struct.pack(f"<{len(values)}f", *values), sink)

    def feed_frames(self, frames, sink=None):
        """Play the interleaved float32le frames in `frames` over and over, replacing any feed."""
        frame_size = 4 * self.channels
        if not frames or len(frames) % frame_size:
            raise ValueError(f"need a whole number of {frame_size}-byte frames")
        self.stop_feed()
        chunk = frames * max(1, 16384 // len(frames))
        self.feeder = ProcessGroup(
            [str(self._pacat), "--playback", "--raw", "--format=float32le", f"--rate={self.RATE}",
             f"--channels={self.channels}", f"--device={sink or self.sink}"],
            env=self.env(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=self._log)
        pipe = self.feeder.popen.stdin

        def write():
            # The server takes data only as fast as it plays it, so writes block and pace this.
            try:
                while True:
                    pipe.write(chunk)
                    pipe.flush()
            except OSError:
                pass  # pacat ended: stopped by stop_feed(), or its server went away

        self._writer = threading.Thread(target=write, name="pulse-feed", daemon=True)
        self._writer.start()

    def stop_feed(self):
        if self.feeder is None:
            return
        self.feeder.kill()  # ends the writer with EPIPE
        self._writer.join(TIMEOUT)
        try:
            self.feeder.popen.stdin.close()
        except OSError:
            pass
        self.feeder = self._writer = None

    def kill(self):
        """SIGKILL the daemon, as a crash would."""
        self._daemon.kill()

    def restart(self):
        """After kill(): a new daemon on the same socket, devices and defaults, as a user's
        restart of the server gives; feed() it anew."""
        self.stop_feed()
        self._launch()

    def hang(self):
        """SIGSTOP the daemon, as a server that hangs: its socket still takes connections,
        and nothing answers on them until resume()."""
        self._daemon.signal(signal.SIGSTOP)

    def resume(self):
        self._daemon.signal(signal.SIGCONT)

    def __exit__(self, *exc):
        self.stop_feed()
        if self._daemon:
            self.resume()  # a hung daemon would not take its SIGTERM
            self._daemon.stop()
        if self._log:
            self._log.close()
        if self._dirs:
            self._dirs.remove()


# ---------------------------------------------------------------- X windows

_WINDOW_LINE = re.compile(r'^\s*(0x[0-9a-fA-F]+) (?:\(has no name\)|"(.*)"):')


def top_level_windows(env):
    """[(window id, name or None)] of the root's children on env's DISPLAY."""
    out = _run(["xwininfo", "-root", "-children"], env).stdout.decode(errors="replace")
    found = []
    for line in out.splitlines():
        match = _WINDOW_LINE.match(line)
        if match:
            found.append((int(match.group(1), 16), match.group(2)))
    return found


class Window:
    def __init__(self, env, wid):
        self.env = env
        self.id = wid

    def info(self):
        """xwininfo's 'Key: value' lines as a dict."""
        out = _run(["xwininfo", "-id", str(self.id)], self.env).stdout.decode(errors="replace")
        return dict(line.strip().split(": ", 1) for line in out.splitlines() if ": " in line)

    def map_state(self):
        """IsViewable, IsUnviewable (mapped, under an unmapped parent) or IsUnMapped; "gone"
        for a window destroyed since it was listed."""
        try:
            return self.info().get("Map State")
        except RuntimeError:
            return "gone"

    def viewable(self):
        return self.map_state() == "IsViewable"

    def geometry(self):
        """(x, y, width, height) of the window on the screen."""
        info = self.info()
        return tuple(int(info[key]) for key in ("Absolute upper-left X", "Absolute upper-left Y",
                                                "Width", "Height"))

    def wm_class(self):
        """(instance, class) of the window's WM_CLASS property, or None when it has none."""
        out = _run(["xprop", "-id", str(self.id), "WM_CLASS"], self.env).stdout.decode(
            errors="replace")
        match = re.fullmatch(r'WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"\n', out)
        return match.groups() if match else None

    def _xdotool(self, *args):
        _run(["xdotool", *args], self.env)

    def move(self, x, y):
        self._xdotool("windowmove", "--sync", str(self.id), str(x), str(y))

    def resize(self, width, height):
        self._xdotool("windowsize", "--sync", str(self.id), str(width), str(height))

    def focus(self):
        self._xdotool("windowfocus", "--sync", str(self.id))

    def key(self, *keysyms):
        """Send keysyms in order, each pressed and released, in one xdotool call."""
        # --window sends the key straight to the window, so no focus is needed.
        self._xdotool("key", "--window", str(self.id), *keysyms)

    def key_that_may_end(self, *keysyms):
        """As key(), where a key may end the program."""
        try:
            self.key(*keysyms)
        except RuntimeError as error:
            # A key that ends the program can destroy the window before xdotool sends its
            # release; whether the program really exited is the caller's to check.
            if "BadWindow" not in str(error):
                raise
            # Sent to a focused window, the press was real (XTEST): left down, the X server
            # would repeat it into the next program started on it.
            release_held_keys(self.env["DISPLAY"])

    def pointer(self, x, y):
        """Move the real pointer to (x, y) inside the window."""
        # No --sync: it waits for a motion that never comes when the pointer is there already.
        self._xdotool("mousemove", "--window", str(self.id), str(x), str(y))

    def button(self, number, action="click"):
        """Real (XTEST) button input where the pointer is: action is click, mousedown or
        mouseup; buttons 4 and 5 are the wheel."""
        if action not in ("click", "mousedown", "mouseup"):
            raise ValueError(f"unknown button action {action!r}")
        self._xdotool(action, str(number))

    def grab(self):
        """The window's content (no border) as an RGB image; it must lie wholly on the screen."""
        return parse_xwd(_run(["xwd", "-id", str(self.id), "-silent", "-nobdrs"],
                              self.env).stdout)

    def close_request(self):
        """Ask the window to close as a window manager would: a WM_DELETE_WINDOW ClientMessage."""
        _send_wm_delete(self.env["DISPLAY"], self.id)


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    # XSendEvent reads a whole XEvent, which is 24 longs.
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_XA_CARDINAL = 6
_PROP_MODE_REPLACE = 0


@functools.lru_cache(maxsize=None)
def _libx11():
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    lib.XSetErrorHandler.restype = ctypes.c_void_p
    lib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
    lib.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XCreateSimpleWindow.restype = ctypes.c_ulong
    lib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    lib.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    lib.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    lib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                    ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_void_p,
                                    ctypes.c_int]
    lib.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    return lib


def keys_held(display):
    """The keycodes the X server on display has down."""
    xlib = _libx11()
    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        keymap = ctypes.create_string_buffer(32)
        xlib.XQueryKeymap(dpy, keymap)
    finally:
        xlib.XCloseDisplay(dpy)
    return [8 * i + bit for i, byte in enumerate(keymap.raw) for bit in range(8)
            if byte >> bit & 1]


def release_held_keys(display):
    """Release through XTEST every key the X server on display has down; return their
    keycodes. Releasing a key that is up would be no news to anyone, but only those down
    are released. A server that takes no connection at the moment holds no keys for the next
    client: one that resets when its last client leaves is resetting, which lets every key go.
    Such a server of the harness's own is not asked at all: the asking client's leaving would
    reset it under a program that is connecting just then."""
    if display in _RESETTING_DISPLAYS:
        return []
    try:
        held = keys_held(display)
    except RuntimeError:
        return []
    if not held:
        return held
    xlib = _libx11()
    xtst = _libxtst()
    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        for keycode in held:
            xtst.XTestFakeKeyEvent(dpy, keycode, 0, 0)  # a release, at once
        xlib.XSync(dpy, 0)
    finally:
        xlib.XCloseDisplay(dpy)
    return held


@functools.lru_cache(maxsize=None)
def _libxtst():
    lib = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    lib.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                      ctypes.c_ulong]
    return lib


@contextlib.contextmanager
def _x_connection(display):
    """(Xlib, a connection to display, the X errors met on it): Xlib's default handler
    exit()s the whole test process on e.g. BadWindow, so errors are collected instead."""
    xlib = _libx11()
    errors = []
    handler = _X_ERROR_HANDLER(lambda dpy, err: errors.append(err) or 0)
    previous = xlib.XSetErrorHandler(ctypes.cast(handler, ctypes.c_void_p))
    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        xlib.XSetErrorHandler(previous)
        raise RuntimeError(f"cannot open display {display}")
    try:
        yield xlib, dpy, errors
    finally:
        xlib.XCloseDisplay(dpy)
        xlib.XSetErrorHandler(previous)


def _send_wm_delete(display, wid):
    with _x_connection(display) as (xlib, dpy, errors):
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = wid
        event.xclient.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        sent = xlib.XSendEvent(dpy, wid, 0, 0, ctypes.byref(event))
        xlib.XSync(dpy, 0)  # delivers the event and any error before we look
    if not sent or errors:
        raise RuntimeError(f"WM_DELETE_WINDOW to window {wid:#x} failed")


def _frame_and_map_state(env, wid):
    """(parent window id, map state) of a window, or None when it is gone."""
    try:
        out = _run(["xwininfo", "-children", "-stats", "-id", str(wid)], env).stdout.decode(
            errors="replace")
    except RuntimeError:
        return None
    info = dict(line.strip().split(": ", 1) for line in out.splitlines() if ": " in line)
    return int(info["Parent window id"].split()[0], 16), info.get("Map State")


def wait_window_manager_maps(env, timeout=TIMEOUT):
    """Wait until the window manager on env's display has put a window of the harness's own
    into a frame and mapped it, which proves it handles map requests. Holding the screen does
    not: openbox names its check window before it loads its theme, and a request read
    meanwhile (while it waits on the server's replies) stays in its queue, unhandled, until
    another event wakes it; so each poll changes a property of the root, which it watches."""
    with _x_connection(env["DISPLAY"]) as (xlib, dpy, errors):
        root = xlib.XDefaultRootWindow(dpy)
        probe = xlib.XCreateSimpleWindow(dpy, root, 0, 0, 16, 16, 0, 0, 0)
        nudge = xlib.XInternAtom(dpy, b"_SONORBIT_E2E_NUDGE", 0)
        xlib.XMapWindow(dpy, probe)
        xlib.XSync(dpy, 0)
        seen = []

        def framed_and_mapped():
            seen[:] = [_frame_and_map_state(env, probe)]
            if seen[0] is not None and seen[0][0] != root and seen[0][1] == "IsViewable":
                return True
            value = ctypes.c_long(1)  # a change of the same value is an event all the same
            xlib.XChangeProperty(dpy, root, nudge, _XA_CARDINAL, 32, _PROP_MODE_REPLACE,
                                 ctypes.byref(value), 1)
            xlib.XSync(dpy, 0)
            return False

        try:
            poll_until(framed_and_mapped, "the window manager to frame and map a new window",
                       timeout)
        except HarnessTimeout as timeout_error:
            state = seen[0] if seen else None
            said = ("gone" if state is None else
                    f"{'its parent the root' if state[0] == root else f'in {state[0]:#x}'}, "
                    f"{state[1]}")
            raise HarnessTimeout(f"{timeout_error}; the window {probe:#x} was {said}"
                                 f" ({len(errors)} X errors)") from None
        xlib.XDestroyWindow(dpy, probe)
        xlib.XDeleteProperty(dpy, root, nudge)
        xlib.XSync(dpy, 0)


# ---------------------------------------------------------------- the program

class Sonorbit(_Context):
    """The program under test, in its own process group, with its output captured.

    env serves the program and the X tools run against its window; program_env adds
    variables for the program alone (a preloaded shim, say, that the tools must not load).
    stdout_fd, when given, is the file descriptor the program writes its standard output to
    (a pipe of the test's, say) instead of the file stdout() reads.
    """

    def __init__(self, env, binary=None, args=(), program_env=None, user=None, stdout_fd=None):
        self.binary = Path(binary or default_binary())
        self.args = list(args)
        self.env = env
        self.program_env = dict(program_env or {})
        self.user = user  # a pwd entry to run the program as, or None for the tests' own user
        self.stdout_fd = stdout_fd
        self.window = self.pid = None
        self._proc = self._dir = None

    @property
    def data_dir(self):
        return self.binary.parent / "data"

    def _start(self):
        if not os.access(self.binary, os.X_OK):
            raise FileNotFoundError(f"no executable program at {self.binary}")
        if self.env.get("DISPLAY"):
            # A key an earlier program's end left down would reach this one as a repeat.
            try:
                release_held_keys(self.env["DISPLAY"])
            except RuntimeError:
                pass  # no X server there: the program is to find that out for itself
        self._dir = Path(tempfile.mkdtemp(prefix="sonorbit-run-"))
        with open(self._dir / "stdout", "wb") as out, open(self._dir / "stderr", "wb") as err:
            # cwd is a scratch dir, so files written relative to cwd never land beside the binary.
            self._proc = ProcessGroup([str(self.binary), *self.args],
                                      env=dict(self.env, **self.program_env),
                                      cwd=self._dir, stdin=subprocess.DEVNULL,
                                      stdout=out if self.stdout_fd is None else self.stdout_fd,
                                      stderr=err, **as_user(self.user))
        self.pid = self._proc.pid

    @property
    def cwd(self):
        """The scratch folder the program runs in."""
        return self._dir

    def stdout(self):
        return (self._dir / "stdout").read_text(errors="replace")

    def stderr(self):
        return (self._dir / "stderr").read_text(errors="replace")

    def _check_running(self):
        status = self._proc.popen.poll()
        if status is not None:
            raise ProgramExited(f"{self.binary.name} exited with status {status}\n"
                                f"stdout:\n{self.stdout()}\nstderr:\n{self.stderr()}")

    def wait_window(self, timeout=TIMEOUT, name=None):
        """Find the mapped top-level window (unnamed, as freeglut leaves it, unless `name`
        is given), move it to (0, 0) and return it."""
        seen = []

        def mapped():
            self._check_running()
            candidates = [Window(self.env, wid) for wid, wname in top_level_windows(self.env)
                          if wname == name]
            seen[:] = [(hex(w.id), w.map_state()) for w in candidates]
            viewable = [w for w, (_, state) in zip(candidates, seen) if state == "IsViewable"]
            return viewable[0] if len(viewable) == 1 else None

        label = "an unnamed" if name is None else f"a {name!r}"
        try:
            self.window = poll_until(mapped, f"{label} mapped top-level window", timeout)
        except HarnessTimeout as timeout_error:
            raise HarnessTimeout(f"{timeout_error}; top-level windows of that name: {seen}\n"
                                 f"{self.output_so_far()}") from None
        self.window.move(0, 0)  # no window manager: it would stay at (-1, -1), off-screen
        return self.window

    def grab(self):
        try:
            return self.window.grab()
        except RuntimeError:
            # A window that went away is most often a program that ended: say how it ended.
            self._await_exit_briefly()
            self._check_running()
            raise

    def _await_exit_briefly(self):
        try:
            self._proc.popen.wait(timeout=2)
        except subprocess.TimeoutExpired:
            pass

    def wait_picture(self, predicate, timeout=TIMEOUT, what=None):
        """Grab until predicate(image) holds; return that image."""
        last = None

        def satisfied():
            nonlocal last
            self._check_running()
            last = self.grab()
            return predicate(last)

        try:
            poll_until(satisfied, what or getattr(predicate, "__name__", "a picture"), timeout)
        except HarnessTimeout as timeout_error:
            saved = save_artifact(last, "last-grab") if last else "nothing grabbed"
            raise HarnessTimeout(f"{timeout_error}; last grab: {saved}\n{self.output_so_far()}"
                                 ) from None
        return last

    def wait_until(self, condition, what, timeout=TIMEOUT):
        """poll_until(condition) while the program runs; a timeout says what it printed."""
        def holds():
            self._check_running()
            return condition()

        try:
            return poll_until(holds, what, timeout)
        except HarnessTimeout as timeout_error:
            raise HarnessTimeout(f"{timeout_error}\n{self.output_so_far()}") from None

    def output_so_far(self, limit=2000):
        """The end of what the program has printed: after a picture that did not come, it
        tells a capture that stopped (a line on stderr) from frames that did not."""
        return (f"stdout (last {limit} characters):\n{self.stdout()[-limit:]}\n"
                f"stderr (last {limit} characters):\n{self.stderr()[-limit:]}")

    def key(self, *keysyms):
        self.window.key_that_may_end(*keysyms)

    def wait_stderr_lines(self, pattern, count):
        """Wait while the program runs until its standard error holds `count` matches of the
        regex pattern."""
        regex = re.compile(pattern)
        self.wait_until(lambda: len(regex.findall(self.stderr())) >= count,
                        f"{count} lines {pattern!r} on stderr")

    def wait_output(self, pattern, stream="stdout", timeout=TIMEOUT):
        """Wait until stdout (or stderr) holds a line matching the regex; return the match."""
        regex = re.compile(pattern, re.MULTILINE)

        def found():
            text = self.stdout() if stream == "stdout" else self.stderr()
            match = regex.search(text)
            if not match:
                self._check_running()
            return match

        return poll_until(found, f"{pattern!r} on {stream}", timeout,
                          seen=lambda: self.output_so_far())

    def focus(self):
        self.window.focus()

    def resize(self, width, height):
        self.window.resize(width, height)

    def close_request(self):
        self.window.close_request()

    def running(self):
        return self._proc.running()

    def wait_exit_after(self, sig, pid=None):
        """Send sig to pid (the program's own by default; a server of the test's, say), wait for
        the program's end and return its status and the seconds from the signal to the end."""
        sent = time.monotonic()
        os.kill(self.pid if pid is None else pid, sig)
        status = self.wait_exit()
        return status, time.monotonic() - sent

    def wait_exit(self, timeout=TIMEOUT):
        """Return the exit status (negative: killed by that signal); kill it if it lingers."""
        try:
            return self._proc.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            self._proc.kill()
            raise HarnessTimeout(f"{self.binary.name} did not exit within {timeout:g}s; "
                                 f"killed it\nstderr:\n{self.stderr()}") from None

    def __exit__(self, *exc):
        if self._proc:
            self._proc.stop()
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)


# How soon ESC must end the program: half a second is promised, the rest is a margin for load.
PROMPT_EXIT = 3.0


@functools.lru_cache(maxsize=None)
def exit_pause(binary):
    """The pause a program built with ThreadSanitizer makes as it exits (its atexit_sleep_ms,
    a second unless TSAN_OPTIONS says otherwise), in seconds; 0 for any other build."""
    if b"libtsan.so" not in Path(binary).read_bytes():
        return 0.0
    setting = re.search(r"atexit_sleep_ms=(\d+)", os.environ.get("TSAN_OPTIONS", ""))
    return int(setting.group(1)) / 1000 if setting else 1.0


def assert_escape_ends_promptly(test, app, label):
    """ESC ends the program with status 0 within PROMPT_EXIT seconds, and the pause a
    ThreadSanitizer build makes at exit (printed for the record), checked by the
    unittest.TestCase test."""
    pressed = time.monotonic()
    app.key("Escape")
    status = app.wait_exit()
    took = time.monotonic() - pressed
    print(f"\n{label}: exited {took:.3f} s after ESC", file=sys.stderr)
    test.assertEqual(status, 0, f"stderr: {app.stderr()!r}")
    test.assertLess(took, PROMPT_EXIT + exit_pause(app.binary))


def save_artifact(image, label):
    """Keep an image beyond the test, for whoever debugs a failure; return its path."""
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    fd, path = tempfile.mkstemp(prefix=f"{label}-{time.strftime('%Y%m%d-%H%M%S')}-",
                                suffix=".png", dir=ARTIFACTS)
    with os.fdopen(fd, "wb") as out:
        image.save(out, "PNG")
    return Path(path)


def wait_new_pngs(directory, before=(), timeout=TIMEOUT):
    """Wait until directory holds complete PNGs not named in `before`; return their paths."""
    def complete_new():
        found = []
        for path in sorted(Path(directory).glob("*.png")):
            if path.name in before:
                continue
            try:
                png_info(path)
            except (ValueError, OSError):
                continue  # still being written
            found.append(path)
        return found

    return poll_until(complete_new, f"a new complete PNG in {directory}", timeout)


# ---------------------------------------------------------------- what the program says

# Standard error when the input cannot be opened at the start: the audio library's message in
# its own form, then the program's line on what it means; and what the library says at exit.
NO_DEVICE = ("\nRtApi::openStream: input device parameter value is invalid.\n\n"
             "Audio capture: there is no audio input to record from (no sound server, no JACK "
             "server and no sound card with an input); the picture stays silent. Start a sound "
             "server or plug in a microphone, then start Sonorbit again.\n")
NOT_OPEN = "\nRtApi:: a stream is not open!\n\n"
MONO_SOURCE = ("\nPulseAudio: unsupported number of input channels.\n\n"
               "Audio capture: the default input has only one channel (a mono microphone, say), "
               "and Sonorbit records two; the picture stays silent. Make a stereo input (or a "
               "monitor source) the default, then start Sonorbit again.\n")
MONO_NOT_OPEN = "\nRtApiPulse::stopStream(): the stream is not open!\n\n"
