"""Picking another input while Sonorbit runs: on PulseAudio a new default source takes effect
at once, and on PulseAudio and PipeWire alike moving the stream to another source does."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402
import stacks  # noqa: E402

FIRST = (0.25, -0.5)
SECOND = (-1.0, 0.75)
SECOND_SINK = "sonorbit_second"


def add_second_sink(server):
    """Another null sink, with a description of its own (the audio library lists devices by
    description); returns its monitor source."""
    server.pactl("load-module", "module-null-sink", f"sink_name={SECOND_SINK}",
                 "format=float32le", f"rate={server.RATE}", "channels=2",
                 "sink_properties=device.description=Second")
    return SECOND_SINK + ".monitor"


def short_list(server, kind):
    """(id, device id) of each line of `pactl list short KIND`."""
    lines = server.pactl("list", "short", kind).stdout.decode().split("\n")
    return [tuple(line.split()[:2]) for line in lines if line.strip()]


def device_id(server, kind, name):
    return next((dev for dev, dev_name in short_list(server, kind) if dev_name == name), None)


def stream_devices(server, kind):
    """The device ids the server's streams of KIND (sink-inputs, source-outputs) are on."""
    return {dev for _, dev in short_list(server, kind)}


def switch_until_carried_out(server, switch, source):
    """Switch to source and wait until the server has moved the program's stream there.
    WirePlumber 0.4 now and then leaves a move undone, even on a steady graph; as a user
    would, ask again."""
    def moved():
        return stream_devices(server, "source-outputs") == {device_id(server, "sources", source)}

    for _ in range(3):
        switch(server, source)
        try:
            return h.poll_until(moved, f"the program's stream on {source}", timeout=h.TIMEOUT / 3,
                                seen=lambda: graph(server))
        except h.HarnessTimeout:
            pass
    raise AssertionError(f"the server never moved the stream to {source}:\n{graph(server)}")


def graph(server):
    """What the server links where, for a failure message."""
    return "\n".join(server.pactl("list", "short", kind, check=False).stdout.decode()
                     for kind in ("sinks", "sources", "sink-inputs", "source-outputs"))


def move_stream(server, source):
    """Move the program's recording stream to source, as a mixer or pactl does."""
    outputs = server.pactl("list", "short", "source-outputs").stdout.decode().split("\n")
    ids = [line.split()[0] for line in outputs if line.strip()]
    if len(ids) != 1:
        raise AssertionError(f"expected the program's one recording stream, found {outputs}")
    server.pactl("move-source-output", ids[0], source)


def set_default(server, source):
    server.pactl("set-default-source", source)


class InputSwitchTest(unittest.TestCase):
    CASES = [
        ("pulseaudio_new_default", h.PulseServer, set_default),
        ("pulseaudio_stream_moved", h.PulseServer, move_stream),
        ("pipewire_stream_moved", stacks.PipeWireServer, move_stream),
    ]

    def test_the_picture_follows_the_new_input(self):
        for name, server_kind, switch in self.CASES:
            with self.subTest(name):
                if server_kind is stacks.PipeWireServer:
                    missing = stacks.missing_commands("pipewire", "pipewire-pulse",
                                                      "wireplumber")
                    if missing:
                        self.skipTest(f"{', '.join(missing)} not installed")
                with h.XServer() as x, server_kind() as server:
                    second = add_second_sink(server)
                    server.feed(*FIRST)
                    with h.Sonorbit(x.env(server.env())) as app:
                        app.wait_window()
                        app.wait_picture(h.shows_constant(FIRST))
                        # Switched while the graph is steady: WirePlumber can drop a move
                        # made while it links a new feed. The first input then goes silent,
                        # so only the switch can show SECOND.
                        switch_until_carried_out(server, switch, second)
                        server.feed(*SECOND, sink=SECOND_SINK)
                        try:
                            app.wait_picture(h.shows_constant(SECOND))
                        except h.HarnessTimeout as timeout:
                            raise AssertionError(f"{timeout}\nserver graph:\n{graph(server)}"
                                                 f"\nserver log tail:\n{server.log()[-3000:]}")
                        app.key("Escape")
                        self.assertEqual(app.wait_exit(), 0)
                        self.assertEqual(app.stderr(), "")
                        self.assertEqual(app.stdout(), "")


if __name__ == "__main__":
    unittest.main()
