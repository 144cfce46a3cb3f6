"""Private audio stacks for the end-to-end tests, beside harness.py's PulseServer and NoSound.

    with XServer() as x, PipeWireServer() as pipewire:
        pipewire.feed(0.25, -0.5)
        with Sonorbit(x.env(pipewire.env())) as app: ...

    with XServer() as x, Silence() as silence, JackServer() as jack:
        jack.feed("Sonorbit", 0.25, -0.5)   # connects once that client has its ports
        with Sonorbit(jack.env(silence.env(x.env()))) as app: ...

- PipeWireServer: pipewire, wireplumber and pipewire-pulse with private runtime, state and
  configuration folders, at 44100 Hz so samples pass unresampled; its default source is
  the monitor of a float32 null sink. Clients reach it as a PulseAudio server.
- JackServer: a jackd on the dummy driver (44100 Hz, 256-frame periods) in a /dev/shm of its
  own, with its clients, so it meets no other JACK server and leaves nothing of JACK's on
  the machine; feed() plays constants through the tests' jack_feeder client into another
  client's input ports.
- Silence: no sound server at all, and nothing that would stop libjack starting one.

Every process is started in a process group of its own and stopped through it, never by
name: other work runs on the same machine.
"""

import itertools
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import harness as h

JACK_RATE = 44100
JACK_PERIOD = 256


def jack_feeder():
    """The tests' JACK client: $SONORBIT_JACK_FEEDER (set by CTest where CMake found libjack),
    else the default build folder's."""
    return Path(os.environ.get("SONORBIT_JACK_FEEDER",
                               h.REPO_ROOT / "build" / "tests" / "jack_feeder"))


def missing_commands(*names):
    return [name for name in names if shutil.which(name) is None]


def _daemon_env(env):
    """A sound daemon's environment: no session bus (the daemons would use a user's) and no
    display (libdbus would start a bus for it)."""
    env = dict(env)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env.pop("DISPLAY", None)
    return env


class ServerCrashed(RuntimeError):
    """A daemon of the server died of a signal nobody sent it: a fault of the server's own."""


def retry_when_server_crashes(case, attempts=3):
    """Run case() again, up to attempts times, when the sound server itself crashes in it.
    PipeWire 0.3.65's pipewire-pulse has been seen to die of SIGSEGV, rarely, when its session
    manager starts while a stream waits for a link: that says nothing of the program under
    test, whose part of the case then never ran to the end."""
    for attempt in range(1, attempts + 1):
        try:
            return case()
        except ServerCrashed as crash:
            if attempt == attempts:
                raise
            print(f"\nthe sound server crashed, trying the case again: {crash}"[:2000],
                  file=sys.stderr)


