"""cmake --install as a user runs it: the program in a folder of its own with an empty data/
beside it, the command, the menu entry, the icons and the manual page; and the installed
program at work, started by its command and by the menu entry."""

import configparser
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402

LOUD = (0.25, -0.5)
WM_CLASS = ("sonorbit", "Sonorbit")
ICON_SIZES = (48, 64, 128, 256)
# Everything an install puts under its prefix: every file and link, and the empty data/ folder.
INSTALLED = {
    "bin/sonorbit",
    "lib/sonorbit/Sonorbit",
    "lib/sonorbit/data/",
    "share/applications/sonorbit.desktop",
    "share/man/man1/sonorbit.1",
    *(f"share/icons/hicolor/{n}x{n}/apps/sonorbit.png" for n in ICON_SIZES),
}
# A home folder may hold a space, and the menu entry must still start the command: a "$"
# too, which a launcher would otherwise take for a variable.
PREFIX_NAME = "home of J $Doe/.local"


def install(prefix, destdir=None):
    """cmake --install of the build folder under test into prefix (staged under destdir)."""
    build = os.environ.get("SONORBIT_BUILD_DIR")
    if not build:
        raise unittest.SkipTest("SONORBIT_BUILD_DIR names no build folder (ctest sets it)")
    env = {k: v for k, v in os.environ.items() if k != "DESTDIR"}
    if destdir:
        env["DESTDIR"] = str(destdir)
    result = subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], env=env,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            timeout=120)
    if result.returncode != 0:
        raise AssertionError(f"cmake --install exited {result.returncode}:\n{result.stdout}"
                             f"{result.stderr}")


def installed(root):
    """Paths under root, relative to it: every file and link, and every empty folder with a
    trailing slash."""
    found = set()
    for folder, dirs, files in os.walk(root):
        relative = Path(folder).relative_to(root)
        if not dirs and not files:
            found.add(f"{relative}/")
        found.update(str(relative / name) for name in files)
    return found


def desktop_entry(path):
    """The [Desktop Entry] group's keys of a desktop file, values as written."""
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path, encoding="utf-8")
    return dict(parser["Desktop Entry"])


def new_window(env, before):
    """Wait for one viewable top-level window not among `before` (window ids); return it."""
    def appeared():
        fresh = [h.Window(env, wid) for wid, _ in h.top_level_windows(env) if wid not in before]
        viewable = [w for w in fresh if w.viewable()]
        return viewable[0] if len(viewable) == 1 else None

    return h.poll_until(appeared, "a new viewable top-level window")


