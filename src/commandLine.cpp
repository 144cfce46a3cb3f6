/*
 * Turns the program's arguments into one request and prints the text that answers it. The scan
 * itself prints nothing, so a caller can decide first and pass only help or version on to
 * answerRequest. That call builds the whole text in memory, writes it and reports whether it got
 * out.
 */
#include "commandLine.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#ifndef SONORBIT_VERSION
#error "SONORBIT_VERSION names the project's version; the build defines it"
#endif

CommandLineRequest commandLineRequest(int argc, const char* const* argv) {
    // Starts at 1 to skip the program's name; with no further arguments the loop never runs.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Tested before the options, so "-- --help" means run, while "--help --" has already
        // returned help.
        if (argument == "--") {
            break;
        }
        // Only whole arguments match: "--helpme" is passed over, and "--version -h" gives version.
        if (argument == "--help" || argument == "-h") {
            return CommandLineRequest::help;
        }
        if (argument == "--version") {
            return CommandLineRequest::version;
        }
    }
    return CommandLineRequest::run;
}

std::string usageText() {
    return "Usage: sonorbit [--help | --version]\n"
           "\n"
           "Shows the live sound of the default audio input as two rows of circles in a\n"
           "1024x768 window: the first channel's across the left half (red to magenta), the\n"
           "second channel's across the right half (blue to cyan).\n"
           "\n"
           "Keys:\n"
           "  p      save a picture of the window\n"
           "  Esc    end Sonorbit (closing the window ends it too)\n"
           "\n"
           "Pictures are saved as PNG files in the data/ folder beside the program (symbolic\n"
           "links followed), named from the local date and time, for example\n"
           "data/screenshot_2026-12-22_9-5_3.png. The folder must exist.\n"
           "\n"
           "The sound comes from the default input, two channels at 44100 Hz, of the first\n"
           "audio system found running at start: a desktop sound server (PulseAudio, or\n"
           "PipeWire through pipewire-pulse), otherwise JACK, otherwise ALSA.\n"
           "\n"
           "Options:\n"
           "  -h, --help   print this text and end\n"
           "  --version    print the version and end\n"
           "\n"
           "More in the manual page: man sonorbit\n";
}

// The macro must expand to a string literal, as adjacent literals are joined at compile time.
std::string versionText() { return "Sonorbit " SONORBIT_VERSION "\n"; }

bool answerRequest(CommandLineRequest request, std::FILE* out) {
    // Anything but help gets the version text, even run, so callers sort out run beforehand.
    const std::string text = request == CommandLineRequest::help ? usageText() : versionText();
    // The flush is what reaches the file: a full disk shows there, not in fwrite.
    const bool written =
        std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
    if (!written) {
        // Saved at once, since later library calls may overwrite errno.
        const int error = errno;
        std::fprintf(stderr, "sonorbit: cannot write to standard output: %s\n",
                     std::strerror(error));
    }
    return written;
}
