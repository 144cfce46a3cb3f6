#pragma once
// Console log of the kit: printf-style messages on standard output, filtered by a level
// threshold (warning from the start). Main thread only; never call it from the audio thread.

enum ofLogLevel {
    OF_LOG_VERBOSE = 0,
    OF_LOG_NOTICE = 1,
    OF_LOG_WARNING = 2,
    OF_LOG_ERROR = 3,
    OF_LOG_FATAL_ERROR = 4,
};

// Prints "PREFIX: message" and a newline when level is at least the threshold.
void ofLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

void ofSetLogLevel(int level);
int ofGetLogLevel();
