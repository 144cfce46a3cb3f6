"""cmake --install as a user runs it: the program in a folder of its own with data beside it
(into the home folder a link to the user's pictures, elsewhere an empty folder), the command,
the menu entry, the icons and the manual page, and the uninstall that removes them again; the
installed program at work, started by its command and by the menu entry, under a window manager
with its icons; an install by a user who cannot write the build folder."""

import configparser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from PIL import Image, ImageChops

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402
from test_desktop import Openbox  # noqa: E402

LOUD = (0.25, -0.5)
WM_CLASS = ("sonorbit", "Sonorbit")
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
SVG_ICON = "share/icons/hicolor/scalable/apps/sonorbit.svg"
# Everything an install outside the home folder puts under its prefix: every file and link, and
# the empty data/ folder.
INSTALLED = {
    "bin/sonorbit",
    "lib/sonorbit/Sonorbit",
    "lib/sonorbit/data/",
    "lib/sonorbit/uninstall",
    "lib/sonorbit/installed-files",
    "share/applications/sonorbit.desktop",
    "share/man/man1/sonorbit.1",
    SVG_ICON,
    *(f"share/icons/hicolor/{n}x{n}/apps/sonorbit.png" for n in ICON_SIZES),
}
# Into the installing user's home folder, data is a link to their pictures instead.
USER_INSTALLED = (INSTALLED - {"lib/sonorbit/data/"}) | {"lib/sonorbit/data"}
# A home folder may hold a space, and the menu entry must still start the command: a "$"
# too, which a launcher would otherwise take for a variable.
PREFIX_NAME = "home of J $Doe/.local"
# A "%" is legal in a path too, and means a field code to a launcher.
PERCENT_PREFIX_NAME = "50% of J $Doe/.local"


def folders_of(paths):
    """Every folder on the way to each of paths (relative ones), with a trailing slash."""
    found = set()
    for path in paths:
        parts = path.split("/")  # a folder's last part is empty
        found.update("/".join(parts[:i]) + "/" for i in range(1, len(parts)))
    return found


def build_folder():
    build = os.environ.get("SONORBIT_BUILD_DIR")
    if not build:
        raise unittest.SkipTest("SONORBIT_BUILD_DIR names no build folder (ctest sets it)")
    return build


def install(prefix, destdir=None, runner=(), build=None, home="/nonexistent", env_extra=None):
    """cmake --install of the build folder under test (or `build`) into prefix (staged under
    destdir), run through runner (a command that runs its arguments: as another user, say), by
    a user whose home folder is home (by default none, so no pictures folder of the user
    running the tests is ever touched); returns what it printed."""
    env = {k: v for k, v in os.environ.items() if k not in ("DESTDIR", "XDG_CONFIG_HOME")}
    env.update(HOME=str(home), **(env_extra or {}))
    if destdir:
        env["DESTDIR"] = str(destdir)
    result = subprocess.run([*runner, "cmake", "--install", str(build or build_folder()),
                             "--prefix", str(prefix)], env=env, cwd="/",
                            stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            timeout=120)
    if result.returncode != 0:
        raise AssertionError(f"cmake --install exited {result.returncode}:\n{result.stdout}"
                             f"{result.stderr}")
    return result.stdout + result.stderr


def uninstall(prefix, runner=()):
    """The installed uninstall command; returns what it printed."""
    result = subprocess.run([*runner, str(Path(prefix) / "lib/sonorbit/uninstall")], cwd="/",
                            stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            timeout=h.TIMEOUT)
    if result.returncode != 0:
        raise AssertionError(f"the uninstall exited {result.returncode}:\n{result.stdout}"
                             f"{result.stderr}")
    return result.stdout


