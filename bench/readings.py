"""What bench/run reads of a running program: its threads, memory and CPU time, the
figures framewatch.so keeps of its frames, its screenshots' times and the heap allocations
alloccount.so counts."""

import math
import mmap
import os
import re
import struct
import time
from collections import namedtuple
from pathlib import Path

from prepare import import_harness

h = import_harness()

SHOT_POLL = 0.001
MIN_FRAMES = 3  # an interval lasts until at least this many frames were counted


def task_names(pid):
    """{tid: thread name} of a running process."""
    names = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            names[int(task.name)] = (task / "comm").read_text().strip()
        except OSError:
            pass  # the thread ended meanwhile
    return names


def rasteriser_threads(pid):
    return sum(name.startswith("llvmpipe") for name in task_names(pid).values())


def peak_memory_kib(pid):
    status = Path(f"/proc/{pid}/status").read_text()
    return int(re.search(r"^VmHWM:\s+(\d+) kB", status, re.M).group(1))


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of every thread of a process, ended ones included."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def thread_run_seconds(pid):
    """Time the running threads of a process have run, to the nanosecond (the ticks of
    /proc/PID/stat are too coarse for the X server's few milliseconds in a slow interval)."""
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except OSError:
            pass  # the thread ended meanwhile
    return total / 1e9


def machine_busy_seconds():
    """CPU time every core of the machine spent on anything but idling, since boot."""
    fields = Path("/proc/stat").read_text().split("\n", 1)[0].split()
    user, nice, system, _idle, _iowait, irq, softirq, steal = map(int, fields[1:9])
    return (user + nice + system + irq + softirq + steal) / CLOCK_TICKS


def quit_with_escape(app):
    app.key("Escape")
    return app.wait_exit()


def cpu_model():
    found = re.search(r"^model name\s*:\s*(.+)$", Path("/proc/cpuinfo").read_text(), re.M)
    return found.group(1).strip() if found else "unknown CPU"