class PipeWireServer(h.PulseServer):
    """PipeWire with its session manager and PulseAudio service, private to the test.

    Clients connect through the PulseAudio protocol exactly as to a PulseServer; feed(),
    pactl() and env() are PulseServer's. With session_manager=False it starts without
    WirePlumber, so nothing links a stream to a device (and no default source is set) until
    start_session_manager().
    """

    COMMANDS = ("pipewire", "wireplumber", "pipewire-pulse", "pacat", "pactl")
    PACKAGES = "pipewire pipewire-pulse wireplumber pipewire-bin pulseaudio-utils"

    def __init__(self, channels=2, sink="sonorbit_test", session_manager=True):
        super().__init__(channels, sink)
        self.session_manager = session_manager
        self._daemons = []
        self._daemon_env = None

    def _write_config(self, config_home):
        positions = "FL FR" if self.channels == 2 else "MONO"
        drop_ins = config_home / "pipewire" / "pipewire.conf.d"
        drop_ins.mkdir(parents=True)
        # The graph runs at the stream's rate, so blocks arrive bit-exact, not resampled.
        # node.description: the audio library's PulseAudio device listing reads it and crashes
        # on a device without one; every hardware device has it.
        (drop_ins / "50-sonorbit-e2e.conf").write_text(f"""
context.properties = {{
    default.clock.rate = {self.RATE}
    default.clock.allowed-rates = [ {self.RATE} ]
}}
context.objects = [
    {{ factory = adapter
        args = {{
            factory.name = support.null-audio-sink
            node.name = "{self.sink}"
            node.description = "Sonorbit test sink"
            media.class = "Audio/Sink"
            audio.format = "F32"
            audio.rate = {self.RATE}
            audio.channels = {self.channels}
            audio.position = [ {positions} ]
        }}
    }}
]
""")
        scripts = config_home / "wireplumber" / "main.lua.d"
        scripts.mkdir(parents=True)
        # Without a session bus wireplumber exits unless these two are off; without it nothing
        # links a stream to a device. Named to run after the packaged 50-* settings.
        (scripts / "51-sonorbit-e2e.lua").write_text(
            'alsa_monitor.enabled = false\n'
            'default_access.properties["enable-flatpak-portal"] = false\n')

    def _start(self):
        self._dirs = h._PrivateSoundDirs("sonorbit-pipewire-")
        self.socket = self._dirs.runtime / "pulse" / "native"
        env = self.env()
        config_home = Path(env["XDG_CONFIG_HOME"])
        self._write_config(config_home)
        env = _daemon_env(env)
        env["XDG_STATE_HOME"] = str(self._dirs.home / ".local" / "state")
        self._daemon_env = env
        self._log = open(self._dirs.root / "daemon.log", "wb")
        # pacat under a name of its own, so a `pkill pacat` elsewhere cannot end our feed.
        self._pacat = self._dirs.root / "sonorbit-e2e-feed"
        self._pacat.symlink_to(shutil.which("pacat") or "/usr/bin/pacat")
        self._launch()

    def _launch(self):
        """Start the daemons on the prepared folders and wait until the PulseAudio service
        answers (with the default source, once the session manager runs)."""
        core_socket = self._dirs.runtime / "pipewire-0"
        self._spawn("pipewire", self._daemon_env)
        self.pid = self._daemons[0].pid
        h.poll_until(lambda: self._alive() and core_socket.is_socket(),
                     f"pipewire's socket {core_socket}",
                     seen=lambda: f"daemon log: {self.log()[-1500:]}")
        if self.session_manager:
            self._spawn("wireplumber", self._daemon_env)
        self._spawn("pipewire-pulse", self._daemon_env)
        self._wait_answer(self.session_manager)

    def _wait_answer(self, with_default_source):
        expected = f"Default Source: {self.monitor}" if with_default_source else "Server Name:"
        answer = "no answer yet"

        def answers():
            nonlocal answer
            self._alive()
            try:
                result = self.pactl("info", check=False, timeout=5)
            except subprocess.TimeoutExpired:
                # A starved server (the program draws unthrottled on few cores) is slow, not
                # gone: ask again until the poll's own deadline.
                answer = "pactl info took over 5 s"
                return False
            answer = (result.stdout + result.stderr).decode(errors="replace")
            return result.returncode == 0 and expected in result.stdout.decode()

        h.poll_until(answers, f"pipewire-pulse to answer on {self.socket} with {expected!r}",
                     seen=lambda: f"pactl info: {answer}\ndaemon log: {self.log()[-1500:]}")

    def start_session_manager(self):
        """Start WirePlumber late, on a server started without it; returns once it has set
        the default source."""
        if self.session_manager:
            raise RuntimeError("the session manager runs already")
        self.session_manager = True
        self._spawn("wireplumber", self._daemon_env)
        self._wait_answer(True)

    def restart(self):
        """After kill(): the daemons anew on the same sockets, configuration and state, as a
        user's `systemctl --user restart pipewire` gives; feed() it anew."""
        self.stop_feed()
        self._daemons = []
        self._launch()

    def _spawn(self, command, env):
        self._daemons.append(h.ProcessGroup(
            [command], env=env, cwd=self._dirs.root, stdin=subprocess.DEVNULL,
            stdout=self._log, stderr=self._log))

    def _alive(self):
        for daemon in self._daemons:
            if not daemon.running():
                kind = ServerCrashed if daemon.popen.returncode < 0 else RuntimeError
                raise kind(f"{daemon.popen.args[0]} exited {daemon.popen.returncode}: "
                           f"{self.log()}")
        return True

    def kill(self):
        """SIGKILL every daemon, as a crash would."""
        for daemon in self._daemons:
            daemon.kill()

    def __exit__(self, *exc):
        self.stop_feed()
        # The PulseAudio service and session manager first: they are pipewire's clients.
        for daemon in reversed(self._daemons):
            daemon.stop()
        if self._log:
            self._log.close()
        if self._dirs:
            self._dirs.remove()


