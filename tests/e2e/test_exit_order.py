"""The exit sequence with blocks arriving: the kit's own test program (built from
tests/sound/exit_order_test.cpp) opens a real stream on a private PulseAudio that is being fed,
waits for blocks, runs the exit sequence and fails if a block reaches the app after its exit
hook or its delete."""

import os
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402


class ExitOrderTest(unittest.TestCase):
    def test_no_block_reaches_the_app_once_the_exit_has_closed_the_stream(self):
        program = os.environ.get("SONORBIT_EXIT_ORDER_TEST")
        if not program:
            self.skipTest("SONORBIT_EXIT_ORDER_TEST is not set (run through ctest)")
        with h.PulseServer() as pulse:
            pulse.feed(0.25, -0.5)
            result = subprocess.run([program], env=pulse.env(), stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=h.TIMEOUT * 2)
        output = (result.stdout + result.stderr).decode(errors="replace")
        self.assertEqual(result.returncode, 0, output)
        self.assertIn("[  PASSED  ] 1 test", output)


if __name__ == "__main__":
    unittest.main()
