#include "ofOpenFailure.h"

namespace {

struct Meaning {
    const char* messageStart; // the library's message begins so
    const char* explanation;
};

// The library's messages for the failures a user meets, by the system it was asked on. Its
// texts differ from one system to the next for the same cause.
const Meaning meanings[] = {
    // Every system: the one chosen lists no input device at all.
    {"RtApi::openStream: input device parameter value is invalid.",
     "there is no audio input to record from (no sound server, no JACK server and no sound "
     "card with an input); the picture stays silent. Start a sound server or plug in a "
     "microphone, then start Sonorbit again"},
    {"PulseAudio: unsupported number of input channels.",
     "the default input has only one channel (a mono microphone, say), and Sonorbit records "
     "two; the picture stays silent. Make a stereo input (or a monitor source) the default, "
     "then start Sonorbit again"},
    {"RtApiJack::probeDeviceOpen: the requested sample rate (",
     "the JACK server runs at another sample rate than the 44100 Hz Sonorbit records at; the "
     "picture stays silent. Restart JACK with -r 44100, then start Sonorbit again"},
    {"RtApiJack::probeDeviceOpen: requested number of channels (",
     "the JACK server has fewer than two capture ports, and Sonorbit records two; the picture "
     "stays silent. Start JACK on a device with two inputs, then start Sonorbit again"},
    {"RtApiAlsa::probeDeviceOpen: requested channel parameters not supported by device (",
     "ALSA's default device cannot record two channels (a mono microphone, say); the picture "
     "stays silent. Make a stereo input ALSA's default, then start Sonorbit again"},
};

bool beginsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

} // namespace

std::string ofExplainOpenFailure(const std::string& libraryMessage) {
    for (const Meaning& meaning : meanings) {
        if (beginsWith(libraryMessage, meaning.messageStart)) {
            return meaning.explanation;
        }
    }
    return {};
}

std::string ofOpenFailureLine(const std::string& libraryMessage) {
    const std::string explanation = ofExplainOpenFailure(libraryMessage);
    return explanation.empty() ? std::string() : "Audio capture: " + explanation + ".\n";
}