def load_average():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def percentile(values, share):
    """The smallest value at least `share` of the values do not exceed."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(share * len(ordered)) - 1)]



# ---------------------------------------------------------------- frame figures

Snapshot = namedtuple("Snapshot", "generation swaps swap_ns cpu_ns uploads matched distinct "
                                  "latencies blocks new_blocks repeated repeated_ns "
                                  "repeated_cpu_ns distinct_ns distinct_cpu_ns blocks_with_next")


class FrameWatch:
    """The figures framewatch.so keeps for one program, read while it runs (the layout is
    WatchFile in framewatch.cpp)."""

    MAGIC = b"SBWATCH3"
    FIELDS = "<QQqqQQQQQQQqqqqQ"
    FIRST_FIELD = 16

    def __init__(self, path):
        self.path = path
        self._map = None

    def _mapping(self):
        if self._map is None:
            size = self.FIRST_FIELD + struct.calcsize(self.FIELDS)

            def ready():
                return self.path.exists() and self.path.stat().st_size > size

            h.poll_until(ready, f"framewatch.so's figures in {self.path}")
            with open(self.path, "rb") as f:
                self._map = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
            if self._map[:8] != self.MAGIC:
                raise RuntimeError(f"{self.path} is not a file of framewatch.so")
        return self._map

    def read(self):
        """A consistent snapshot: the generation is odd while the program writes, and the
        same before and after the read when nothing was written meanwhile."""
        m = self._mapping()
        while True:
            (before,) = struct.unpack_from("<Q", m, self.FIRST_FIELD)
            snapshot = Snapshot(*struct.unpack_from(self.FIELDS, m, self.FIRST_FIELD))
            (after,) = struct.unpack_from("<Q", m, self.FIRST_FIELD)
            if before == after == snapshot.generation and before % 2 == 0:
                return snapshot

    def latencies(self, start, end):
        """The delays, in seconds, written from the start-th to before the end-th."""
        m = self._mapping()
        header, capacity = struct.unpack_from("<II", m, 8)
        if end - start > capacity:
            raise RuntimeError(f"more delays in one interval than framewatch.so keeps: "
                               f"{end - start} > {capacity}")
        return [struct.unpack_from("<q", m, header + 8 * (n % capacity))[0] / 1e9
                for n in range(start, end)]

    def wait(self, condition, what):
        """The first snapshot for which condition(snapshot) holds."""
        def satisfied():
            snapshot = self.read()
            return snapshot if condition(snapshot) else None

        return h.poll_until(satisfied, what)

    def close(self):
        if self._map is not None:
            self._map.close()


def cpu_now(pid, x_pid):
    """(wall, program, X server, whole machine) seconds, read together."""
    return time.monotonic(), cpu_seconds(pid), thread_run_seconds(x_pid), machine_busy_seconds()


def count_interval(watch, interval, pid, x_pid):
    """The figures of one counting interval of `interval` seconds, at least MIN_FRAMES frames,
    timed by the shim's own stamps of the frames that bound it. `background` is the cores
    the rest of the machine kept busy meanwhile: the sound server and feed, the benchmark,
    and whatever else runs on it; `cores` the program's own. A repeated or distinct frame's
    time and CPU time run from the swap before it to its own (None when there was none)."""
    start, cpu_start = watch.read(), cpu_now(pid, x_pid)
    time.sleep(interval)
    end = watch.wait(lambda now: now.swaps - start.swaps >= MIN_FRAMES,
                     f"{MIN_FRAMES} frames to count")
    wall, program, x_server, machine = (b - a for a, b in zip(cpu_start, cpu_now(pid, x_pid)))
    frames = end.swaps - start.swaps
    seconds = (end.swap_ns - start.swap_ns) / 1e9
    repeated = end.repeated - start.repeated
    distinct = end.distinct - start.distinct

    def per_frame(count, total_start, total_end):
        return (total_end - total_start) / 1e6 / count if count else None

    return dict(fps=frames / seconds,
                frame_ms=seconds * 1e3 / frames,
                repeated=repeated / seconds,
                repeated_ms=per_frame(repeated, start.repeated_ns, end.repeated_ns),
                repeated_cpu_ms=per_frame(repeated, start.repeated_cpu_ns, end.repeated_cpu_ns),
                distinct_ms=per_frame(distinct, start.distinct_ns, end.distinct_ns),
                distinct_cpu_ms=per_frame(distinct, start.distinct_cpu_ns, end.distinct_cpu_ns),
                cores=(end.cpu_ns - start.cpu_ns) / 1e9 / seconds,
                cpu_ms=(end.cpu_ns - start.cpu_ns) / 1e6 / frames,
                x_cpu_ms=x_server * 1e3 / frames,
                background=max(0.0, machine - program - x_server) / wall,
                distinct=(end.distinct - start.distinct) / seconds,
                blocks=(end.blocks - start.blocks) / wall,
                blocks_with_next=(end.blocks_with_next - start.blocks_with_next) / wall,
                matched=(end.matched - start.matched) / frames,
                latencies=watch.latencies(start.latencies, end.latencies))



# ---------------------------------------------------------------- screenshots

def new_png(directory, before):
    """A final screenshot name not in `before`; the hidden temporary files do not count."""
    for name in os.listdir(directory):
        if name.endswith(".png") and not name.startswith(".") and name not in before:
            return name
    return None


def wait_for_next_second():
    # Names change once a second; a press early in a fresh second always makes a new one.
    time.sleep(1.05 - time.time() % 1.0)


def screenshot_times(app, shots):
    """[(seconds from key press to the complete file, file size)] for `shots` presses."""
    data = app.data_dir
    results = []
    for _ in range(shots):
        wait_for_next_second()
        before = set(os.listdir(data))
        pressed = time.monotonic()
        app.key("p")

        def appeared():
            name = new_png(data, before)
            return name and (name, time.monotonic())

        name, seen = h.poll_until(appeared, "the screenshot file", interval=SHOT_POLL)
        h.png_info(data / name)  # renamed into place only when complete: it must parse
        results.append((seen - pressed, (data / name).stat().st_size))
    return results



# ---------------------------------------------------------------- allocation counts

class AllocationTable:
    """A snapshot of the counters alloccount.so keeps in its file (layout in alloccount.cpp)."""

    KINDS = ("malloc", "calloc", "realloc", "aligned", "new", "free")
    PROGRAM = 1  # object flag: the program's own executable

    def __init__(self, path):
        data = Path(path).read_bytes()
        (magic, header_size, object_size, thread_size, max_objects, max_threads, name_length,
         kinds, objects, threads, _) = struct.unpack_from("<8s10I", data)
        if magic != b"SBALLOC1" or kinds != len(self.KINDS):
            raise ValueError(f"{path} is not an allocation table this script reads")
        self.objects = []
        for i in range(objects):
            offset = header_size + i * object_size
            name = data[offset:offset + name_length].split(b"\0")[0].decode(errors="replace")
            (flags,) = struct.unpack_from("<I", data, offset + name_length)
            self.objects.append((name, flags))
        self.threads = {}
        first_thread = header_size + max_objects * object_size
        for slot in range(min(threads, max_threads)):
            offset = first_thread + slot * thread_size
            tid, _, swaps, reads = struct.unpack_from("<iIQQ", data, offset)
            calls = struct.unpack_from(f"<{kinds}Q", data, offset + 24)
            by_object = struct.unpack_from(f"<{max_objects}Q", data, offset + 24 + 8 * kinds)
            self.threads[slot] = dict(tid=tid, swaps=swaps, reads=reads, calls=calls,
                                      by_object=by_object)

    def program_objects(self):
        return {i for i, (_, flags) in enumerate(self.objects) if flags & self.PROGRAM}


def thread_differences(before, after):
    """Per thread record: what it counted between the two snapshots."""
    differences = []
    for slot, end in after.threads.items():
        start = before.threads.get(slot, dict(swaps=0, reads=0, calls=(0,) * len(end["calls"]),
                                              by_object=(0,) * len(end["by_object"])))
        differences.append(dict(
            tid=end["tid"],
            swaps=end["swaps"] - start["swaps"],
            reads=end["reads"] - start["reads"],
            allocations=sum(end["calls"][:-1]) - sum(start["calls"][:-1]),
            frees=end["calls"][-1] - start["calls"][-1],
            by_object=[b - a for a, b in zip(start["by_object"], end["by_object"])]))
    return differences


def group_summary(threads, table, per):
    """Allocations and frees of some threads, per `per` units, split by asking object."""
    allocations = sum(t["allocations"] for t in threads)
    by_object = [sum(column) for column in zip(*(t["by_object"] for t in threads))] or [0]
    own = sum(by_object[i] for i in table.program_objects() if i < len(by_object))
    origins = sorted(((count, Path(table.objects[i][0]).name) for i, count in
                      enumerate(by_object) if count and i not in table.program_objects()),
                     reverse=True)
    return dict(per_unit=allocations / per if per else None,
                frees_per_unit=sum(t["frees"] for t in threads) / per if per else None,
                own_per_unit=own / per if per else None,
                origins=[(name, count / per) for count, name in origins] if per else [])


def allocations_over(table_file, pid, interval):
    """Allocations counted over `interval`, per frame on the main thread, per block on the
    thread(s) reading audio blocks, and per second on every other thread."""
    before = AllocationTable(table_file)
    started = time.monotonic()
    time.sleep(interval)
    after = AllocationTable(table_file)
    elapsed = time.monotonic() - started
    names = task_names(pid)
    threads = thread_differences(before, after)
    main = [t for t in threads if t["tid"] == pid]
    audio = [t for t in threads if t["tid"] != pid and t["reads"] > 0]
    others = [t for t in threads if t["tid"] != pid and t["reads"] == 0]
    frames = sum(t["swaps"] for t in main)
    blocks = sum(t["reads"] for t in audio)
    other_rates = {}
    for t in others:
        # llvmpipe-0, llvmpipe-1, ...: one entry for each kind of thread.
        name = names.get(t["tid"], "(ended)") if t["tid"] > 0 else "(the rest)"
        kind = re.sub(r"\d+$", "*", name)
        threads_of_kind, allocations = other_rates.get(kind, (0, 0))
        other_rates[kind] = (threads_of_kind + 1, allocations + t["allocations"] / elapsed)
    return dict(frames=frames, blocks=blocks, elapsed=elapsed,
                main=group_summary(main, after, frames),
                audio=group_summary(audio, after, blocks),
                audio_threads=[names.get(t["tid"], "(ended)") for t in audio],
                others=other_rates)



