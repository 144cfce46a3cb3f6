/*
 * Formats a message in memory and writes it out as one finished line, or drops it unformatted when
 * its level is under the shared threshold.
 */
#include "ofLog.h"

#include "ofKitInternal.h"

#include <cstdio>

namespace {

int logThreshold = OF_LOG_WARNING;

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

} // namespace

void ofSetLogLevel(int level) { logThreshold = level; }

int ofGetLogLevel() { return logThreshold; }

std::string ofLogLine(int level, const char* format, va_list args) {
    if (level < logThreshold) {
        return {};
    }
    // The sizing pass uses up its list, so it reads a copy and args stays fresh for the writing
    // pass.
    va_list sizing;
    va_copy(sizing, args);
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    std::string line = prefixFor(level);
    // An empty message or a formatting error (negative length) leaves just prefix and newline.
    if (length > 0) {
        const size_t start = line.size();
        // "abc" after "OF_ERROR: " (10 characters) needs 14 here, 13 after pop_back.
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
    // Empty only when filtered out: other lines hold at least prefix and newline.
    if (!line.empty()) {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
}