def exec_arguments(value):
    """The command line an entry's Exec value (as written in the file) gives, read by the
    Desktop Entry rules: the value's escapes undone, then split into arguments, quoted ones
    with their backslash escapes undone, %% in unquoted ones a literal %."""
    escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    text = re.sub(r"\\(.)", lambda m: escapes.get(m.group(1), m.group(0)), value)
    arguments = []
    for quoted, plain in re.findall(r'"((?:[^"\\]|\\.)*)"|([^ "]+)', text):
        if plain:
            if re.search(r"%[^%]", plain.replace("%%", "")):
                raise ValueError(f"a field code in {plain!r}")
            arguments.append(plain.replace("%%", "%"))
        else:
            if "%" in quoted:
                raise ValueError(f"a % inside the quoted argument {quoted!r} is undefined")
            arguments.append(re.sub(r'\\([`"$\\])', r"\1", quoted))
    return arguments


def installed(root):
    """Paths under root, relative to it: every file and link (links to folders too, not
    followed), and every empty folder with a trailing slash."""
    found = set()
    for folder, dirs, files in os.walk(root):
        relative = Path(folder).relative_to(root)
        if not dirs and not files:
            found.add(f"{relative}/")
        found.update(str(relative / name) for name in files)
        found.update(str(relative / name) for name in dirs if (Path(folder) / name).is_symlink())
    return found


def desktop_entry(path):
    """The [Desktop Entry] group's keys of a desktop file, values as written."""
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path, encoding="utf-8")
    return dict(parser["Desktop Entry"])


def gio_launch(path, env):
    """Start a desktop entry as GLib's launcher does; its output goes to a file, since the
    program it starts would hold a pipe open."""
    with tempfile.TemporaryFile() as output:
        result = subprocess.run(["gio", "launch", str(path)], env=env, stdin=subprocess.DEVNULL,
                                stdout=output, stderr=output, timeout=h.TIMEOUT)
        output.seek(0)
        if result.returncode != 0:
            raise AssertionError(f"gio launch exited {result.returncode}: "
                                 f"{output.read().decode(errors='replace')}")


def new_window(env, before):
    """Wait for one viewable top-level window not among `before` (window ids); return it."""
    def appeared():
        fresh = [h.Window(env, wid) for wid, _ in h.top_level_windows(env) if wid not in before]
        viewable = [w for w in fresh if w.viewable()]
        return viewable[0] if len(viewable) == 1 else None

    return h.poll_until(appeared, "a new viewable top-level window")


def window_icons(env, wid):
    """The window's _NET_WM_ICON as the X server holds it: {size: [0xAARRGGBB, ...]}."""
    out = h._run(["xprop", "-id", str(wid), "-notype", "32c", "_NET_WM_ICON"], env).stdout
    values = [int(v) for v in out.decode().split("=", 1)[1].split(",")]
    icons = {}
    while values:
        width, height, values = values[0], values[1], values[2:]
        if width != height or width in icons or len(values) < width * height:
            raise AssertionError(f"a malformed icon property at {width}x{height}")
        icons[width], values = values[:width * height], values[width * height:]
    return icons


def managed_window(env, pid):
    """The one visible window of process pid, as a window manager's frame holds it."""
    result = h._run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env, check=False)
    ids = result.stdout.decode().split()
    return int(ids[0]) if len(ids) == 1 else None


def top_level_of(folder):
    """What a folder holds at its top level, with the change time of each file in it (the
    folders in it change as other tests run beside this one)."""
    return {entry.name: entry.lstat().st_mtime_ns if not entry.is_dir() else None
            for entry in Path(folder).iterdir()}


