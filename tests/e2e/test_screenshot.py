"""The p key: a PNG of exactly the frame on screen in the data/ folder beside the program,
named from the local clock, written whole or not at all."""

import datetime
import errno
import hashlib
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402

# 5 h 45 min east of UTC as a POSIX rule, so no time zone database is involved and a name made
# from UTC differs from the local one in its hour and minute.
TZ = "SON-5:45"
ZONE = datetime.timezone(datetime.timedelta(hours=5, minutes=45))
LOUD = (0.25, -0.5)
OTHER = (-1.0, 0.75)
SIZE = (1024, 768)
# How far the program's clock may stand from the test's: both read the real-time clock, but a
# name may be read a moment before or after the test's readings around it. Far below a second,
# so a name from another zone or a padded field still fails.
CLOCK_SLACK = 0.1


def snapshot(folder):
    """{name: (inode, content digest)} of everything in folder, hidden files included."""
    if not folder.exists():
        return None
    return {entry.name: (entry.stat().st_ino, hashlib.sha256(entry.read_bytes()).hexdigest())
            for entry in folder.iterdir()}


def new_png(folder, before):
    """A complete PNG in folder that is not one of before's files (a new name, or a new file
    renamed over an old name), or None."""
    for path in folder.glob("*.png"):
        try:
            if path.name in (before or {}) and before[path.name][0] == path.stat().st_ino:
                continue
            h.png_info(path)
        except (OSError, ValueError):
            continue  # gone again, or not complete
        return path
    return None


def wait_saved(app, folder, before):
    """Wait while app runs for new_png; return its path. Giving up, say what folder holds and
    what the program printed."""
    return wait_in_folder(app, lambda: new_png(folder, before), f"a newly saved PNG in {folder}",
                          folder)


def wait_in_folder(app, condition, what, folder):
    """app.wait_until(condition); a timeout also says what folder holds."""
    try:
        return app.wait_until(condition, what)
    except h.HarnessTimeout as timeout:
        held = sorted(p.name for p in folder.iterdir()) if folder.exists() else "no folder"
        raise h.HarnessTimeout(f"{timeout}\n{folder} holds: {held}") from None


def resize_and_press_before_a_frame(app, data, size):
    """Resize app's window and press p with the program stopped, so that both events wait for
    it and it handles them before it draws again; return the window as it showed the last
    frame, and the file saved in data."""
    before = snapshot(data)
    app._proc.signal(signal.SIGSTOP)
    try:
        last = app.grab()
        wid = str(app.window.id)
        # One xdotool call, as a user's script would do it.
        h._run(["xdotool", "windowsize", wid, *map(str, size), "key", "--window", wid, "p"],
               app.env)
    finally:
        app._proc.signal(signal.SIGCONT)
    return last, wait_saved(app, data, before)


def fill(path, byte=b"\xa5"):
    """Write byte into path until its file system is full."""
    chunk = byte * 65536
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL)
    try:
        while True:
            try:
                os.write(fd, chunk)
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise
                break
    finally:
        os.close(fd)


