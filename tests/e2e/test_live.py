"""The live window: the picture it draws from the sound it hears, the input it ignores, and
how a run ends, with a sound server and without one."""

import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402

SIZE = (1024, 768)
NO_DEVICE, NOT_OPEN = h.NO_DEVICE, h.NOT_OPEN

# (left, right) constants, chosen so every radius is a whole number of pixels: quiet and loud,
# both signs (a negative radius draws its magnitude), a row drawn over the other and not.
CONSTANT_FEEDS = [(0.25, -0.5), (-1.0, 0.75), (0.0, 0.0), (0.5, -0.25)]


def picture_of(frames):
    """Predicate: the window shows what the repeating (left, right) frames paint. One frame
    is a constant sound, checked on every pixel. A longer period that divides 256 gives every
    block the same content, but where in the period the blocks start is unknown: row 384 is
    checked against every phase."""
    if len(frames) == 1:
        return h.shows_constant(frames[0])
    period = len(frames)
    wants = []
    for phase in range(period):
        at = [frames[(phase + i) % period] for i in range(h.CHANNEL_LENGTH)]
        wants.append(h.expected_row([l for l, _ in at], [r for _, r in at]))

    def predicate(img):
        return img.size == SIZE and any(h.row_mismatches(img, w) is None for w in wants)

    predicate.__name__ = f"the picture of the frames {frames}"
    return predicate


def check_radii(test, img, left, right):
    """The last circle of each row, measured where no later circle covers it."""
    r_left, r_right = abs(h.expected_radius(left)), abs(h.expected_radius(right))
    magenta, cyan = h.expected_colour_left(255), h.expected_colour_right(255)
    measured = {
        "left 255 leftwards": h.radius_on_row(img, 510, h.ROW_Y, magenta, -1),
        "left 255 up": h.radius_on_column(img, 510, h.ROW_Y, magenta, -1),
        "left 255 down": h.radius_on_column(img, 510, h.ROW_Y, magenta, 1),
        "right 255 leftwards": h.radius_on_row(img, 1022, h.ROW_Y, cyan, -1),
        "right 255 rightwards": h.radius_on_row(img, 1022, h.ROW_Y, cyan, 1),
        "right 255 up": h.radius_on_column(img, 1022, h.ROW_Y, cyan, -1),
        "right 255 down": h.radius_on_column(img, 1022, h.ROW_Y, cyan, 1),
    }
    expected = {
        "left 255 leftwards": r_left,
        "left 255 up": h.vertical_reach(r_left),
        "left 255 down": h.vertical_reach(r_left),
        "right 255 leftwards": r_right,
        "right 255 rightwards": min(r_right, SIZE[0] - 1022),  # the window's edge clips it
        "right 255 up": h.vertical_reach(r_right),
        "right 255 down": h.vertical_reach(r_right),
    }
    test.assertEqual(measured, expected)


