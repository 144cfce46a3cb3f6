"""What bench/run and bench/soak share: building what they run, and saying what they do."""

import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]


def say(text, end="\n"):
    """One line of progress, shown at once even when the output goes to a file."""
    print(text, end=end, flush=True)


def build(folder, targets):
    """Configure `folder` (relative to the repo) for a release build with the benchmarks, as
    users build it, whatever an earlier configure left in its cache, then build `targets`.
    SystemExit with the tool's output if either step fails."""
    folder = (REPO / folder).resolve()
    steps = [(f"configuring {folder} (Release, benchmarks on)",
              ["cmake", "-S", str(REPO), "-B", str(folder), "-DCMAKE_BUILD_TYPE=Release",
               "-DSONORBIT_BENCH=ON"]),
             (f"building {', '.join(targets)}",
              ["cmake", "--build", str(folder), "--parallel", "4", "--target", *targets])]
    for what, argv in steps:
        say(what)
        result = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        if result.returncode != 0:
            sys.stdout.write(result.stdout.decode(errors="replace"))
            raise SystemExit(f"{' '.join(argv)} failed with status {result.returncode}")
    return folder
