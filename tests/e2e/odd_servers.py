"""Sound servers set up the way real machines sometimes are and the harness's PulseServer is
not: a server whose only source is a named pipe that its writer stops feeding, and a server
with a source but no output device."""

import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness as h  # noqa: E402

RATE = 44100


class ConfiguredPulse(h._Context):
    """A private PulseAudio daemon started from `config` (daemon.pa lines after the native
    protocol's), ready once it reports `default_source`; clients reach it through env()."""

    def __init__(self, config, default_source):
        self.config = config
        self.default_source = default_source
        self.pid = None
        self._dirs = self._daemon = self._log = None

    @property
    def root(self):
        return self._dirs.root

    def _start(self):
        self._dirs = h._PrivateSoundDirs("sonorbit-oddpulse-")
        self.socket = self._dirs.runtime / "native"
        config = self.root / "daemon.pa"
        # .fail: a line that does not load ends the daemon, so the wait below fails at once.
        config.write_text(
            ".fail\n"
            f"load-module module-native-protocol-unix socket={self.socket} auth-anonymous=1\n"
            + self.config.format(root=self.root))
        self._log = open(self.root / "daemon.log", "wb")
        env = self.env()
        env.pop("DISPLAY", None)
        self._daemon = h.ProcessGroup(
            ["pulseaudio", "-n", "-F", str(config), "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=stderr"],
            env=env, cwd=self.root, stdin=subprocess.DEVNULL, stdout=self._log,
            stderr=self._log)
        self.pid = self._daemon.pid
        expected = f"Default Source: {self.default_source}"

        def answers():
            if not self._daemon.running():
                raise RuntimeError(f"pulseaudio exited {self._daemon.popen.returncode}: "
                                   f"{self.log()}")
            result = self.pactl("info", check=False, timeout=5)
            return result.returncode == 0 and expected in result.stdout.decode()

        h.poll_until(answers, f"pulseaudio to answer on {self.socket} with {expected!r}")

    def env(self, base=None):
        return self._dirs.env(base, f"unix:{self.socket}")

    def pactl(self, *args, check=True, timeout=h.TIMEOUT):
        return h._run(["pactl", *args], self.env(), timeout=timeout, check=check)

    def log(self):
        return (self.root / "daemon.log").read_text(errors="replace")

    def __exit__(self, *exc):
        if self._daemon:
            self._daemon.stop()
        if self._log:
            self._log.close()
        if self._dirs:
            shutil.rmtree(self._dirs.root, ignore_errors=True)


class PipeSourcePulse(ConfiguredPulse):
    """A daemon whose default source reads float32le stereo from a FIFO (which the daemon
    makes). The daemon keeps the FIFO open for reading and writing itself, so when this side
    stops writing, its recording clients get no data and no end of stream: the device has
    stopped answering."""

    def __init__(self, with_sink=True):
        # Without a sink the program reaches the source through ALSA's route to the server.
        sink = ("load-module module-null-sink sink_name=unheard\n"
                "set-default-sink unheard\n") if with_sink else ""
        super().__init__(
            sink + "load-module module-pipe-source source_name=stall file={root}/stall.fifo"
            f" format=float32le rate={RATE} channels=2\n"
            "set-default-source stall\n", "stall")
        self._fifo = None

    def write_frames(self, left, right, frames):
        """Write `frames` constant frames into the source's FIFO, then write no more."""
        if self._fifo is None:
            # The daemon holds the FIFO open, so opening it to write does not block.
            self._fifo = os.open(self.root / "stall.fifo", os.O_WRONLY | os.O_NONBLOCK)
            os.set_blocking(self._fifo, True)
        data = struct.pack("<2f", left, right) * frames
        while data:
            data = data[os.write(self._fifo, data):]

    def __exit__(self, *exc):
        if self._fifo is not None:
            os.close(self._fifo)
        super().__exit__(*exc)


class NoOutputDevicePulse(ConfiguredPulse):
    """A daemon with a source (a null source: silence) and no sink at all."""

    def __init__(self):
        super().__init__(
            f"load-module module-null-source source_name=quiet rate={RATE} channels=2\n"
            "set-default-source quiet\n", "quiet")
