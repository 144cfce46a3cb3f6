"""Memory lost for good by the program's own code, found by valgrind over a real run: start
with live sound, three screenshots, ESC. Slow (about a minute), so a file of its own."""

import shutil
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402

LOUD = (0.25, -0.5)
# Everything runs some fifty times slower under valgrind.
SLOW = 300.0
OWN_FOLDERS = [h.REPO_ROOT / "src", h.REPO_ROOT / "kit"]
# Allocators and the runtime that only allocate on a caller's behalf: the caller is the owner.
STOPPED_ANSWERING = "Audio capture: the device stopped answering; closing it was skipped.\n"
ALLOCATORS = ("vgpreload_", "libc.so", "libstdc++.so", "libgcc_s.so", "ld-linux")


def frames(error):
    return [{tag: frame.findtext(tag) or "" for tag in ("obj", "fn", "dir", "file", "line")}
            for frame in error.iterfind("stack/frame")]


def own_frame(frame, binary):
    if frame["obj"] and Path(frame["obj"]).resolve() == binary.resolve():
        return True
    return any(Path(frame["dir"], frame["file"]).resolve().is_relative_to(folder)
               for folder in OWN_FOLDERS if frame["file"])


def allocator_frame(error):
    """The frame that asked for the memory, past the allocators."""
    for frame in frames(error):
        if not any(part in Path(frame["obj"]).name for part in ALLOCATORS):
            return frame
    return None


def allocated_by_us(error, binary):
    """Whether the code that asked for the memory is ours. Our code's frames are on nearly
    every stack (main is on all of them); what counts is who allocated: libpulse recycles
    freed operations, so an operation our probe freed properly shows our stack when RtAudio
    later leaks it; and blocks Mesa's driver loses show the GL call that reached it."""
    frame = allocator_frame(error)
    return frame is not None and own_frame(frame, binary)


def describe(error, limit=6):
    what = error.findtext("xwhat/text") or error.findtext("what") or ""
    places = [f"{f['fn'] or '??'} ({Path(f['obj']).name or '?'}"
              + (f" {f['file']}:{f['line']}" if f["file"] else "") + ")"
              for f in frames(error) if "vgpreload" not in f["obj"]]
    return f"{error.findtext('kind')}: {what}\n      " + "\n      ".join(places[:limit])


class LeakTest(unittest.TestCase):
    @unittest.skipUnless(shutil.which("valgrind"), "valgrind is not installed")
    def test_no_memory_definitely_lost_by_our_code(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="sonorbit-leaks-")))
        data = folder / "data"
        data.mkdir()
        binary = h.copy_binary(folder)
        report = folder / "valgrind.xml"
        # Beside the program, so the data/ folder the harness watches is the program's own.
        # --keep-debuginfo: Mesa's driver is unloaded at exit, before the leak search, and its
        # frames would have no names. --fair-sched: threads take turns in order, so closing
        # gets the stream's lock between the audio library's reads within its time limit.
        wrapper = folder / "under-valgrind"
        wrapper.write_text(
            "#!/bin/sh\nexec valgrind --leak-check=full --show-leak-kinds=definite"
            " --num-callers=40 --keep-debuginfo=yes --fair-sched=yes --xml=yes"
            f" --xml-file='{report}' '{binary}'\n")
        wrapper.chmod(0o755)

        started = time.monotonic()
        x = self.enterContext(h.XServer())
        pulse = self.enterContext(h.PulseServer())
        pulse.feed(*LOUD)
        # llvmpipe's rasteriser threads only add to valgrind's work: it runs one at a time.
        app = self.enterContext(h.Sonorbit(x.env(pulse.env()), binary=wrapper,
                                           program_env={"LP_NUM_THREADS": "0"}))
        try:
            app.wait_window(timeout=SLOW)
        except h.ProgramExited as ended:
            raise h.ProgramExited(f"{ended}\nX server log:\n{x.log()}") from None
        app.wait_picture(h.shows_constant(LOUD), timeout=SLOW)
        for _ in range(3):
            for old in data.iterdir():
                old.unlink()
            app.key("p")
            h.wait_new_pngs(data, timeout=SLOW)
        app.key("Escape")
        self.assertEqual(app.wait_exit(timeout=SLOW), 0)
        print(f"\nunder valgrind: {time.monotonic() - started:.1f} s;"
              f" program's stderr: {app.stderr()!r}", file=sys.stderr)

        errors = list(ElementTree.parse(report).getroot().iterfind("error"))
        ours = [e for e in errors if e.findtext("kind") == "Leak_DefinitelyLost"
                and allocated_by_us(e, binary)]
        abandoned = []
        if STOPPED_ANSWERING in app.stderr():
            # Closing ran out of time (valgrind is slow) and the program left the audio
            # library's object open on purpose, as it said: that one is not lost by mistake.
            abandoned = [e for e in ours if "RtAudio" in allocator_frame(e)["fn"]]
            for error in abandoned:
                print("  left open at exit: " + describe(error), file=sys.stderr)
            ours = [e for e in ours if e not in abandoned]
        others = [e for e in errors if e not in ours and e not in abandoned]
        print(f"{len(others)} other records, from system libraries:", file=sys.stderr)
        for error in others:
            print("  " + describe(error), file=sys.stderr)
        if ours:
            self.fail("memory definitely lost through our code:\n"
                      + "\n".join(describe(e, 40) for e in ours))


if __name__ == "__main__":
    unittest.main()
