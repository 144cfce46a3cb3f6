"""The tables bench/run prints from its figures, and the check that every figure is one a
true measurement can give."""

import os
import statistics
import time

from feeds import BLOCKS_PER_SECOND, INPUTS, is_constant
from prepare import say
from readings import cpu_model, percentile
from rounds import ALLOCATION_INPUTS, PROGRAMS, REFERENCES, threads_label


# ---------------------------------------------------------------- the tables

NONE = "—"


def markdown_table(header, rows):
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]

    def line(cells):
        return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"

    return "\n".join([line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
                     + [line(row) for row in rows])


def number(value, form="{:.1f}"):
    return NONE if value is None else form.format(value)


def figure(summary, kind, key):
    return summary[kind][key] if kind in summary else None


def phase_rows(results, row):
    return [row(threads, name, phase["summary"], phase)
            for (threads, name), phase in results["phases"].items()]


def round_ratio(phase, kind, key, reference_key=None):
    """Sonorbit's figure over a reference's (of `reference_key`, else the same), median over
    the rounds: each round's programs ran one right after the other, so their ratio suffers
    least from a load that changes. None where either was not measured."""
    runs = phase["runs"]
    if kind not in runs:
        return None
    pairs = [(a[key], b[reference_key or key]) for a, b in zip(runs["sonorbit"], runs[kind])]
    ratios = [a / b for a, b in pairs if a is not None and b]
    return statistics.median(ratios) if ratios else None


def frame_rate_row(threads, name, summary, phase):
    fps = {kind: figure(summary, kind, "fps") for kind in PROGRAMS}
    return [threads_label(threads), name, *(number(fps[kind]) for kind in PROGRAMS),
            *(number(round_ratio(phase, kind, "fps"), "{:.2f}") for kind in REFERENCES),
            phase["load"].split()[0], number(phase["background"])]


def cpu_row(threads, name, summary, phase):
    cpu = {kind: figure(summary, kind, "cpu_ms") for kind in PROGRAMS}
    x_cpu = {kind: figure(summary, kind, "x_cpu_ms") for kind in PROGRAMS}
    return [threads_label(threads), name, *(number(cpu[kind], "{:.2f}") for kind in PROGRAMS),
            number(round_ratio(phase, "batched", "cpu_ms"), "{:.2f}"),
            " / ".join(number(x_cpu[kind], "{:.2f}") for kind in PROGRAMS if kind in summary)]


def shown_row(threads, name, summary, phase):
    sonorbit = summary["sonorbit"]
    delays = [d * 1e3 for d in sonorbit["latencies"]]
    changing = not is_constant(name) and delays
    # A reference draws a new block every frame; a source gives at most BLOCKS_PER_SECOND.
    references = " / ".join(number(min(summary[kind]["fps"], BLOCKS_PER_SECOND))
                            for kind in ("batched", "literal"))
    return [threads_label(threads), name,
            number(sonorbit["distinct"]) if changing else NONE,
            number(sonorbit["blocks"]), number(sonorbit["blocks_with_next"]),
            f"{sonorbit['matched']:.1%}",
            number(statistics.median(delays)) if changing else NONE,
            number(percentile(delays, 0.99)) if changing else NONE,
            f"{len(delays)}" if changing else NONE,
            references if not is_constant(name) else NONE]


def with_ratio(value, ratio):
    return NONE if value is None else f"{value:.2f} ({number(ratio, '{:.2f}')})"


def repeat_row(threads, name, summary, phase):
    """Sonorbit's repeated frames beside its distinct ones, each frame's time and CPU time
    beside the empty frame's of the same round."""
    sonorbit = summary["sonorbit"]
    distinct = sonorbit["distinct"] if not is_constant(name) else None
    blocks = sonorbit["blocks"]
    apart = blocks - sonorbit["blocks_with_next"]
    shown = NONE
    if distinct is not None and blocks and apart:
        shown = f"{distinct / blocks:.1%} ({distinct / apart:.1%})"
    return [threads_label(threads), name, number(sonorbit["fps"]), number(distinct), shown,
            number(sonorbit["repeated"]),
            with_ratio(sonorbit["repeated_ms"], round_ratio(phase, "empty", "repeated_ms",
                                                            "frame_ms")),
            with_ratio(sonorbit["repeated_cpu_ms"], round_ratio(phase, "empty",
                                                                "repeated_cpu_ms", "cpu_ms")),
            number(sonorbit["distinct_ms"] if distinct is not None else None, "{:.2f}"),
            number(sonorbit["distinct_cpu_ms"] if distinct is not None else None, "{:.2f}"),
            " / ".join(number(figure(summary, kind, "cores"), "{:.2f}")
                       for kind in ("sonorbit", "empty"))]


REPEAT_HEADER = ["LP_NUM_THREADS", "input", "frames/s", "distinct frames/s",
                 "distinct ÷ blocks read (÷ those read apart)", "repeated frames/s",
                 "repeated frame ms (÷ empty frame)", "its CPU ms (÷ empty frame's)",
                 "distinct frame ms", "its CPU ms", "cores busy (Sonorbit / empty)"]
FRAME_RATE_HEADER = ["LP_NUM_THREADS", "input", "Sonorbit", "batched", "literal", "empty",
                     "÷ batched", "÷ literal", "÷ empty", "load", "background"]
CPU_HEADER = ["LP_NUM_THREADS", "input", "Sonorbit", "batched", "literal", "empty",
              "Sonorbit ÷ batched", "X server, same order"]
SHOWN_HEADER = ["LP_NUM_THREADS", "input", "distinct frames/s", "blocks read/s",
                "of them read with the next/s", "frames showing a block read", "delay median ms", "delay p99 ms", "delays",
                "references' distinct frames/s (batched / literal)"]


def amount(value):
    """Allocations per unit: a plain 0 when none at all, else two decimals."""
    return "n/a" if value is None else "0" if value == 0 else f"{value:.2f}"


def per_input(allocations, role, key):
    return " / ".join(amount(allocations[name][role][key]) for name in ALLOCATION_INPUTS)


def origins(summary):
    named = [f"{name} {amount(per)}" for name, per in summary["origins"][:4]]
    return ", ".join(named) or "none"


def sonorbit_runs(results, name=None):
    return [run for (_, phase_input), phase in results["phases"].items()
            if name in (None, phase_input) for run in phase["runs"]["sonorbit"]]


def setup_rows(results, options):
    rasterisers = ", ".join(
        f"{threads_label(threads)}: {phase['runs']['sonorbit'][0]['rasterisers']}"
        for (threads, name), phase in results["phases"].items() if name == options.inputs[0])
    return [("machine", f"{os.cpu_count()} cores (nproc), {cpu_model()}"),
            ("llvmpipe rasteriser threads in Sonorbit, by LP_NUM_THREADS", rasterisers)]


def cost_rows(results):
    audio = results["audio"]
    rows = [(f"audio callback per 256-frame block: median / p99 of {audio['repetitions']} "
             "repetitions", " / ".join(f"{audio[k]:.0f} ns" for k in ("median", "p99")))]
    shots = [shot for run in sonorbit_runs(results) for shot in run["shots"]]
    if shots:
        times = [seconds * 1000 for seconds, _ in shots]
        rows.append((f"screenshot, p to complete file (loud): median / max of {len(shots)}",
                     f"{statistics.median(times):.0f} / {max(times):.0f} ms, "
                     f"{statistics.median(size for _, size in shots) / 1024:.1f} KiB file"))
    names = [name for name in INPUTS if sonorbit_runs(results, name)]
    peaks = [max(run["peak_kib"] for run in sonorbit_runs(results, name)) / 1024
             for name in names]
    rows.append((f"peak memory (VmHWM) before ESC, highest of the runs, {' / '.join(names)}",
                 " / ".join(f"{peak:.1f}" for peak in peaks) + " MiB"))
    return rows


def allocation_rows(results):
    allocations = results["allocations"]
    loud = allocations["loud"]
    others = ", ".join(f"{name} ×{threads} {rate:.1f}"
                       for name, (threads, rate) in sorted(loud["others"].items()))
    names = " / ".join(ALLOCATION_INPUTS)
    return [
        (f"heap allocations per frame, main thread, {names}",
         per_input(allocations, "main", "per_unit")),
        ("  of them from Sonorbit's own code", per_input(allocations, "main", "own_per_unit")),
        ("  frees per frame, main thread", per_input(allocations, "main", "frees_per_unit")),
        ("  per frame by the code asking (loud)", origins(loud["main"])),
        (f"heap allocations per audio block, audio thread, {names}",
         per_input(allocations, "audio", "per_unit")),
        ("  of them from Sonorbit's own code", per_input(allocations, "audio", "own_per_unit")),
        ("  audio blocks per second; thread (loud)",
         f"{loud['blocks'] / loud['elapsed']:.1f}; read by "
         + (", ".join(f"a thread named {name}" for name in loud["audio_threads"])
            or "no thread")),
        ("heap allocations per second, other threads by name (loud)", others or "none"),
    ]


def implausible(results):
    """What no true measurement can give: a frame that costs no CPU, more distinct frames than
    frames or than blocks the source gives, a block shown before it arrived, a source that
    does not give 44100 frames a second. One line for each, empty when all hold."""
    problems = []
    for (threads, name), phase in results["phases"].items():
        where = f"{name}, LP_NUM_THREADS {threads_label(threads)}"
        for kind, rounds in phase["runs"].items():
            for r in rounds:
                if not r["cpu_ms"] > 0:
                    problems.append(f"{where}: {kind} took {r['cpu_ms']} ms CPU per frame")
        for r in phase["runs"]["sonorbit"]:
            if r["distinct"] > min(r["fps"], r["blocks"]) * 1.03:
                problems.append(f"{where}: {r['distinct']:.1f} distinct frames/s with "
                                f"{r['fps']:.1f} frames/s and {r['blocks']:.1f} blocks/s")
            if r["distinct"] + r["repeated"] > r["fps"] * 1.03:
                problems.append(f"{where}: {r['distinct']:.1f} distinct and {r['repeated']:.1f} "
                                f"repeated frames/s with {r['fps']:.1f} frames/s")
            if abs(r["blocks"] / BLOCKS_PER_SECOND - 1) > 0.05:
                problems.append(f"{where}: {r['blocks']:.1f} blocks read a second")
            if any(delay <= 0 for delay in r["latencies"]):
                problems.append(f"{where}: a frame showed a block before it arrived")
    return problems


def print_tables(results, options, seconds):
    threads = ", ".join(threads_label(t) for t in options.threads)
    say(f"\nSonorbit benchmark, {time.strftime('%Y-%m-%d %H:%M')}: nproc {os.cpu_count()}, "
        f"LP_NUM_THREADS {threads}, load average {results['load_start']} → "
        f"{results['load_end']}, {options.rounds} rounds of {options.interval:g} s per "
        f"program, took {seconds:.0f} s\n")
    say("Frames per second, median of the rounds, and Sonorbit's ratio to each reference "
        "(load: 1-minute load average as the phase began; background: cores busy with "
        "anything but the measured program and the X server, median)\n")
    say(markdown_table(FRAME_RATE_HEADER, phase_rows(results, frame_rate_row)) + "\n")
    say("CPU time per frame in ms, all threads of the process, median of the rounds; "
        "the X server's own per frame of each program\n")
    say(markdown_table(CPU_HEADER, phase_rows(results, cpu_row)) + "\n")
    say("What Sonorbit's frames show, median of the rounds; delay from a block's arrival to "
        "the swap of the first frame showing it, over all rounds; a block read with the next "
        "came within 0.1 ms of it (the server handed both over at once), so no frame could "
        "show it\n")
    say(markdown_table(SHOWN_HEADER, phase_rows(results, shown_row)) + "\n")
    say("Sonorbit's repeated frames (each showing the block the frame before showed) beside its "
        "distinct ones, median of the rounds; a frame's time and CPU time run from the swap "
        "before it to its own, the ratios are to the empty frame's of the same round\n")
    say(markdown_table(REPEAT_HEADER, phase_rows(results, repeat_row)) + "\n")
    rows = (setup_rows(results, options) + cost_rows(results) + allocation_rows(results))
    say(markdown_table(["figure", "value"], rows))
    problems = implausible(results)
    say("\nchecked: CPU per frame above 0, distinct frames at most the frames and the blocks, "
        "distinct and repeated frames at most the frames, every delay above 0, 172 blocks a "
        "second: " + ("all hold" if not problems else "FAILED"))
    for problem in problems:
        say(f"  {problem}")
    failed = [status for status in results["exit_statuses"] if status != 0]
    if failed:
        say(f"\nwarning: exit statuses on ESC were {results['exit_statuses']}")


