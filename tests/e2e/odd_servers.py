"""Sound servers set up the way real machines sometimes are and the harness's PulseServer is
not: a server whose only source is a named pipe that its writer stops feeding, a server
with a source but no output device, a PipeWire server with a device that has no
description, and a server the program reaches only through ALSA."""

import os
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness as h  # noqa: E402
import stacks  # noqa: E402

RATE = 44100


class ConfiguredPulse(h.PulseServer):
    """A private PulseAudio daemon whose devices come from `config` (daemon.pa lines after
    the native protocol's; "{root}" stands for its folder), ready once it reports
    `default_source`."""

    def __init__(self, config, default_source):
        super().__init__()
        self.config = config
        self.default_source = default_source

    @property
    def root(self):
        return self._dirs.root

    def _devices_config(self):
        return self.config.format(root=self.root)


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


class UndescribedSinkPipeWire(stacks.PipeWireServer):
    """PipeWire with, besides its test sink, a null sink made by hand without
    node.description, as `pw-cli create-node` makes one: the PulseAudio service then gives
    the sink and its monitor no "device.description" property."""

    UNDESCRIBED = "sonorbit_undescribed"
    COMMANDS = stacks.PipeWireServer.COMMANDS + ("pw-cli",)

    def _start(self):
        super()._start()
        # object.linger: the node outlives pw-cli, which made it.
        h._run(["pw-cli", "create-node", "adapter",
                f"{{ factory.name=support.null-audio-sink node.name={self.UNDESCRIBED}"
                " media.class=Audio/Sink object.linger=true audio.channels=2"
                " audio.position=[ FL FR ] }"], self.env())

        def listed():
            out = self.pactl("list", "sinks").stdout.decode()
            return f"Name: {self.UNDESCRIBED}\n" in out and out

        out = h.poll_until(listed, f"the sink {self.UNDESCRIBED} on the PulseAudio service")
        described = out.split(f"Name: {self.UNDESCRIBED}\n", 1)[1].split("\nSink #", 1)[0]
        if "device.description" in described:
            raise RuntimeError(f"the sink {self.UNDESCRIBED} has a description: {described}")


class AlsaRoutedPulse(h.PulseServer):
    """A private PulseAudio daemon that the program reaches only as ALSA's default device,
    through alsa-plugins' pulse plugin (set in $HOME/.asoundrc), as on a machine whose ALSA
    configuration leads to the server: program_env() hides the server from the program's
    own PulseAudio client. feed() and pactl() reach the daemon directly."""

    def _start(self):
        super()._start()
        # The control device too: the audio library counts ALSA's default device only when
        # its control opens.
        (self._dirs.home / ".asoundrc").write_text(
            f'pcm.!default {{ type pulse server "unix:{self.socket}" }}\n'
            f'ctl.!default {{ type pulse server "unix:{self.socket}" }}\n')

    def program_env(self, base=None):
        return dict(self.env(base), PULSE_SERVER=f"unix:{self._dirs.root / 'no-server'}")


def alsa_recording(server):
    """`pactl list source-outputs` while the program records from server through ALSA's
    pulse plugin (which names the stream), else None."""
    out = server.pactl("list", "source-outputs").stdout.decode()
    return out if "ALSA plug-in [Sonorbit]" in out else None
