#pragma once
// Console log of the kit: printf-style messages on standard output, filtered by a level
// threshold (warning from the start). Main thread only; never call it from the audio thread.
//
// A line never holds the program up for long: it waits at most a quarter of a second for
// standard output to take it (a pipe nobody reads, a terminal paused with Ctrl-S), and none
// waits at all once one was dropped, until standard output takes a line again. Dropped lines
// are counted and said in one line once it does.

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

// Says how many lines were dropped, if any were and standard output takes the note now,
// without waiting. The runner calls it every idle step, so the count is said even when no
// line comes after.
void ofLogSayDropped();

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open, so that no descriptor
// opened later (the X connection, say) becomes standard output or error, where console lines
// would go into it. For before anything else opens a descriptor; async-signal-safe.
void ofOpenMissingStandardStreams();