class WithSoundServerTest(unittest.TestCase):
    def setUp(self):
        self.x = self.enterContext(h.XServer())
        self.pulse = self.enterContext(h.PulseServer())

    def start(self, binary=None):
        app = self.enterContext(h.Sonorbit(self.x.env(self.pulse.env()), binary=binary))
        window = app.wait_window()
        self.assertEqual(window.geometry(), (0, 0, *SIZE))
        return app

    def assert_quiet_exit(self, app):
        app.key("Escape")
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual((app.stdout(), app.stderr()), ("", ""))

    def test_picture_follows_the_fed_sound_then_escape_ends_quietly(self):
        app = self.start()
        for left, right in CONSTANT_FEEDS:
            with self.subTest(left=left, right=right):
                self.pulse.feed(left, right)
                img = app.wait_picture(picture_of([(left, right)]))
                check_radii(self, img, left, right)
        # Each circle shows its own sample, in order: a period of 4 with no symmetry.
        frames = [(0.5, -0.75), (-0.25, 0.25), (0.0, 0.5), (0.125, 0.0)]
        self.pulse.feed_frames(b"".join(struct.pack("<2f", *frame) for frame in frames))
        app.wait_picture(picture_of(frames))
        self.assert_quiet_exit(app)

    def test_mouse_and_other_keys_change_nothing(self):
        # A copy, so a key that wrongly saved would write into a folder of this test's own.
        folder = Path(self.enterContext(tempfile.TemporaryDirectory()))
        (folder / "data").mkdir()
        app = self.start(h.copy_binary(folder))
        first, second = CONSTANT_FEEDS[:2]
        self.pulse.feed(*first)
        before = app.wait_picture(picture_of([first]))
        for x, y in [(5, 5), (510, 384), (1020, 760), (300, 200)]:
            app.window.pointer(x, y)
            for button in (1, 2, 3, 4, 5):
                app.window.button(button)
        app.window.button(1, "mousedown")  # a drag across the band
        app.window.pointer(900, 600)
        app.window.button(1, "mouseup")
        app.key("Left", "Right", "Up", "Down", "F1", "F12", "Home", "Page_Down", "Return",
                "space", "Tab", "BackSpace", "q", "a", "P", "ctrl+p")
        # Still running and still drawing what it hears; and once it has handled all of the
        # above, the first sound gives exactly the first picture again.
        self.pulse.feed(*second)
        app.wait_picture(picture_of([second]))
        self.pulse.feed(*first)
        after = app.wait_picture(picture_of([first]))
        self.assertEqual(list(after.getdata()), list(before.getdata()))
        self.assertEqual((app.stdout(), app.stderr()), ("", ""))
        self.assert_quiet_exit(app)
        self.assertEqual(list(app.data_dir.iterdir()), [])

    def test_escape_before_any_sound_arrived_ends_quietly(self):
        # The fresh server delivers its first block about 2 s after it started: the window
        # is up well before that, showing silence.
        self.pulse.feed(*CONSTANT_FEEDS[0])
        app = self.start()
        silent, fed = picture_of([(0.0, 0.0)]), picture_of(CONSTANT_FEEDS[:1])
        # Were the machine so slow that the sound came first, the fed picture is fine too.
        app.wait_picture(lambda img: silent(img) or fed(img), what="the first picture")
        self.assert_quiet_exit(app)


class WithoutSoundTest(unittest.TestCase):
    def test_library_messages_and_the_silent_band(self):
        with h.XServer() as x, h.NoSound() as none, h.Sonorbit(x.env(none.env())) as app:
            app.wait_window()
            img = app.wait_picture(picture_of([(0.0, 0.0)]))
            self.assertEqual([h.pixel(img, 512, 384), h.pixel(img, 1023, 384)],
                             [(255, 0, 255), (0, 255, 255)])
            check_radii(self, img, 0.0, 0.0)
            band = [y for y in range(SIZE[1])
                    if img.crop((0, y, SIZE[0], y + 1)).getcolors() != [(SIZE[0], h.BACKGROUND)]]
            self.assertEqual(band, list(range(374, 394)))
            # The stream was set up before the first frame, so its message is out by now.
            self.assertEqual((app.stdout(), app.stderr()), ("", NO_DEVICE))
            app.key("Escape")
            self.assertEqual(app.wait_exit(), 0)
            self.assertEqual((app.stdout(), app.stderr()), ("", NO_DEVICE + NOT_OPEN))


class WithoutDisplayTest(unittest.TestCase):
    """Started outside a graphical session: one line of its own says so, status 1."""

    CASES = [
        ("display_unset", None,
         "Sonorbit needs a graphical session: no X display is set (DISPLAY is empty).\n"),
        # No X server has a socket of that number, and its TCP port would be out of range.
        ("display_not_answering", ":99999",
         'Sonorbit needs a graphical session: cannot open the X display ":99999" '
         "(from DISPLAY).\n"),
    ]

    def test_says_it_needs_a_graphical_session_and_exits_1(self):
        for name, display, line in self.CASES:
            with self.subTest(name), h.NoSound() as none:
                env = {k: v for k, v in none.env().items() if k != "DISPLAY"}
                if display is not None:
                    env["DISPLAY"] = display
                result = subprocess.run([str(h.default_binary())], env=env,
                                        stdin=subprocess.DEVNULL, capture_output=True,
                                        timeout=h.TIMEOUT)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout.decode(), "")
                self.assertEqual(result.stderr.decode(), line)


if __name__ == "__main__":
    unittest.main()
