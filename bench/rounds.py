"""The programs bench/run measures and their rounds: Sonorbit and the reference loops taking
turns in every phase, the heap allocation run and the audio callback's benchmark."""

import contextlib
import json
import statistics
import subprocess
import time

from feeds import (INPUTS, SETTLE, ChangingFeed, blank, check_still_showing, is_constant,
                   picture_of, wait_changing_picture, wait_picture_then_settle)
from prepare import built_program, import_harness, say
from readings import (MIN_FRAMES, FrameWatch, allocations_over, count_interval, load_average,
                      peak_memory_kib, quit_with_escape, rasteriser_threads, screenshot_times)

h = import_harness()

PROGRAMS = ("sonorbit", "batched", "literal", "empty")
REFERENCES = ("batched", "literal", "empty")

STARTUP = 3.0  # allocations are counted from this long after the program starts, at least
DISTINCT_BEFORE_COUNTING = 20  # new blocks a changing input must have shown first
MIN_MATCHED = 0.95  # share of Sonorbit's frames that must show a block it read


def programs_for(name):
    """Every program in every phase: the empty frame does not depend on the input, but a
    repeated frame of each input is weighed against it in the same round."""
    return PROGRAMS


# ---------------------------------------------------------------- the runs

TARGETS = ("Sonorbit", "framewatch", "alloccount", "reference_loop", "signal_feed",
           "bench_audio_callback")
ALLOCATION_INPUTS = ("loud", "silence", "noise")


class Tools:
    """The built programs and shims."""

    def __init__(self, folder):
        self.program = built_program(folder)
        bench = folder / "bench"
        self.framewatch = bench / "framewatch.so"
        self.alloccount = bench / "alloccount.so"
        self.reference_loop = bench / "reference_loop"
        self.signal_feed = bench / "signal_feed"
        self.audio_callback = bench / "bench_audio_callback"


class Bench:
    """One Xvfb and one PulseAudio daemon, and the programs and options of this run."""

    def __init__(self, options, tools, x, pulse, scratch):
        self.options = options
        self.tools = tools
        self.x = x
        self.pulse = pulse
        self.scratch = scratch
        # A copy, so the screenshots land in a data/ folder of the benchmark's own.
        self.program = h.copy_binary(scratch, tools.program)
        (scratch / "data").mkdir()
        self.env = x.env(pulse.env())
        self.exit_statuses = []
        self.changing_feed = None
        self.runs = 0

    def program_env(self, preload, threads, **extra):
        """Variables for the measured program alone, not for the X tools run against its
        window: they must not load the shim, nor truncate its file."""
        env = dict(LD_PRELOAD=str(preload), **{key: str(value) for key, value in extra.items()})
        if threads is not None:
            env["LP_NUM_THREADS"] = str(threads)
        return env

    def feed(self, name):
        """Play input `name` into the sound server until the next call: during the
        references too, so every program shares the machine with the same work."""
        self.stop_feeding()
        if is_constant(name):
            self.pulse.feed(INPUTS[name], INPUTS[name])
        else:
            self.changing_feed = ChangingFeed(self.pulse, self.tools.signal_feed, name,
                                              self.scratch)

    def stop_feeding(self):
        self.pulse.stop_feed()
        if self.changing_feed is not None:
            self.changing_feed.stop()
            self.changing_feed = None

    @contextlib.contextmanager
    def started(self, kind, name, threads):
        """Program `kind` (sonorbit or a reference loop) for input `name`, with framewatch.so
        preloaded and its window on the screen; ended with ESC."""
        self.runs += 1
        watch_file = self.scratch / f"watch-{self.runs}"
        program_env = self.program_env(self.tools.framewatch, threads,
                                       SONORBIT_WATCH_FILE=watch_file)
        if kind == "sonorbit":
            binary, args = self.program, []
        else:
            binary, args = self.tools.reference_loop, [kind, str(INPUTS[name])]
        watch = FrameWatch(watch_file)
        try:
            with h.Sonorbit(self.env, binary=binary, args=args, program_env=program_env) as app:
                app.wait_window()
                yield app, watch
                self.exit_statuses.append(quit_with_escape(app))
        finally:
            watch.close()
            watch_file.unlink(missing_ok=True)

    @staticmethod
    def wait_fed_picture(kind, name, app, watch):
        """Sonorbit's frames must show blocks it read: for a constant also the exact picture,
        for a changing input new blocks one after the other."""
        if kind == "empty":
            app.wait_picture(blank)
        elif kind == "sonorbit" and is_constant(name):
            watch.wait(lambda now: now.matched >= MIN_FRAMES, "frames showing blocks read")
            app.wait_picture(picture_of(INPUTS[name]))
        elif kind == "sonorbit":
            watch.wait(lambda now: now.distinct >= DISTINCT_BEFORE_COUNTING,
                       f"{DISTINCT_BEFORE_COUNTING} frames showing new blocks of {name}")
        elif is_constant(name):
            app.wait_picture(picture_of(INPUTS[name]))
        else:
            wait_changing_picture(app)
        time.sleep(SETTLE)

    @staticmethod
    def check_still_fed(kind, name, app, figures):
        """After the interval: it counts only if the picture was the fed one until the end."""
        if kind == "empty":
            if not blank(app.grab()):
                raise RuntimeError("the empty frame loop showed more than the background")
        elif is_constant(name):
            check_still_showing(app, INPUTS[name])
        elif kind != "sonorbit":
            wait_changing_picture(app)
        if kind == "sonorbit" and figures["matched"] < MIN_MATCHED:
            raise RuntimeError(
                f"only {figures['matched']:.0%} of Sonorbit's frames showed the circles of a "
                "block it read: if the kit uploads its circles differently now, adjust "
                "CircleUpload in bench/framewatch.cpp")
        if kind == "sonorbit" and not is_constant(name) and figures["distinct"] == 0:
            raise RuntimeError(f"Sonorbit showed no new block of {name} while it was measured")

    def run_once(self, kind, name, threads, shots=0):
        with self.started(kind, name, threads) as (app, watch):
            self.wait_fed_picture(kind, name, app, watch)
            figures = count_interval(watch, self.options.interval, app.pid, self.x.pid)
            self.check_still_fed(kind, name, app, figures)
            if kind == "sonorbit":
                figures["rasterisers"] = rasteriser_threads(app.pid)
                figures["shots"] = screenshot_times(app, shots)
                figures["peak_kib"] = peak_memory_kib(app.pid)
        return figures

    def phase(self, name, threads, shots):
        """{program: [figures of each round]}, the programs taking turns round by round."""
        self.feed(name)
        runs = {kind: [] for kind in programs_for(name)}
        for round_number in range(self.options.rounds):
            for kind in runs:
                first_sonorbit = kind == "sonorbit" and round_number == 0
                runs[kind].append(self.run_once(kind, name, threads,
                                                shots if first_sonorbit else 0))
        return runs

    def allocations(self, threads):
        """{input: allocation summary}, all from one run counted by alloccount.so. The loud
        picture comes first: it proves real blocks arrive, which silence could not show."""
        table_file = self.scratch / "allocations"
        started = time.monotonic()
        program_env = self.program_env(self.tools.alloccount, threads,
                                       SONORBIT_ALLOC_FILE=table_file)
        results = {}
        self.feed("loud")
        with h.Sonorbit(self.env, binary=self.program, program_env=program_env) as app:
            app.wait_window()
            app.wait_picture(picture_of(INPUTS["loud"]))
            time.sleep(max(SETTLE, STARTUP - (time.monotonic() - started)))
            for name in ALLOCATION_INPUTS:
                if name != "loud":  # the loud picture is showing already
                    self.feed(name)
                    if is_constant(name):
                        wait_picture_then_settle(app, INPUTS[name])
                    else:
                        wait_changing_picture(app)
                        time.sleep(SETTLE)
                results[name] = allocations_over(table_file, app.pid, self.options.interval)
                if is_constant(name):
                    check_still_showing(app, INPUTS[name])
                else:
                    wait_changing_picture(app)
            self.exit_statuses.append(quit_with_escape(app))
        return results

    def audio_callback_cost(self):
        """Median and p99 in ns per 256-frame block over the Google Benchmark repetitions."""
        out = subprocess.run([str(self.tools.audio_callback), "--benchmark_format=json"],
                             stdin=subprocess.DEVNULL, capture_output=True, check=True,
                             timeout=120).stdout
        runs = json.loads(out)["benchmarks"]
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
        aggregates = {b["aggregate_name"]: b["real_time"] * scale[b["time_unit"]]
                      for b in runs if b.get("run_type") == "aggregate"}
        return dict(median=aggregates["median"], p99=aggregates["p99"],
                    repetitions=sum(b.get("run_type") == "iteration" for b in runs))


