#include "ofLog.h"

#include "ofKitInternal.h"
#include "ofSoundConnection.h" // ofWriteWithin

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// How long a line may wait for standard output: a reader that is merely slow catches up
// within it; one that reads nothing must not freeze the picture.
constexpr auto linePatience = std::chrono::milliseconds(250);

struct LogState {
    int threshold = OF_LOG_WARNING;
    unsigned dropped = 0; // lines standard output did not take since one last went out
};

LogState logState;

const char* prefixFor(int level) {
    switch (level) {
    case OF_LOG_VERBOSE:
        return "OF_VERBOSE: ";
    case OF_LOG_NOTICE:
        return "OF_NOTICE: ";
    case OF_LOG_WARNING:
        return "OF_WARNING: ";
    case OF_LOG_ERROR:
        return "OF_ERROR: ";
    default:
        return "OF_FATAL_ERROR: ";
    }
}

bool sayDropped(std::chrono::milliseconds patience) {
    if (logState.dropped == 0) {
        return true;
    }
    char note[128];
    const int length =
        std::snprintf(note, sizeof note,
                      "OF_WARNING: %u log line%s could not be written: standard output was full.\n",
                      logState.dropped, logState.dropped == 1 ? "" : "s");
    if (length <= 0 || static_cast<size_t>(length) >= sizeof note ||
        !ofWriteWithin(STDOUT_FILENO, note, static_cast<size_t>(length), patience)) {
        return false;
    }
    logState.dropped = 0;
    return true;
}

void writeLine(const std::string& line) {
    // Straight to the descriptor: stdio would wait for as long as the reader does. Once a line
    // was dropped standard output is known not to take any, so none waits until one goes out.
    const auto patience = logState.dropped > 0 ? std::chrono::milliseconds(0) : linePatience;
    if (!sayDropped(patience) ||
        !ofWriteWithin(STDOUT_FILENO, line.data(), line.size(), patience)) {
        ++logState.dropped;
    }
}

} // namespace

void ofSetLogLevel(int level) { logState.threshold = level; }

int ofGetLogLevel() { return logState.threshold; }

std::string ofLogLine(int level, const char* format, va_list args) {
    if (level < logState.threshold) {
        return {};
    }
    va_list sizing;
    va_copy(sizing, args);
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    std::string line = prefixFor(level);
    if (length > 0) {
        const size_t start = line.size();
        line.resize(start + static_cast<size_t>(length) + 1);
        std::vsnprintf(&line[start], static_cast<size_t>(length) + 1, format, args);
        line.pop_back(); // the terminator vsnprintf wrote
    }
    line += '\n';
    return line;
}

void ofLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = ofLogLine(level, format, args);
    va_end(args);
    if (!line.empty()) {
        writeLine(line);
    }
}

void ofLogSayDropped() { sayDropped(std::chrono::milliseconds(0)); }

void ofOpenMissingStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            // The lowest free descriptor: this one, since those below it are open by now.
            const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                close(opened); // another thread took it meanwhile; nothing to be done
            }
        }
    }
}
