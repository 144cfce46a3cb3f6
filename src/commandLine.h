#pragma once
// What the command line asks for. Sonorbit takes no options beyond help and version, and no
// other arguments: anything else is a mistake, said before any window or sound is opened.

#include <cstdio>
#include <string>

enum class CommandLineRequest { run, help, version, mistake };

// Where the program is started from macOS's file manager, the system may pass it a process
// serial number ("-psn_0_12345"), which the program then ignores.
#ifdef __APPLE__
constexpr bool systemPassesProcessSerialNumber = true;
#else
constexpr bool systemPassesProcessSerialNumber = false;
#endif

struct CommandLine {
    CommandLineRequest request = CommandLineRequest::run;
    std::string mistake; // for a mistake, what is wrong, e.g. "unrecognized option '--verison'"
};

// By the usual rules, read from left to right: the first of --help, -h (also first in a
// group of short options, as -hv) or --version decides, and so does the first unknown option
// or an option given a value (--help=yes). "--" ends the options. An argument that is no
// option, before or after "--", is a mistake unless an option decided first.
CommandLine readCommandLine(int argc, const char* const* argv,
                            bool ignoreProcessSerialNumber = systemPassesProcessSerialNumber);

// The texts help and version print, each ending in a newline.
std::string usageText();
std::string versionText();

// The status a mistake on the command line ends with, as other commands use it.
constexpr int commandLineMistakeStatus = 2;

// Answers a request other than run and gives the status to end with: help or version on out,
// 0, or 1 with one line on standard error when it could not all be written (a closed pipe or a
// full disk); a mistake as two lines on standard error, then commandLineMistakeStatus.
int answerCommandLine(const CommandLine& commandLine, std::FILE* out);