_jack_names = itertools.count()

# What jackd says when JACK's registry of servers has no free entry.
REGISTRY_FULL = "Too many servers already active"


class JackServer(h._Context):
    """A private jackd on the dummy driver, whose capture ports carry silence.

    It runs realtime where the system allows, as JACK is meant to be run: a non-realtime
    server on a busy machine misses deadlines and reports xruns to every client.

    The server, its feeders and every process started with its env() run in a /dev/shm of
    their own (h.PrivateShm), where JACK keeps its registry of servers and the server's
    sockets and semaphores: they neither need nor leave any of the machine's JACK state, and
    servers of tests running at once cannot meet. Where no private /dev/shm can be made the
    test is skipped, saying why.
    """

    COMMANDS = ("jackd", "jack_lsp")
    PACKAGES = "jackd2 libjack-jackd2-dev"

    def __init__(self, name=None):
        self.name = name or f"sonorbit-e2e-{os.getpid()}-{next(_jack_names)}"
        self.pid = None
        self._shm = self._dirs = self._log = self._daemon = None
        self._feeders = []

    def _start(self):
        self._shm = private_shm()
        if self._shm is None:
            raise unittest.SkipTest(f"JACK: {private_shm_unavailable()}")
        self._dirs = h._PrivateSoundDirs("sonorbit-jack-")
        self._log = open(self._dirs.root / "jackd.log", "wb")
        self._launch()

    def _launch(self):
        """Start jackd under this server's name and wait until it lists its capture ports."""
        self._daemon = h.ProcessGroup(
            ["jackd", "-n", self.name, "--realtime", "-d", "dummy",
             "-r", str(JACK_RATE), "-p", str(JACK_PERIOD)],
            env=_daemon_env(self.env()), cwd=self._dirs.root, stdin=subprocess.DEVNULL,
            stdout=self._log, stderr=self._log)
        self.pid = self._daemon.pid

        def answers():
            self._check_daemon()
            try:
                return "system:capture_2" in self.ports(check=False, timeout=5)
            except subprocess.TimeoutExpired:
                return False  # a starting server on a busy machine: slow, not gone

        h.poll_until(answers, f"jackd {self.name!r} to list its capture ports",
                     seen=lambda: f"jackd's log: {self.log()[-2000:]}")

    def _check_daemon(self):
        if not self._daemon.running():
            if REGISTRY_FULL in self.log():
                raise RuntimeError(
                    "JACK's registry of running servers is full (8 entries; a killed jackd "
                    "keeps its own): the JACK state this test found, not the program under "
                    f"test, stops it. jackd said: {self.log()}")
            raise RuntimeError(f"jackd exited {self._daemon.popen.returncode}: {self.log()}")

    def kill(self):
        """SIGKILL jackd, as a crash would. Its entry in the (private) registry stays taken
        until a jackd of the same name starts (restart()) or the private /dev/shm ends."""
        self._daemon.kill()

    def running(self):
        return self._daemon is not None and self._daemon.running()

    def restart(self):
        """After kill(): a new jackd under the same name (it takes over the dead one's
        registry entry), logging to the same file; feed() it anew."""
        for feed in self._feeders:
            feed.stop()
        self._feeders = []
        self._launch()

    def hang(self):
        """SIGSTOP jackd, as a server that hangs: its clients get no cycle until resume()."""
        self._daemon.signal(signal.SIGSTOP)

    def resume(self):
        self._daemon.signal(signal.SIGCONT)

    def env(self, base=None):
        """base (default: os.environ) with this server as libjack's default, which libjack
        must not start anew should it go."""
        env = dict(os.environ if base is None else base)
        env.update(JACK_DEFAULT_SERVER=self.name, JACK_NO_START_SERVER="1")
        if self._dirs and base is None:
            env.update(HOME=str(self._dirs.home), XDG_RUNTIME_DIR=str(self._dirs.runtime))
        return self._shm.env(env) if self._shm else env

    def log(self):
        return (self._dirs.root / "jackd.log").read_text(errors="replace")

    def realtime(self):
        """Whether the server got realtime scheduling."""
        return "Cannot use real-time scheduling" not in self.log()

    def xruns(self):
        """How many missed deadlines the server has reported (to its log and its clients)."""
        return sum("XRun" in line for line in self.log().splitlines())

    def connections(self, check=True, timeout=h.TIMEOUT):
        """{port: [ports connected to it]} as jack_lsp lists them."""
        result = h._run(["jack_lsp", "-c"], self.env(), timeout=timeout, check=check)
        if result.returncode != 0:
            return {}
        ports = {}
        current = None
        for line in result.stdout.decode(errors="replace").splitlines():
            if line.startswith((" ", "\t")):
                if current is not None:
                    ports[current].append(line.strip())
            elif line:
                current = line
                ports[current] = []
        return ports

    def ports(self, check=True, timeout=h.TIMEOUT):
        return list(self.connections(check, timeout))

    def client_ports(self, client):
        return [port for port in self.ports() if port.startswith(client + ":")]

    def feed(self, target, *values):
        """Play one constant per value into target's input ports, in order, from the time
        target has them on; returns a JackFeed."""
        feed = JackFeed(self, jack_feeder(), target, values)
        self._feeders.append(feed)
        return feed

    def __exit__(self, *exc):
        for feed in self._feeders:
            feed.stop()
        if self._daemon:
            self._daemon.stop()
        if self._log:
            self._log.close()
        if self._dirs:
            self._dirs.remove()
        if self._shm:
            self._shm.__exit__(None, None, None)