class InstallTest(unittest.TestCase):
    # One install serves every test; each test leaves its data/ folder empty again.
    @classmethod
    def setUpClass(cls):
        root = Path(cls.enterClassContext(
            tempfile.TemporaryDirectory(prefix="sonorbit-install-"))).resolve()
        root.chmod(0o755)  # the test run as another user must reach the installed program
        cls.root = root
        cls.prefix = root / PREFIX_NAME
        home = cls.prefix.parent
        home.mkdir()
        install(cls.prefix, home=home)
        cls.command = cls.prefix / "bin" / "sonorbit"
        cls.data = cls.prefix / "lib" / "sonorbit" / "data"
        cls.pictures = home / "Pictures" / "Sonorbit"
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

    def test_installs_the_program_beside_its_data_link_to_the_pictures_and_the_desktop_files(
            self):
        self.assertEqual(installed(self.prefix), USER_INSTALLED)
        # The command is a relative link, so a staged or moved installation still works.
        self.assertEqual(os.readlink(self.command), "../lib/sonorbit/Sonorbit")
        # Screenshots go to a folder of their own in the user's pictures, made by the install.
        self.assertEqual(os.readlink(self.data), str(self.pictures))
        self.assertTrue(self.pictures.is_dir())
        self.assertTrue(os.access(self.data, os.W_OK), "the installer cannot write data/")
        # The uninstall's list: every file and link, and every folder the install made.
        listed = (self.prefix / "lib/sonorbit/installed-files").read_text().splitlines()
        self.assertEqual(set(listed), USER_INSTALLED | folders_of(USER_INSTALLED))
        for size in ICON_SIZES:
            with self.subTest(size=size):
                icon = self.prefix / f"share/icons/hicolor/{size}x{size}/apps/sonorbit.png"
                self.assertEqual(Image.open(icon).size, (size, size))

    def test_icons_are_one_legible_picture_filling_its_square_with_straight_alpha(self):
        icons = self.prefix / "share/icons/hicolor"
        # What the repository's drawing command makes, so the committed icons and the
        # window's pixels are up to date.
        drawn = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="sonorbit-icons-")))
        subprocess.run(["/usr/bin/python3", str(h.REPO_ROOT / "scripts/make-icons"), str(drawn),
                        str(drawn / "pixels.inc")], check=True, timeout=h.TIMEOUT)
        self.assertEqual((drawn / "pixels.inc").read_bytes(),
                         (h.REPO_ROOT / "kit/ofWindowIcon.inc").read_bytes(),
                         "kit/ofWindowIcon.inc differs from what scripts/make-icons draws")
        for size in ICON_SIZES:
            with self.subTest(size=size):
                name = f"{size}x{size}/apps/sonorbit.png"
                icon = Image.open(icons / name)
                self.assertEqual(icon.mode, "RGBA")
                pixels = list(icon.getdata())
                self.assertEqual(pixels, list(Image.open(drawn / name).getdata()),
                                 "differs from what scripts/make-icons draws")
                # It fills its square, as a tile with rounded corners, transparent around.
                self.assertGreater(sum(p[3] == 255 for p in pixels), 0.6 * size * size)
                for corner in ((0, 0), (size - 1, 0), (0, size - 1), (size - 1, size - 1)):
                    self.assertLess(icon.getpixel(corner)[3], 16, corner)
                # Its circles (the strong colours) read at every size: no thin dash.
                circles = [(i % size, i // size) for i, (r, g, b, a) in enumerate(pixels)
                           if a == 255 and max(r, g, b) - min(r, g, b) >= 128]
                self.assertGreater(len(circles), 0.18 * size * size)
                self.assertGreaterEqual(len({y for _, y in circles}), size / 3)
                # The first channel's reds on the left, the second's blues on the right.
                for x, y in circles:
                    r, g, b, _ = icon.getpixel((x, y))
                    if x < size / 4:
                        self.assertTrue(r >= 200 and g <= 128, (x, y, r, g, b))
                    elif x >= size * 3 / 4:
                        self.assertTrue(b >= 200 and r <= 128, (x, y, r, g, b))
                # Edge pixels carry the tile's own colours, straight: those of its rim, or
                # at a corner some of the grey within, never darker for their alpha (as
                # premultiplied colour would be), but for rounding.
                top = next(y for y in range(size) if icon.getpixel((size // 2, y))[3] == 255)
                rim = icon.getpixel((size // 2, top))[:3]
                tile = icon.getpixel((size // 2, size // 5))[:3]
                edges = [p for p in pixels if 0 < p[3] < 255]
                self.assertNotEqual(edges, [])
                for p in edges:
                    slack = 255 / (2 * p[3]) + 2
                    self.assertTrue(all(min(rim) - slack <= c <= max(tile) + slack
                                        for c in p[:3]),
                                    f"edge pixel {p} is not within the rim's {rim} and the "
                                    f"tile's {tile}")
        self.assertEqual((icons / "scalable/apps/sonorbit.svg").read_bytes(),
                         (drawn / "scalable/apps/sonorbit.svg").read_bytes())
        # The scalable icon, rendered at 256 pixels, is the 256-pixel one but for the edges.
        svg = self.prefix / SVG_ICON
        self.assertEqual(ElementTree.parse(svg).getroot().get("viewBox"), "0 0 256 256")
        rendered = drawn / "rendered.png"
        subprocess.run(["rsvg-convert", "--width=256", "--height=256", "-o", str(rendered),
                        str(svg)], check=True, timeout=h.TIMEOUT)
        difference = ImageChops.difference(Image.open(rendered).convert("RGBA"),
                                           Image.open(icons / "256x256/apps/sonorbit.png"))
        mean = sum(sum(band.getdata()) for band in difference.split()) / (4 * 256 * 256)
        self.assertLess(mean, 2.0, "the scalable icon does not show the PNGs' picture")

    def test_a_staged_install_names_the_final_prefix(self):
        stage = self.root / "stage"
        final = self.root / "final"
        # Staged for elsewhere: data stays a folder, though the prefix lies in the home.
        install(final, destdir=stage, home=self.root)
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
            self.assertEqual(path.resolve().parent, self.pictures)
            self.assertEqual(h.png_info(path), (1024, 768, 8, 2, 0))
            if list(h.load_png(path).getdata()) != list(grab.getdata()):
                self.fail(f"{path.name} differs from the window; kept as "
                          f"{h.save_artifact(h.load_png(path), 'saved')} and "
                          f"{h.save_artifact(grab, 'grabbed')}")
            app.key("Escape")
            self.assertEqual(app.wait_exit(), 0)
            self.assertEqual((app.stdout(), app.stderr()), ("", ""))

    def test_under_a_window_manager_the_window_carries_the_installed_icons_and_no_title(self):
        x = self.enterContext(h.XServer())
        self.enterContext(Openbox(x))
        sound = self.enterContext(h.NoSound())
        env = x.env(sound.env())
        with h.Sonorbit(env, binary=self.command) as app:
            wid = app.wait_until(lambda: managed_window(env, app.pid), "the managed window")
            app.window = h.Window(env, wid)
            icons = window_icons(env, wid)
            # The task bar's small sizes too, each one of the menu's: the same picture, pixel
            # for pixel.
            self.assertLessEqual({16, 24}, set(icons))
            self.assertLessEqual(set(icons), set(ICON_SIZES))
            for size, argb in sorted(icons.items()):
                with self.subTest(size=size):
                    png = Image.open(self.prefix /
                                     f"share/icons/hicolor/{size}x{size}/apps/sonorbit.png")
                    self.assertEqual(argb, [a << 24 | r << 16 | g << 8 | b
                                            for r, g, b, a in png.getdata()])
            # The title stays empty, which openbox shows as its own words; a task bar finds
            # the menu entry's name and icon by the class.
            names = h._run(["xprop", "-id", str(wid), "WM_NAME", "_NET_WM_VISIBLE_NAME"],
                           env).stdout.decode()
            self.assertEqual(names, 'WM_NAME(STRING) = \n'
                                    '_NET_WM_VISIBLE_NAME(UTF8_STRING) = "Unnamed Window"\n')
            entry = desktop_entry(self.prefix / "share/applications/sonorbit.desktop")
            self.assertEqual(app.window.wm_class()[1], entry["StartupWMClass"])
            app.key("Escape")
            self.assertEqual(app.wait_exit(), 0)

    def check_menu_entry(self, prefix):
        """The installed entry under prefix is valid, its Exec read by the rules starts the
        command, and GLib's launcher (as most desktops use) starts the installed program."""
        path = prefix / "share/applications/sonorbit.desktop"
        result = subprocess.run(["desktop-file-validate", str(path)], capture_output=True,
                                text=True, timeout=h.TIMEOUT)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        entry = desktop_entry(path)
        self.assertEqual(entry["StartupWMClass"], WM_CLASS[1])
        self.assertIn(f"share/icons/hicolor/48x48/apps/{entry['Icon']}.png", INSTALLED)
        self.assertEqual(entry["TryExec"], str(prefix / "bin/sonorbit"))
        arguments = exec_arguments(entry["Exec"])
        # The program each start saves into the installed data/, so it is the installed one.
        self.check_launch(prefix, lambda env: subprocess.Popen(
            arguments, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))
        self.check_launch(prefix, lambda env: gio_launch(path, env))
        return arguments

    def check_launch(self, prefix, launch):
        """launch(env) starts the program somehow: its window comes, p saves into prefix's
        data/, Escape ends it."""
        env = self.env()
        before = {wid for wid, _ in h.top_level_windows(env)}
        started = launch(env)
        if isinstance(started, subprocess.Popen):
            self.addCleanup(started.wait)
        window = new_window(env, before)

        def gone():
            return window.id not in {wid for wid, _ in h.top_level_windows(env)}

        # Perhaps not our child: should a check fail, Escape still ends it.
        self.addCleanup(lambda: gone() or window.key_that_may_end("Escape"))
        self.assertEqual(window.wm_class(), WM_CLASS)
        data = prefix / "lib/sonorbit/data"
        before_pngs = {p.name for p in data.iterdir()}
        window.key("p")
        [saved] = h.wait_new_pngs(data, before_pngs)
        saved.unlink()
        window.key_that_may_end("Escape")
        h.poll_until(gone, "the launched program's window to go on Escape")

    def test_the_menu_entry_is_valid_and_a_launcher_starts_the_installed_program(self):
        arguments = self.check_menu_entry(self.prefix)
        self.assertEqual(arguments, [str(self.command)])

    def test_under_a_prefix_holding_a_percent_sign_the_menu_entry_still_starts_the_program(self):
        prefix = self.root / PERCENT_PREFIX_NAME
        install(prefix)
        self.addCleanup(shutil.rmtree, prefix.parent)
        self.check_menu_entry(prefix)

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

    def test_the_uninstall_removes_what_the_installs_put_there_and_nothing_else(self):
        prefix = self.root / "uninstalled" / PREFIX_NAME
        # Files of others in the same folders, and folders that were there before.
        others = ["bin/other", "share/applications/other.desktop", "share/icons/hicolor/48x48/"
                  "apps/other.png", "lib/other/"]
        for other in others:
            path = prefix / other
            path.parent.mkdir(parents=True, exist_ok=True)
            path.mkdir() if other.endswith("/") else path.write_text("theirs\n")
        (prefix / "share/man/man1").mkdir(parents=True)
        # Installed twice, as an update does; a screenshot saved in between.
        install(prefix)
        (prefix / "lib/sonorbit/data/screenshot_2026-1-1_0-0_0.png").write_bytes(b"mine\n")
        install(prefix)
        said = uninstall(prefix)
        self.assertEqual(said, f"Kept {prefix}/lib/sonorbit/data: it holds files the install "
                               f"did not put there.\nSonorbit is uninstalled from {prefix}.\n")
        self.assertEqual(installed(prefix),
                         set(others) | {"share/man/man1/",
                                        "lib/sonorbit/data/screenshot_2026-1-1_0-0_0.png"})
        # Once the screenshots are gone, an install and its uninstall leave the prefix as found.
        shutil.rmtree(prefix / "lib/sonorbit")
        install(prefix)
        self.assertEqual(uninstall(prefix), f"Sonorbit is uninstalled from {prefix}.\n")
        self.assertEqual(installed(prefix), set(others) | {"share/man/man1/"})

    def test_a_user_install_saves_into_the_pictures_folder_and_its_uninstall_keeps_them(self):
        users = self.root / "users"
        marker = users / "evaluated"
        elsewhere = users / "elsewhere" / "Photos"
        cases = [
            # (label, user-dirs.dirs as xdg-user-dirs writes it (None: none), in
            # XDG_CONFIG_HOME rather than ~/.config, the pictures folder under the home or
            # absolute)
            ("none set up", None, False, "Pictures"),
            ("set up", 'XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_PICTURES_DIR="$HOME/Bilder"\n',
             False, "Bilder"),
            ("in XDG_CONFIG_HOME", 'XDG_PICTURES_DIR="$HOME/Bilder"\n', True, "Bilder"),
            # As a shell reads it: the last one counts, with its escapes undone.
            ("escaped", 'XDG_PICTURES_DIR="$HOME/old"\n# mine\n'
                        'XDG_PICTURES_DIR="$HOME/My \\"best\\" \\$hots; [1]"\n', False,
             'My "best" $hots; [1]'),
            ("absolute", f'XDG_PICTURES_DIR="{elsewhere}"\n', False, elsewhere),
            # The home folder itself turns the folder off: then ~/Pictures.
            ("turned off", 'XDG_PICTURES_DIR="$HOME/"\n', False, "Pictures"),
            # Never run through a shell: a value it would evaluate counts for nothing.
            ("command", f'XDG_PICTURES_DIR="$(touch {marker})"\n', False, "Pictures"),
            ("backquotes", f'XDG_PICTURES_DIR="$HOME/`touch {marker}`"\n', False, "Pictures"),
        ]
        for label, settings, in_config_home, folder in cases:
            with self.subTest(label):
                home = users / label.replace(" ", "-")
                config = home / ("config-home" if in_config_home else ".config")
                config.mkdir(parents=True)
                if settings is not None:
                    (config / "user-dirs.dirs").write_text(settings)
                prefix = home / ".local"
                install(prefix, home=home,
                        env_extra={"XDG_CONFIG_HOME": str(config)} if in_config_home else None)
                pictures = home / folder / "Sonorbit"
                data = prefix / "lib/sonorbit/data"
                self.assertEqual(os.readlink(data), str(pictures))
                self.assertFalse(marker.exists(), "the settings were run through a shell")
                (data / "screenshot_2026-1-1_0-0_0.png").write_bytes(b"mine\n")
                self.assertEqual(uninstall(prefix),
                                 f"Kept {pictures}: the folder Sonorbit saved its pictures "
                                 f"in.\nSonorbit is uninstalled from {prefix}.\n")
                self.assertEqual(installed(prefix), {"./"})
                self.assertEqual(installed(pictures), {"screenshot_2026-1-1_0-0_0.png"})

    def test_a_folder_put_in_the_links_place_stays_and_the_uninstall_goes_on(self):
        home = self.root / "own-folder"
        home.mkdir()
        prefix = home / ".local"
        install(prefix, home=home)
        data = prefix / "lib/sonorbit/data"
        data.unlink()
        data.mkdir()
        (data / "screenshot_2026-1-1_0-0_0.png").write_bytes(b"mine\n")
        self.assertEqual(uninstall(prefix),
                         f"Kept {data.parent}: it holds files the install did not put there.\n"
                         f"Sonorbit is uninstalled from {prefix}.\n")
        self.assertEqual(installed(prefix), {"lib/sonorbit/data/screenshot_2026-1-1_0-0_0.png"})

    def test_an_install_over_a_data_folder_links_it_only_when_it_is_empty(self):
        for screenshots in ([], ["screenshot_2026-1-1_0-0_0.png"]):
            with self.subTest(screenshots=screenshots):
                home = self.root / "over" / str(len(screenshots))
                prefix = home / ".local"
                home.mkdir(parents=True)
                install(prefix)  # as outside the home folder: a data/ folder
                data = prefix / "lib/sonorbit/data"
                for name in screenshots:
                    (data / name).write_bytes(b"mine\n")
                said = install(prefix, home=home)
                pictures = home / "Pictures/Sonorbit"
                if screenshots:
                    # Moving the user's pictures is left to them, and they are told how.
                    self.assertFalse(data.is_symlink())
                    self.assertEqual(installed(data), set(screenshots))
                    self.assertIn(f"Kept {data}: it holds screenshots, and new ones are saved "
                                  f"there too. To have them saved in {pictures}, move them "
                                  f"there, remove the folder and install again.\n", said)
                else:
                    self.assertEqual(os.readlink(data), str(pictures))
                uninstall(prefix)
                self.assertEqual(installed(prefix),
                                 {f"lib/sonorbit/data/{name}" for name in screenshots} or {"./"})

    def build_of_root_for_everyone(self):
        """A build folder that root configured, from a copy of the project in a folder anyone
        can reach, with the program under test as its build (the tests' own folders may lie
        where only root can go)."""
        build_folder()  # skips outside ctest, as every install does
        project = self.root / "project of root"
        project.mkdir()
        shutil.copy2(h.REPO_ROOT / "CMakeLists.txt", project)
        for folder in ("cmake", "kit", "src", "share"):
            shutil.copytree(h.REPO_ROOT / folder, project / folder)
        shutil.copy2(h.default_binary(), project / "Sonorbit")
        result = subprocess.run(["cmake", "-S", str(project), "-B", str(project / "build"),
                                 "-DSONORBIT_TESTS=OFF", "-DSONORBIT_BENCH=OFF"],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return project / "build"

    @unittest.skipUnless(os.geteuid() == 0, "installing as another user needs root")
    def test_a_user_who_cannot_write_the_build_folder_installs_all_and_uninstalls_all(self):
        # A build folder of root's, installed from as nobody; and the build folder under test
        # as a read-only view, installed from by root.
        nobody = ["/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        build = build_folder()
        read_only = ["unshare", "--mount", "sh", "-c",
                     'mount --bind -o ro "$0" "$0" && exec "$@"', build]
        cases = [
            # (label, how the install runs, from which build folder, who owns what it installs)
            ("nobody", nobody, self.build_of_root_for_everyone, 65534),
            ("read-only build folder", read_only, lambda: Path(build), 0),
        ]
        for label, runner, build_of, owner in cases:
            with self.subTest(label):
                if label != "nobody" and subprocess.run(
                        [*read_only, "true"], capture_output=True).returncode != 0:
                    self.skipTest("a private read-only mount is not permitted here")
                source = build_of()
                self.assertEqual(source.stat().st_uid, 0)
                root = self.root / label.replace(" ", "-")
                prefix = root / PREFIX_NAME
                prefix.mkdir(parents=True)
                for folder in (root, prefix.parent, prefix):
                    os.chown(folder, owner, owner)
                # Files an earlier install left in a build folder do not count: only that
                # this one wrote nothing there.
                before = top_level_of(source)
                install(prefix, runner=runner, build=source)
                self.assertEqual(installed(prefix), INSTALLED)
                self.assertEqual({(p.lstat().st_uid) for p in prefix.rglob("*")}, {owner})
                self.assertEqual(top_level_of(source), before)
                uninstall(prefix, runner=nobody if owner else ())
                self.assertEqual(installed(prefix), {"./"})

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
