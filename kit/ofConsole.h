#pragma once
// Console writes that never wait for good: a full pipe nobody reads, or a terminal paused
// with Ctrl-S, must not hold the thread that writes (the main one included). Any thread.

#include <chrono>
#include <cstddef>
#include <string>

// Writes text to fd with as few write(2) calls as it takes, none of which can block: each
// waits with poll(2) for the descriptor to take data, all of them together at most `patience`
// (zero: only what it takes at once). A full pipe nobody reads, a stuck terminal or a
// non-blocking descriptor that cannot take more then cuts the text short. Never writes to a
// pipe whose reader has gone (no SIGPIPE). Returns whether all of it was written.
// A text of at most PIPE_BUF bytes goes to a pipe whole or not at all.
bool ofWriteWithin(int fd, const char* text, std::size_t length,
                   std::chrono::milliseconds patience);

// Writes text on standard error as ofWriteWithin does, waiting at most a quarter of a second.
// A text it could not write whole is counted, and the next one that goes out is preceded by a
// line saying how many were lost.
void ofWriteToStderr(const std::string& text);