class ScreenshotTest(unittest.TestCase):
    # Every test has a program and a data/ folder of its own; the X and sound servers hold no
    # state a test leaves behind (each test sets its feed), so the class shares them.
    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(h.XServer())
        cls.pulse = cls.enterClassContext(h.PulseServer())

    def setUp(self):
        self.folder = Path(self.enterContext(
            tempfile.TemporaryDirectory(prefix="sonorbit-shots-"))).resolve()
        self.data = self.folder / "data"
        self.data.mkdir()
        self.binary = h.copy_binary(self.folder)
        self.pulse.feed(*LOUD)
        self.app = self.start()

    def start(self):
        env = dict(self.x.env(self.pulse.env()), TZ=TZ)
        app = self.enterContext(h.Sonorbit(env, binary=self.binary))
        app.wait_window()
        app.wait_picture(h.shows_constant(LOUD))
        return app

    def assert_names_from_local_clock(self, names, start, end):
        local = h.screenshot_names(start - CLOCK_SLACK, end + CLOCK_SLACK, ZONE)
        self.assertTrue(set(names) <= set(local),
                        f"{names} not among the local names {local} (UTC would give "
                        f"{h.screenshot_names(start, end, datetime.timezone.utc)})")

    def assert_is_screen(self, path, *grabs):
        """path is a complete 8-bit RGB PNG, not interlaced, equal to each grab."""
        width, height = grabs[0].size
        self.assertEqual(h.png_info(path), (width, height, 8, 2, 0))
        pixels = list(h.load_png(path).getdata())
        for grab in grabs:
            if pixels != list(grab.getdata()):
                self.fail(f"{path.name} differs from the window; kept as "
                          f"{h.save_artifact(h.load_png(path), 'saved')} and "
                          f"{h.save_artifact(grab, 'grabbed')}")

    def press(self):
        """Press p on a steady picture; check the one file it saves against the clock, the
        screen just before and just after, and the folder; return the file."""
        before = snapshot(self.data)
        grab_before = self.app.grab()
        start = time.time()
        self.app.key("p")
        path = wait_saved(self.app, self.data, before)
        end = time.time()
        self.assert_is_screen(path, grab_before, self.app.grab())
        self.assert_names_from_local_clock([path.name], start, end)
        after = snapshot(self.data)
        self.assertEqual(set(after), set(before) | {path.name})
        self.assertEqual({name: after[name] for name in before if name != path.name},
                         {name: data for name, data in before.items() if name != path.name})
        return path

    def assert_folder_unchanged(self, before):
        after = snapshot(self.data)
        if (before is None) != (after is None):
            self.fail(f"data/ was {'created' if before is None else 'removed'}")
        if after != before:
            self.fail(f"data/ changed: added {sorted(set(after) - set(before))}, removed "
                      f"{sorted(set(before) - set(after))}, changed "
                      f"{sorted(n for n in set(before) & set(after) if before[n] != after[n])}")

    def assert_nothing_beside_the_program(self):
        # Nothing written beside the program, nor where it was started.
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()),
                         sorted(["Sonorbit"] + (["data"] if self.data.exists() else [])))
        self.assertEqual(sorted(p.name for p in self.app.cwd.iterdir()), ["stderr", "stdout"])

    def end_with(self, app, *keys):
        """Send keys, then Escape: once the program has ended, it has handled all of them,
        in order."""
        app.key(*keys, "Escape")
        self.assertEqual(app.wait_exit(), 0)

    def test_p_saves_the_frame_on_screen_named_by_the_local_clock(self):
        path = self.press()
        self.end_with(self.app)  # nothing else was written after the file appeared either
        self.assertEqual(os.listdir(self.data), [path.name])
        self.assert_nothing_beside_the_program()
        self.assertEqual((self.app.stdout(), self.app.stderr()), ("", ""))

    def test_other_keys_save_nothing(self):
        others = ["P", "shift+p", "Left", "Up", "F1", "F12", "o", "ctrl+p", "space", "Return"]
        # Without data/ every save attempt prints a line, whatever second it falls in: p's
        # must be the only one.
        self.data.rmdir()
        self.end_with(self.app, *others, "p")
        lines = self.app.stdout().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], "^OF_ERROR: could not save ")
        # With data/, p's file must be the only one.
        self.data.mkdir()
        app = self.start()
        self.end_with(app, *others, "p")
        [name] = os.listdir(self.data)
        h.png_info(self.data / name)
        self.assertEqual((app.stdout(), app.stderr()), ("", ""))

    def test_a_resized_window_is_saved_at_its_new_size(self):
        for size, samples in [((800, 600), OTHER), ((1200, 900), LOUD), (SIZE, OTHER)]:
            with self.subTest(size=size):
                self.app.resize(*size)  # returns once the X server reports the new size
                self.assertEqual(self.app.window.geometry(), (0, 0, *size))
                # A shrunk window keeps its old content until the program draws, and the
                # first frames after a resize may still have the old geometry: a new sound
                # shown at the new size is a frame drawn since, and frames stay so.
                self.pulse.feed(*samples)
                self.app.wait_picture(h.shows_constant(samples, size))
                self.press()

    def resize_and_press_before_a_frame(self, size):
        return resize_and_press_before_a_frame(self.app, self.data, size)

    def test_p_right_after_a_resize_saves_the_last_frame_at_the_new_size(self):
        # Shrunk, then grown past where the last frame reached: the saved picture has the new
        # size and shows the last frame as the window showed it, at the top-left corner, the
        # background where it did not reach.
        for size in [(800, 600), (1100, 900)]:
            with self.subTest(size=size):
                last, path = self.resize_and_press_before_a_frame(size)
                self.assertEqual(h.png_info(path), (*size, 8, 2, 0))
                expected = Image.new("RGB", size, (200, 200, 200))
                expected.paste(last.crop((0, 0, min(size[0], last.width),
                                          min(size[1], last.height))), (0, 0))
                self.assert_is_screen(path, expected)
                # The frames drawn since show the sound at the new size; a shrunk window shows
                # what was saved.
                shown = self.app.wait_picture(h.shows_constant(LOUD, size))
                if size[0] <= last.width and size[1] <= last.height:
                    self.assert_is_screen(path, shown)
        self.end_with(self.app)
        self.assertEqual((self.app.stdout(), self.app.stderr()), ("", ""))

    def check_failed_save(self, break_folder, reason, repair_folder):
        """break_folder() makes saving fail for `reason` and returns the names of files it
        made that a press could be named as; the press reports one line, changes no file,
        and the program draws on; after repair_folder() the next press saves."""
        same_names = break_folder()
        before = snapshot(self.data)
        start = time.time()
        self.app.key("p")
        wait_in_folder(self.app, lambda: "\n" in self.app.stdout() or new_png(self.data, before),
                       "a line on stdout, or a saved file", self.data)
        end = time.time()
        line = re.fullmatch(
            rf"OF_ERROR: could not save {re.escape(str(self.data))}/([^/\n]+): {reason}\n",
            self.app.stdout())
        self.assertTrue(line, f"stdout: {self.app.stdout()!r}, folder: {snapshot(self.data)}")
        self.assert_names_from_local_clock([line.group(1)], start, end)
        if same_names:
            self.assertIn(line.group(1), same_names, "the clock ran past the files made")
        self.assert_folder_unchanged(before)  # an older file of that name intact too
        self.assert_nothing_beside_the_program()
        self.pulse.feed(*OTHER)
        self.app.wait_picture(h.shows_constant(OTHER))
        repair_folder()
        self.press()
        self.assert_nothing_beside_the_program()
        self.assertEqual(self.app.stdout(), line.group(0))

    def make_same_named_files(self):
        """Small files under the names of presses in the next 90 s, which a save must not
        harm when it fails."""
        now = time.time()
        names = h.screenshot_names(now - 2, now + 90, ZONE)
        for name in names:
            (self.data / name).write_bytes(f"older {name}\n".encode())
        return names

    def mount_tmpfs(self, options):
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(self.data)],
                                capture_output=True, text=True)
        if result.returncode != 0:
            self.skipTest(f"mounting a tmpfs is not permitted here: {result.stderr.strip()}")
        self.addCleanup(self.unmount)

    def unmount(self):
        if subprocess.run(["mountpoint", "-q", str(self.data)]).returncode == 0:
            # Lazy: a program still writing there must not keep the mount alive after us.
            subprocess.run(["umount", "--lazy", str(self.data)], check=True)

    def test_missing_folder_is_reported_and_not_created(self):
        self.check_failed_save(lambda: self.data.rmdir(), "No such file or directory",
                               lambda: self.data.mkdir())

    def test_read_only_folder_is_reported(self):
        def make_read_only():
            self.mount_tmpfs("size=1m")
            names = self.make_same_named_files()
            subprocess.run(["mount", "-o", "remount,ro", str(self.data)], check=True)
            return names

        self.check_failed_save(make_read_only, "Read-only file system", self.unmount)

    def test_full_file_system_is_reported(self):
        filler = self.data / "unrelated.bin"

        def make_full():
            self.mount_tmpfs("size=1m")
            names = self.make_same_named_files()
            fill(filler)
            self.assertEqual(os.statvfs(self.data).f_bavail, 0)
            return names

        self.check_failed_save(make_full, "No space left on device", filler.unlink)

    def test_two_presses_within_a_second(self):
        grab = self.app.grab()
        # Pressed well inside a second, both presses most likely share it, whichever clock
        # tells; only when the test's readings around them, widened by the slack the two
        # clocks are allowed, lie in one second must they have made one file.
        h.poll_until(lambda: CLOCK_SLACK < time.time() % 1 < 0.4, "a press well inside a second",
                     interval=0.01)
        start = time.time()
        self.end_with(self.app, "p", "p")
        end = time.time()
        names = sorted(os.listdir(self.data))
        self.assertIn(len(names), (1, 2), names)
        self.assert_names_from_local_clock(names, start, end)
        for name in names:
            self.assert_is_screen(self.data / name, grab)
        if int(start - CLOCK_SLACK) == int(end + CLOCK_SLACK):
            self.assertEqual(len(names), 1, "both presses fell in one second")
        self.assertEqual((self.app.stdout(), self.app.stderr()), ("", ""))


if __name__ == "__main__":
    unittest.main()
