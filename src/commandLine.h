#pragma once
// What the command line asks for. Sonorbit takes no options beyond help and version: every
// other argument is ignored, as it always was, and the program runs.

#include <cstdio>
#include <string>

enum class CommandLineRequest { run, help, version };

// The first of --help, -h or --version among the arguments after the program's name decides;
// none before a "--" (which ends the options), or none at all, means run.
CommandLineRequest commandLineRequest(int argc, const char* const* argv);

// The texts those requests print, each ending in a newline.
std::string usageText();
std::string versionText();

// Prints the text for help or version on out. False, with one line on standard error, when
// it could not all be written (a closed pipe or a full disk), so the caller ends in failure.
bool answerRequest(CommandLineRequest request, std::FILE* out);
