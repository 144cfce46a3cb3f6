"""What bench/run feeds the sound server and what the window must show for it: the inputs,
the changing feed, and the pictures a run waits for."""

import shutil
import subprocess
import time

from prepare import import_harness

h = import_harness()

# Inputs by name: a constant sample, or a signal signal_feed plays and the references make.
INPUTS = {"silence": 0.0, "loud": 0.5, "noise": "noise", "music": "music"}
CONSTANT_INPUTS = ("silence", "loud")
BLOCKS_PER_SECOND = 44100 / 256

SETTLE = 0.5  # after the last grab, so its load on the X server is over before counting


def is_constant(name):
    return name in CONSTANT_INPUTS


# ---------------------------------------------------------------- pictures and processes

def picture_of(level):
    """Predicate: the window shows, pixel for pixel, the circles of a constant input `level`.
    Nothing less will do: a window's first grab, before its first frame, holds whatever the
    X server had there, and a check of a few pixels once took that for the loud picture and
    counted the silent frames before the first block as loud ones."""
    return h.shows_constant((level, level))


def blank(img):
    """Only the background: the empty frame's picture."""
    return img.size == (1024, 768) and img.getextrema() == tuple((c, c) for c in h.BACKGROUND)


def shows_both_rows(img):
    row = h.row_pixels(img)
    return (any(r == 255 and g == 0 for r, g, _ in row)
            and any(r == 0 and b == 255 for r, _, b in row))


def wait_changing_picture(app):
    """Wait until the window shows circles of both channels and two grabs in a row differ:
    the picture follows a changing input. Returns the later grab."""
    previous = None

    def changed(img):
        nonlocal previous
        moved = previous is not None and img.tobytes() != previous
        previous = img.tobytes()
        return moved and shows_both_rows(img)

    changed.__name__ = "a picture of circles that changes"
    return app.wait_picture(changed)


def wait_picture_then_settle(app, level):
    app.wait_picture(picture_of(level))
    time.sleep(SETTLE)


def check_still_showing(app, level):
    """After a measurement: it counts only if the picture was the fed one until the end."""
    shows = picture_of(level)
    if not shows(app.grab()):
        raise RuntimeError(f"Sonorbit stopped showing {shows.__name__} while it was measured")



# ---------------------------------------------------------------- feeding the sound server

class ChangingFeed:
    """signal_feed's endless noise or music played into the sink by pacat, as the harness
    plays its constant frames; stopped by stop()."""

    def __init__(self, pulse, feeder, signal, scratch):
        # pacat under a name of its own, so a `pkill pacat` elsewhere cannot end the feed.
        player = scratch / "sonorbit-bench-feed"
        if not player.exists():
            player.symlink_to(shutil.which("pacat") or "/usr/bin/pacat")
        self.source = h.ProcessGroup([str(feeder), signal], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE)
        self.player = h.ProcessGroup(
            [str(player), "--playback", "--raw", "--format=float32le",
             f"--rate={pulse.RATE}", f"--channels={pulse.channels}", f"--device={pulse.sink}"],
            env=pulse.env(), stdin=self.source.popen.stdout, stdout=subprocess.DEVNULL)
        self.source.popen.stdout.close()  # pacat holds the pipe now

    def stop(self):
        self.player.kill()
        self.source.kill()


