"""The command line: --help, -h and --version answer on standard output and end, opening no
window and no sound; any other option or argument is a mistake, said on standard error, which
ends the program with status 2 just as early; with none the program runs as ever."""

import re
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import harness as h  # noqa: E402


def project_version():
    """The version the project's build declares."""
    text = (h.REPO_ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(Sonorbit VERSION ([0-9.]+)", text).group(1)


def usage(text):
    return text.startswith("Usage: sonorbit [--help | --version]\n") and "man sonorbit" in text


def version(text):
    return text == f"Sonorbit {project_version()}\n"


class AnswersTest(unittest.TestCase):
    # Xvfb logs every client's connection with its process id, so a program that asked for
    # help and still reached for the display shows even once it has ended.
    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(h.XServer(args=("-audit", "2")))
        cls.pulse = cls.enterClassContext(h.PulseServer())

    def last_pulse_client(self):
        """The index of the newest client of the sound server: the pactl asking. Indices
        only grow, so two of these one apart had no client of anyone else between them."""
        lines = self.pulse.pactl("list", "short", "clients").stdout.decode().splitlines()
        return max(int(line.split("\t")[0]) for line in lines)

    def answer(self, args, stdout=subprocess.PIPE):
        """Run the program with args until it ends; return (status, stdout, stderr) and
        check that it connected to neither server."""
        before = self.last_pulse_client()
        program = subprocess.Popen([str(h.default_binary()), *args],
                                   env=self.x.env(self.pulse.env()), stdin=subprocess.DEVNULL,
                                   stdout=stdout, stderr=subprocess.PIPE, text=True)
        try:
            out, err = program.communicate(timeout=h.TIMEOUT)
        finally:
            program.kill()
            program.wait()
        self.assertEqual(self.last_pulse_client(), before + 1, "a client of the sound server "
                         "came and went: the program's")
        connections = [line for line in self.x.log().splitlines()
                       if re.search(rf"\bpid={program.pid}\b", line)]
        self.assertEqual(connections, [], "the program connected to the X server")
        return program.returncode, out, err

    def test_help_and_version_print_their_text_and_end(self):
        cases = [
            (["--help"], usage),
            (["-h"], usage),
            (["--version"], version),
            # Ignored arguments around them change nothing; the first option decides.
            (["song.wav", "-h", "--fullscreen"], usage),
            (["--version", "--help"], version),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                status, out, err = self.answer(args)
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(expected(out), out)

    def test_a_text_that_cannot_be_written_fails(self):
        for args in (["--help"], ["--version"]):
            with self.subTest(args=args), open("/dev/full", "w") as full:
                status, _, err = self.answer(args, stdout=full)
                self.assertEqual((status, err), (1, "sonorbit: cannot write to standard output:"
                                                    " No space left on device\n"))

    def test_a_mistake_is_said_and_ends_with_status_2_before_any_window_or_sound(self):
        cases = [
            (["--verison"], "unrecognized option '--verison'"),
            (["-v"], "invalid option -- 'v'"),
            (["--help=yes"], "option '--help' doesn't allow an argument"),
            (["song.wav"], "unexpected argument 'song.wav'"),
            # "--" ends the options: an option after it is an argument, not taken either.
            (["--", "--help"], "unexpected argument '--help'"),
        ]
        for args, mistake in cases:
            with self.subTest(args=args):
                status, out, err = self.answer(args)
                self.assertEqual((status, out, err), (
                    2, "", f"sonorbit: {mistake}\nTry 'sonorbit --help' for more information.\n"))

    def test_with_no_arguments_or_only_the_end_of_options_it_runs(self):
        for args in ([], ["--"]):
            with self.subTest(args=args), h.Sonorbit(self.x.env(self.pulse.env()),
                                                     args=args) as app:
                app.wait_window()
                app.key("Escape")
                self.assertEqual(app.wait_exit(), 0)
                self.assertEqual((app.stdout(), app.stderr()), ("", ""))


if __name__ == "__main__":
    unittest.main()
