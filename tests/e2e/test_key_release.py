"""Keys that end the program leave nothing held down on the X server: a press that ended it
before xdotool could send the release would otherwise be repeated by the server into the
next program started on it, which would end at once."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402


class KeyReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(h.XServer())
        cls.sound = cls.enterClassContext(h.NoSound())

    def start(self):
        app = self.enterContext(h.Sonorbit(self.x.env(self.sound.env())))
        app.wait_window()
        # Focused, xdotool sends the window's keys as real presses (XTEST).
        app.focus()
        return app

    def test_a_press_left_down_by_an_ending_key_is_released(self):
        app = self.start()
        # The press alone, as xdotool leaves it when the window dies before the release.
        h._run(["xdotool", "keydown", "Escape"], self.x.env())
        self.assertEqual(app.wait_exit(), 0)
        self.assertNotEqual(h.keys_held(self.x.display), [])
        # The window is gone: xdotool fails on it, and the harness releases what is held.
        app.key("Escape")
        self.assertEqual(h.keys_held(self.x.display), [])

    def test_each_program_ended_by_escape_leaves_no_key_down(self):
        for attempt in range(8):
            with self.subTest(attempt=attempt):
                app = self.start()
                app.key("Escape")
                self.assertEqual(app.wait_exit(), 0)
                self.assertEqual(h.keys_held(self.x.display), [])

    def test_a_key_held_before_the_start_is_released_for_the_program(self):
        h._run(["xdotool", "keydown", "Escape"], self.x.env())
        self.addCleanup(h.release_held_keys, self.x.display)
        app = self.start()
        self.assertEqual(h.keys_held(self.x.display), [])
        app.wait_picture(h.shows_constant((0.0, 0.0)))
        self.assertTrue(app.running())
        app.key("Escape")
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
