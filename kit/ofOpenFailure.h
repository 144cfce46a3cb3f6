#pragma once
// What the audio library's message for an input that would not open means to a user, in
// words they can act on: the library names the call that failed, not the microphone, server
// or setting behind it. Pure text, any thread.
// Left out: messages that are not about opening the input (those explain themselves, or are
// Sonorbit's own), and the library's rarer open failures, which stay as the library says them.

#include <string>

// For a message of the library that an input could not be opened, what it means and what to
// do, as a sentence without its leading capital and final full stop, e.g. "the default input
// has only one channel ..."; empty for any other message.
std::string ofExplainOpenFailure(const std::string& libraryMessage);

// The console line Sonorbit prints after that message, or empty: "Audio capture: " and the
// explanation, as its other lines about capture begin, and a newline.
std::string ofOpenFailureLine(const std::string& libraryMessage);