class JackFeed:
    """A running jack_feeder: it prints "connected" once its outputs reach the target."""

    def __init__(self, server, feeder, target, values):
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        self._proc = h.ProcessGroup([str(feeder), target, *map(repr, values)],
                                    env=server.env(), stdin=subprocess.DEVNULL,
                                    stdout=self._out, stderr=self._err)

    def _read(self, stream):
        stream.seek(0)
        return stream.read().decode(errors="replace")

    def connected(self):
        if not self._proc.running():
            raise RuntimeError(f"jack_feeder exited {self._proc.popen.returncode}: "
                               f"{self._read(self._err)}")
        return "connected" in self._read(self._out)

    def stop(self):
        self._proc.stop()
        self._out.close()
        self._err.close()


class Silence(h.NoSound):
    """No sound server of any kind, as on a machine without sound. Unlike NoSound's, this
    environment does not forbid libjack to start a server: the program must not start one.
    Should it start one, the server is kept to a /dev/shm of its own (where one can be made;
    a JackServer's env() given this env puts its clients into its own instead) and ends with
    the context."""

    def _start(self):
        super()._start()
        self._shm = private_shm()

    def env(self, base=None):
        env = super().env(base)
        env.pop("JACK_NO_START_SERVER", None)
        if self._shm and h.PRIVATE_SHM not in env:
            env = self._shm.env(env)
        return env

    def __exit__(self, *exc):
        if getattr(self, "_shm", None):
            self._shm.__exit__(None, None, None)
        super().__exit__(*exc)


_shm_unavailable = None


def private_shm_unavailable():
    """Why no private /dev/shm could be made here, or None."""
    return _shm_unavailable


def private_shm():
    """A started h.PrivateShm, or None where this machine allows none (once found, not tried
    again; _shm_unavailable says why)."""
    global _shm_unavailable
    if _shm_unavailable is not None:
        return None
    try:
        return h.PrivateShm().__enter__()
    except h.PrivateShmUnavailable as error:
        _shm_unavailable = str(error)
        return None


def jack_server_answers(env):
    """Whether a JACK server answers under env's JACK_DEFAULT_SERVER."""
    env = dict(env, JACK_NO_START_SERVER="1")
    return h._run(["jack_lsp"], env, check=False).returncode == 0
