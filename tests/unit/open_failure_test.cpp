// Sonorbit's own line after the audio library's message for an input that would not open.

#include "ofOpenFailure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

struct Case {
    const char* libraryMessage;
    const char* lineContains; // nullptr: no line of Sonorbit's own
};

// The messages as the library words them on each system, with the device's details it adds.
const Case cases[] = {
    {"RtApi::openStream: input device parameter value is invalid.", "there is no audio input"},
    {"PulseAudio: unsupported number of input channels.", "only one channel"},
    {"RtApiJack::probeDeviceOpen: the requested sample rate (44100) is different than the JACK "
     "server rate (48000).",
     "Restart JACK with -r 44100"},
    {"RtApiJack::probeDeviceOpen: requested number of channels (2) + offset (0) not found for "
     "specified device (0:system).",
     "fewer than two capture ports"},
    {"RtApiAlsa::probeDeviceOpen: requested channel parameters not supported by device (default), "
     "Invalid argument.",
     "ALSA's default device cannot record two channels"},
    // Not about opening an input: they stay as the library says them.
    {"RtApi:: a stream is not open!", nullptr},
    {"RtApiPulse::stopStream(): the stream is not open!", nullptr},
    {"RtApi::openStream: output device parameter value is invalid.", nullptr},
    {"", nullptr},
    // Only the message's start names the cause, not the same words further on.
    {"Audio capture stopped: PulseAudio: unsupported number of input channels.", nullptr},
};

TEST(OpenFailure, EachCauseGetsOneLineOfItsOwn) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.libraryMessage);
        const std::string line = ofOpenFailureLine(c.libraryMessage);
        if (c.lineContains == nullptr) {
            EXPECT_EQ(line, "");
            EXPECT_EQ(ofExplainOpenFailure(c.libraryMessage), "");
            continue;
        }
        EXPECT_NE(line.find(c.lineContains), std::string::npos) << line;
        // One line, in the form of Sonorbit's other lines about capture, saying the picture
        // stays silent and what to do.
        EXPECT_EQ(line.rfind("Audio capture: ", 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        EXPECT_NE(line.find("; the picture stays silent. "), std::string::npos) << line;
        const std::string ending = ", then start Sonorbit again.\n";
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), ending.size())), ending);
        EXPECT_EQ("Audio capture: " + ofExplainOpenFailure(c.libraryMessage) + ".\n", line);
    }
}

} // namespace
