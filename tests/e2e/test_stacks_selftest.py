"""Checks the private audio stacks of stacks.py with stock tools, without Sonorbit: so a
failure in test_audio_stacks points at the program, not at the stack."""

import unittest

import harness as h
import stacks
from test_harness_selftest import HALF_SECOND, Recorder, alive, mismatches, pack


def skip_unless(*commands):
    missing = stacks.missing_commands(*commands)
    return unittest.skipIf(missing, f"{', '.join(missing)} not installed "
                                    "(scripts/install-packages --tests installs them)")


@skip_unless(*stacks.PipeWireServer.COMMANDS, "parec")
class PipeWireServerTest(unittest.TestCase):
    def test_fed_frames_arrive_bit_exact_on_default_source(self):
        with stacks.PipeWireServer() as pipewire, Recorder(pipewire) as rec:
            info = pipewire.pactl("info").stdout.decode()
            self.assertIn("on PipeWire", info)
            self.assertIn("float32le 2ch 44100Hz",
                          pipewire.pactl("list", "short", "sinks").stdout.decode())
            pipewire.feed(0.25, -0.5)
            got = rec.after_onset(lambda f: f != bytes(len(f)), HALF_SECOND)
            self.assertIsNone(mismatches(got, [pack(0.25, -0.5)] * HALF_SECOND))

    def test_every_daemon_stops_with_it(self):
        with stacks.PipeWireServer() as pipewire:
            pipewire.feed(0.25, -0.5)
            pids = [daemon.pid for daemon in pipewire._daemons] + [pipewire.feeder.pid]
            root = pipewire._dirs.root
            self.assertEqual(len(pids), 4)
        self.assertEqual([pid for pid in pids if alive(pid)], [])
        self.assertFalse(root.exists())


@skip_unless(*stacks.JackServer.COMMANDS)
class JackServerTest(unittest.TestCase):
    def setUp(self):
        if not stacks.jack_feeder().exists():
            self.skipTest("jack_feeder is not built: CMake builds it where libjack's "
                          "development files (libjack-jackd2-dev) are installed")

    def test_feed_connects_outputs_in_order_to_the_target(self):
        with stacks.JackServer() as jack:
            self.assertIn("system:capture_1", jack.ports())
            feed = jack.feed("system", 0.25, -0.5)
            h.poll_until(feed.connected, "the feeder to connect")
            connections = jack.connections()
            self.assertEqual(connections["e2e_feeder:out_1"], ["system:playback_1"])
            self.assertEqual(connections["e2e_feeder:out_2"], ["system:playback_2"])

    def test_each_server_is_its_own_and_stops_with_its_context(self):
        names, envs = [], []
        for _ in range(2):
            with stacks.JackServer() as jack:
                self.assertEqual(jack.client_ports("e2e_feeder"), [])  # none left from before
                feed = jack.feed("system", 0.25, -0.5)
                h.poll_until(feed.connected, "the feeder to connect")
                names.append(jack.name)
                envs.append(jack.env())
            self.assertFalse(alive(jack.pid))
            self.assertFalse(stacks.jack_server_answers(envs[-1]))
        self.assertNotEqual(names[0], names[1])

if __name__ == "__main__":
    unittest.main()