FIGURES = ("fps", "frame_ms", "cpu_ms", "x_cpu_ms", "cores", "distinct", "repeated", "blocks",
           "blocks_with_next", "matched", "background", "repeated_ms", "repeated_cpu_ms", "distinct_ms",
           "distinct_cpu_ms")


def median_of(values):
    """The median of the figures that were measured; None when none was."""
    measured = [value for value in values if value is not None]
    return statistics.median(measured) if measured else None


def summarise(runs):
    """Per program the median of its rounds; the delays of all rounds pooled."""
    summary = {}
    for kind, rounds in runs.items():
        summary[kind] = {key: median_of(r[key] for r in rounds) for key in FIGURES}
        summary[kind]["latencies"] = [d for r in rounds for d in r["latencies"]]
    return summary


def threads_label(threads):
    return "default" if threads is None else str(threads)


def background(runs):
    """Cores the rest of the machine kept busy, median over every interval of a phase."""
    return statistics.median(r["background"] for rounds in runs.values() for r in rounds)


def phase_result(runs, summary):
    """The end of a phase's line: each program's median rate and the range of its rounds."""
    parts = []
    for kind, rounds in runs.items():
        rates = [r["fps"] for r in rounds]
        parts.append(f"{kind} {summary[kind]['fps']:.1f} ({min(rates):.1f}-{max(rates):.1f})")
    return ("  " + ", ".join(parts) + f" frames/s; background {background(runs):.1f} cores")


def measure(bench, options):
    """Every figure, one program at a time, with a line for each phase as it starts."""
    results = dict(load_start=load_average(), phases={})
    phases = [(threads, name) for threads in options.threads for name in options.inputs]
    for number, (threads, name) in enumerate(phases, 1):
        load = load_average()
        say(f"[{number}/{len(phases)}] {name}, LP_NUM_THREADS {threads_label(threads)}, "
            f"load average {load}: {options.rounds} rounds of {', '.join(programs_for(name))}")
        shots = options.shots if name == "loud" and threads == options.threads[0] else 0
        runs = bench.phase(name, threads, shots)
        summary = summarise(runs)
        results["phases"][(threads, name)] = dict(load=load, runs=runs, summary=summary,
                                                   background=background(runs))
        say(phase_result(runs, summary))
    bench.stop_feeding()
    say(f"heap allocations: Sonorbit with alloccount.so, {', '.join(ALLOCATION_INPUTS)}, "
        f"LP_NUM_THREADS {threads_label(options.threads[0])}")
    results["allocations"] = bench.allocations(options.threads[0])
    bench.stop_feeding()
    say("audio callback: bench_audio_callback")
    results["audio"] = bench.audio_callback_cost()
    results["load_end"] = load_average()
    return results


