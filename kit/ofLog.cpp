#include "ofLog.h"

#include "ofConsole.h"
#include "ofKitInternal.h"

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

// Room for the note on dropped lines.
using NoteBuffer = char[128];

// The note saying how many lines were dropped since one last went out, in note; its length,
// 0 when none were. On the stack: the idle step tries it again while standard output is full.
size_t droppedNote(NoteBuffer& note) {
    if (logState.dropped == 0) {
        return 0;
    }
    const int length =
        std::snprintf(note, sizeof note,
                      "OF_WARNING: %u log line%s could not be written: standard output was full.\n",
                      logState.dropped, logState.dropped == 1 ? "" : "s");
    return length > 0 && static_cast<size_t>(length) < sizeof note ? static_cast<size_t>(length)
                                                                   : 0;
}

// Writes text (may be empty) after the note on dropped lines, if one is due, in one write, so
// the note is never parted from the line after it; whether it went out. Straight to the
// descriptor: stdio would wait for as long as the reader does. Once a line was dropped
// standard output is known not to take any, so none waits until one goes out.
bool writeWithNote(const std::string& text) {
    NoteBuffer note;
    const size_t noteLength = droppedNote(note);
    const auto patience = noteLength > 0 ? std::chrono::milliseconds(0) : linePatience;
    bool written;
    if (text.empty()) {
        written = ofWriteWithin(STDOUT_FILENO, note, noteLength, patience);
    } else {
        const std::string out = std::string(note, noteLength) + text;
        written = ofWriteWithin(STDOUT_FILENO, out.data(), out.size(), patience);
    }
    if (written) {
        logState.dropped = 0;
    }
    return written;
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
    if (!line.empty() && !writeWithNote(line)) {
        ++logState.dropped;
    }
}

void ofLogSayDropped() {
    if (logState.dropped > 0) {
        writeWithNote("");
    }
}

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
