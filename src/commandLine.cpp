/*
 * Turns the argument vector into a single CommandLine value and later answers that value with text
 * and an exit status. Reading prints nothing: readCommandLine sorts each argument and passes the
 * first one that decides to longOption or shortOptions, which build the result through decided or
 * mistaken. answerCommandLine then does the output, taking its text from usageText or versionText.
 * The steps share no state beyond the returned value.
 */
#include "commandLine.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#ifndef SONORBIT_VERSION
#error "SONORBIT_VERSION names the project's version; the build defines it"
#endif

namespace {

CommandLine decided(CommandLineRequest request) { return {request, {}}; }

CommandLine mistaken(std::string what) { return {CommandLineRequest::mistake, std::move(what)}; }

CommandLine longOption(std::string_view argument) {
    // Without '=', find gives npos and substr keeps the whole argument. "--help=yes" gives the
    // name "--help", 6 characters against 10, and that difference reveals the value.
    const std::string_view name = argument.substr(0, argument.find('='));
    if (name == "--help" || name == "--version") {
        if (name.size() < argument.size()) {
            return mistaken("option '" + std::string(name) + "' doesn't allow an argument");
        }
        return decided(name == "--help" ? CommandLineRequest::help : CommandLineRequest::version);
    }
    return mistaken("unrecognized option '" + std::string(argument) + "'");
}

// A group of short options, "-h" or "-hv": each letter in turn, the first deciding.
CommandLine shortOptions(std::string_view argument) {
    // Index 1 exists because the caller passes on only arguments longer than one character. Later
    // letters are never looked at: "-hv" is help, "-vh" a mistake about 'v'.
    const char letter = argument[1];
    if (letter == 'h') {
        return decided(CommandLineRequest::help);
    }
    return mistaken(std::string("invalid option -- '") + letter + "'");
}

} // namespace

CommandLine readCommandLine(int argc, const char* const* argv, bool ignoreProcessSerialNumber) {
    // The first argument that is no option is told only when no option decides first.
    const char* stray = nullptr;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // An empty argument and a lone "-" fail the length test, so both count as strays.
        const bool option = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (!option) {
            stray = stray ? stray : argv[i];
        } else if (argument == "--") {
            // From here nothing counts as an option, so in "-- --help" the stray is "--help", and
            // a second "--" would be one too.
            optionsEnded = true;
        } else if (ignoreProcessSerialNumber && argument.rfind("-psn_", 0) == 0) {
            // This test has to come before shortOptions, which would reject the argument for its
            // 'p'.
            continue;
        } else {
            return argument[1] == '-' ? longOption(argument) : shortOptions(argument);
        }
    }
    if (stray) {
        return mistaken("unexpected argument '" + std::string(stray) + "'");
    }
    return decided(CommandLineRequest::run);
}

// Window size, keys, sample rate and picture name repeat values set in main.cpp and testApp.cpp,
// so a change there needs one here.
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
           "data/screenshot_2026-12-22_9-5_3.png. The folder must exist. An install into\n"
           "your home folder makes data a link to the Sonorbit folder in your pictures\n"
           "folder (~/Pictures/Sonorbit, or where xdg-user-dirs puts pictures).\n"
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

// Joined at compile time, so the macro must expand to a string literal.
std::string versionText() { return "Sonorbit " SONORBIT_VERSION "\n"; }

int answerCommandLine(const CommandLine& commandLine, std::FILE* out) {
    if (commandLine.request == CommandLineRequest::mistake) {
        std::fprintf(stderr, "sonorbit: %s\nTry 'sonorbit --help' for more information.\n",
                     commandLine.mistake.c_str());
        return commandLineMistakeStatus;
    }
    // Every request but help gets the version text, so run must be handled before the call.
    const std::string text =
        commandLine.request == CommandLineRequest::help ? usageText() : versionText();
    // The flush is what reaches the file: a full disk shows there, not in fwrite.
    const bool written =
        std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
    if (!written) {
        // Copied first, since the fprintf call may itself change errno before strerror reads it.
        const int error = errno;
        std::fprintf(stderr, "sonorbit: cannot write to standard output: %s\n",
                     std::strerror(error));
        return 1;
    }
    return 0;
}
