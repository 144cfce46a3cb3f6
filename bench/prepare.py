"""What bench/run and bench/soak share: building what they run, and saying what they do."""

import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]


def say(text):
    """One line of progress, shown at once even when the output goes to a file."""
    print(text, flush=True)


DEFAULT_BUILD = "build-bench"


def import_harness():
    """The end-to-end tests' harness (tests/e2e/harness.py): the servers, the program and the
    grabs of its window."""
    path = str(REPO / "tests" / "e2e")
    if path not in sys.path:
        sys.path.insert(0, path)
    import harness
    return harness


def build(folder, targets):
    """Configure `folder` (relative to the repo) for a release build with the benchmarks,
    whatever an earlier configure left in its cache, then build `targets`. The default folder
    is the benchmarks' own and leaves the tests out; another keeps its other settings.
    SystemExit with the tool's output if either step fails."""
    own = folder == DEFAULT_BUILD
    folder = (REPO / folder).resolve()
    configure = ["cmake", "-S", str(REPO), "-B", str(folder), "-DCMAKE_BUILD_TYPE=Release",
                 "-DSONORBIT_BENCH=ON"] + (["-DSONORBIT_TESTS=OFF"] if own else [])
    steps = [(f"configuring {folder} (Release, benchmarks on)", configure),
             (f"building {', '.join(targets)}",
              ["cmake", "--build", str(folder), "--parallel", "4", "--target", *targets])]
    for what, argv in steps:
        say(what)
        result = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        if result.returncode != 0:
            sys.stdout.write(result.stdout.decode(errors="replace"))
            raise SystemExit(f"{' '.join(argv)} failed with status {result.returncode} (the "
                             "benchmarks need what scripts/install-packages --tests installs)")
    return folder


def built_program(folder):
    """Sonorbit as `folder` builds it: beside the project's data/ folder, or in the build
    folder itself for a sanitizer build."""
    own = folder / "Sonorbit"
    return own if own.exists() else REPO / "Sonorbit"
