"""ESC while the program is trying to reconnect to a sound server that came back hung: its
socket takes the connection and nothing ever answers. The program ends at once with status 0
and says nothing of a device that stopped answering: the stream that had delivered blocks was
closed at the outage, and the try under way has opened nothing yet."""

import re
import select
import socket
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402

LOUD = (0.25, -0.5)
CAPTURE_STOPPED = re.compile(r"Audio capture stopped: RtApiPulse::callbackEvent: audio read "
                             r"error, [^\n]+\. The picture keeps the last block received while "
                             r"Sonorbit tries to reconnect\.\n")


class HungServerSocket:
    """A listening socket on a dead server's path that accepts nothing: a client's connect
    goes through into its backlog and waits there for an answer that never comes."""

    def __init__(self, path):
        self.path = Path(path)

    def __enter__(self):
        self.path.unlink(missing_ok=True)  # the killed server's
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(str(self.path))
        self.sock.listen(8)
        return self

    def wait_client(self, timeout=h.TIMEOUT):
        """Wait until a client's connection waits in the backlog."""
        if not select.select([self.sock], [], [], timeout)[0]:
            raise h.HarnessTimeout(f"no client connected to {self.path} within {timeout:g}s")

    def __exit__(self, *exc):
        self.sock.close()
        self.path.unlink(missing_ok=True)


class ExitDuringReconnectTest(unittest.TestCase):

    def test_escape_during_a_hung_reconnection_says_only_the_outage(self):
        x = self.enterContext(h.XServer())
        pulse = self.enterContext(h.PulseServer())
        pulse.feed(*LOUD)
        app = self.enterContext(h.Sonorbit(x.env(pulse.env())))
        app.wait_window()
        app.wait_picture(h.shows_constant(LOUD))
        pulse.kill()
        app.wait_output(CAPTURE_STOPPED.pattern, "stderr")
        with HungServerSocket(pulse.socket) as hung:
            # The program's next try to reconnect is now inside the hung server.
            hung.wait_client()
            h.assert_escape_ends_promptly(self, app, "during a hung reconnection")
        self.assertIsNotNone(CAPTURE_STOPPED.fullmatch(app.stderr()), app.stderr())
        self.assertEqual(app.stdout(), "")


if __name__ == "__main__":
    unittest.main()