class InstallTest(unittest.TestCase):
    # One install serves every test; each test leaves its data/ folder empty again.
    @classmethod
    def setUpClass(cls):
        root = Path(cls.enterClassContext(
            tempfile.TemporaryDirectory(prefix="sonorbit-install-"))).resolve()
        root.chmod(0o755)  # the test run as another user must reach the installed program
        cls.root = root
        cls.prefix = root / PREFIX_NAME
        install(cls.prefix)
        cls.command = cls.prefix / "bin" / "sonorbit"
        cls.data = cls.prefix / "lib" / "sonorbit" / "data"
        cls.x = cls.enterClassContext(h.XServer())
        cls.pulse = cls.enterClassContext(h.PulseServer())
        cls.pulse.feed(*LOUD)

    def env(self):
        return self.x.env(self.pulse.env())

    def saved_by(self, press):
        """Call press(), wait for the one PNG it saves in the installed data/ and return its
        path; the file is removed when the test ends."""
        before = {p.name for p in self.data.iterdir()}
        press()
        [path] = h.wait_new_pngs(self.data, before)
        self.addCleanup(path.unlink)
        return path

    def test_installs_the_program_beside_its_empty_data_folder_and_the_desktop_files(self):
        self.assertEqual(installed(self.prefix), INSTALLED)
        # The command is a relative link, so a staged or moved installation still works.
        self.assertEqual(os.readlink(self.command), "../lib/sonorbit/Sonorbit")
        self.assertTrue(os.access(self.data, os.W_OK), "the installer cannot write data/")
        for size in ICON_SIZES:
            with self.subTest(size=size):
                icon = self.prefix / f"share/icons/hicolor/{size}x{size}/apps/sonorbit.png"
                self.assertEqual(h.png_info(icon)[:2], (size, size))

    def test_a_staged_install_names_the_final_prefix(self):
        stage = self.root / "stage"
        final = self.root / "final"
        install(final, destdir=stage)
        self.assertFalse(final.exists(), "DESTDIR was not honoured")
        staged = stage / final.relative_to("/")
        self.assertEqual(installed(stage), {f"{final.relative_to('/')}/{p}" for p in INSTALLED})
        self.assertTrue((staged / "bin" / "sonorbit").resolve().is_file())
        entry = desktop_entry(staged / "share/applications/sonorbit.desktop")
        self.assertEqual(entry["TryExec"], f"{final}/bin/sonorbit")
        self.assertIn(f"{final}/bin/sonorbit", entry["Exec"])
        self.assertNotIn(str(stage), entry["Exec"])

    def test_the_command_starts_the_installed_program(self):
        with h.Sonorbit(self.env(), binary=self.command) as app:
            window = app.wait_window()  # unnamed: the title is as it was
            app.wait_picture(h.shows_constant(LOUD))
            self.assertEqual(window.wm_class(), WM_CLASS)
            grab = app.grab()
            path = self.saved_by(lambda: app.key("p"))
            self.assertEqual(h.png_info(path), (1024, 768, 8, 2, 0))
            if list(h.load_png(path).getdata()) != list(grab.getdata()):
                self.fail(f"{path.name} differs from the window; kept as "
                          f"{h.save_artifact(h.load_png(path), 'saved')} and "
                          f"{h.save_artifact(grab, 'grabbed')}")
            app.key("Escape")
            self.assertEqual(app.wait_exit(), 0)
            self.assertEqual((app.stdout(), app.stderr()), ("", ""))

    def test_the_menu_entry_is_valid_and_a_launcher_starts_the_installed_program(self):
        path = self.prefix / "share/applications/sonorbit.desktop"
        result = subprocess.run(["desktop-file-validate", str(path)], capture_output=True,
                                text=True, timeout=h.TIMEOUT)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        entry = desktop_entry(path)
        self.assertEqual(entry["StartupWMClass"], WM_CLASS[1])
        self.assertIn(f"share/icons/hicolor/48x48/apps/{entry['Icon']}.png", INSTALLED)
        # GLib's launcher, as most desktops use, runs Exec; the program it starts saves into
        # the installed data/, so it is the installed one.
        env = self.env()
        before = {wid for wid, _ in h.top_level_windows(env)}
        with tempfile.TemporaryFile() as output:
            subprocess.run(["gio", "launch", str(path)], env=env, stdin=subprocess.DEVNULL,
                           stdout=output, stderr=output, check=True, timeout=h.TIMEOUT)
            window = new_window(env, before)

            def gone():
                return window.id not in {wid for wid, _ in h.top_level_windows(env)}

            # Not our child: should a check fail, Escape still ends it.
            self.addCleanup(lambda: gone() or window.key_that_may_end("Escape"))
            self.assertEqual(window.wm_class(), WM_CLASS)
            self.saved_by(lambda: window.key("p"))
            window.key_that_may_end("Escape")
            h.poll_until(gone, "the launched program's window to go on Escape")

    def test_manual_page_renders_without_warnings_and_is_found_beside_the_command(self):
        page = self.prefix / "share/man/man1/sonorbit.1"
        env = {k: v for k, v in os.environ.items() if k not in ("MANPATH", "MANOPT", "MANPAGER")}
        env.update(LC_ALL="C.UTF-8", MANWIDTH="80", MANPAGER="cat")
        result = subprocess.run(["man", "--warnings", "-l", str(page)], env=env,
                                capture_output=True, text=True, timeout=h.TIMEOUT)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertRegex(result.stdout, r"^SONORBIT\(1\)")
        # The NAME line is what whatis and apropos index.
        result = subprocess.run(["lexgrog", str(page)], env=env, capture_output=True,
                                text=True, timeout=h.TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # man derives PREFIX/share/man from PREFIX/bin on the PATH.
        env["PATH"] = f"{self.command.parent}:{os.environ['PATH']}"
        result = subprocess.run(["man", "-w", "sonorbit"], env=env, capture_output=True,
                                text=True, timeout=h.TIMEOUT)
        self.assertEqual(result.stdout, f"{page}\n", result.stderr)

    @unittest.skipUnless(os.geteuid() == 0, "running the program as another user needs root")
    def test_a_user_who_did_not_install_is_told_why_a_save_fails(self):
        # As under a system-wide prefix, where data/ belongs to the user who installed.
        with h.NoSound() as sound, h.Sonorbit(
                self.x.env(sound.env()), binary="/usr/bin/setpriv",
                args=["--reuid=65534", "--regid=65534", "--clear-groups",
                      str(self.command)]) as app:
            app.wait_window()
            app.key("p", "Escape")
            self.assertEqual(app.wait_exit(), 0)
            self.assertRegex(app.stdout(), rf"^OF_ERROR: could not save "
                             rf"{re.escape(str(self.data))}/screenshot_[^/\n]+\.png: "
                             rf"Permission denied\n\Z")
        self.assertEqual(list(self.data.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
