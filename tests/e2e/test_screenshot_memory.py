"""What a screenshot at a large window size needs goes back to the system once the window is
back at its usual size: resident memory at 1024 x 768 after p at 3000 x 2000 and at
4096 x 2160 (once before a frame at that size, once after) is what it was after p at 1024 x 768,
within a margin far below what one such capture holds (its pixels alone take 23 MiB at
3000 x 2000). bench/soak measures the same with a changing sound and a long run after it."""

import re
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402
import test_screenshot as shots  # noqa: E402

SOUNDS = [(0.25, -0.5), (-1.0, 0.75)]
SIZE = (1024, 768)
LARGE_SIZES = [(3000, 2000), (4096, 2160)]
# Resident memory at 1024 x 768 a large screenshot may leave behind: a margin for the allocator
# and the driver (about 1 MiB is seen), on a loaded machine too.
KEPT_LIMIT_KIB = 8 * 1024


def resident_kib(pid):
    status = Path(f"/proc/{pid}/status").read_text()
    return int(re.search(r"^VmRSS:\s+(\d+) kB", status, re.M).group(1))


def settled_resident_kib(pid, readings=7, interval=0.15):
    """The median of a few readings: a single one may catch a frame's passing buffers."""
    values = []
    for _ in range(readings):
        values.append(resident_kib(pid))
        time.sleep(interval)  # a measurement window, not a wait for an event
    return sorted(values)[len(values) // 2]


class LargeScreenshotMemoryTest(unittest.TestCase):

    def test_memory_a_large_screenshot_needed_is_given_back(self):
        # A screen the largest window lies wholly on, so its frames can be seen.
        x = self.enterContext(h.XServer(screen="4096x2160x24"))
        self.pulse = self.enterContext(h.PulseServer())
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="sonorbit-mem-")))
        self.data = folder / "data"
        self.data.mkdir()
        self.sound = 0
        self.pulse.feed(*SOUNDS[self.sound])
        self.app = self.enterContext(h.Sonorbit(x.env(self.pulse.env()),
                                                binary=h.copy_binary(folder)))
        self.app.wait_window()
        self.app.wait_picture(h.shows_constant(SOUNDS[self.sound]))
        # The first press brings up what any screenshot needs once (the image library, its
        # encoder): the baseline is a window that has saved one at its own size.
        self.press(SIZE)
        baseline = self.resident_after_frames_at(SIZE)
        kept = {}
        for size in LARGE_SIZES:
            # A capture before a frame at the new size (composed from the last frame), then
            # one of a frame drawn at it.
            _, path = shots.resize_and_press_before_a_frame(self.app, self.data, size)
            self.assertEqual(h.png_info(path)[:2], size)
            self.show_new_sound(size)
            self.press(size)
            self.app.resize(*SIZE)
            kept[size] = self.resident_after_frames_at(SIZE) - baseline
        print(f"\nresident memory at 1024x768 after p there: {baseline} KiB; after p at "
              + ", ".join(f"{width}x{height}: {difference:+d} KiB"
                          for (width, height), difference in kept.items()), file=sys.stderr)
        for size, difference in kept.items():
            # Less than before is no memory kept: the driver or the allocator gave back more.
            self.assertLessEqual(difference, KEPT_LIMIT_KIB,
                                 f"resident memory at 1024x768 after p at {size[0]}x{size[1]}, "
                                 f"against {baseline} KiB after p at 1024x768 (all: {kept})")
        self.app.key("Escape")
        self.assertEqual(self.app.wait_exit(), 0)
        self.assertEqual((self.app.stdout(), self.app.stderr()), ("", ""))

    def show_new_sound(self, size):
        """Feed the other sound and wait until the window shows it at size: frames of that
        size are being drawn."""
        self.sound = 1 - self.sound
        self.pulse.feed(*SOUNDS[self.sound])
        self.app.wait_picture(h.shows_constant(SOUNDS[self.sound], size))

    def resident_after_frames_at(self, size):
        self.show_new_sound(size)
        return settled_resident_kib(self.app.pid)

    def press(self, size):
        """p, and its new complete file at the window's size."""
        before = shots.snapshot(self.data)
        self.app.key("p")
        path = shots.wait_saved(self.app, self.data, before)
        self.assertEqual(h.png_info(path)[:2], size)


if __name__ == "__main__":
    unittest.main()
