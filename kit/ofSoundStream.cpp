#include "ofSoundStream.h"

#include "ofBaseApp.h"

#include <RtAudio.h>
#ifdef __linux__
#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>
#endif

#include <iostream>
#include <memory>
#include <unistd.h>

namespace {

const char overflowLine[] = "Stream over/underflow detected.\n";

struct StreamState {
    std::unique_ptr<RtAudio> audio;
    ofBaseApp* receiver = nullptr;
    int inputChannels = 0;
};

// Destroyed by static destruction, after the exit handler has closed the stream.
StreamState stream;

// The same form the audio library uses for its own warnings.
void printAudioMessage(const std::string& message) {
    std::cerr << '\n' << message << "\n\n";
}

// Runs on the audio thread: no locks, no allocation, nothing but the receiver and the one
// overflow line.
int onAudioBlock(void* /*output*/, void* input, unsigned int frames, double /*streamTime*/,
                 RtAudioStreamStatus status, void* /*userData*/) {
    if ((status & RTAUDIO_INPUT_OVERFLOW) != 0) {
        // write(2) rather than a stream: it takes no lock the main thread could hold.
        [[maybe_unused]] const ssize_t written =
            write(STDOUT_FILENO, overflowLine, sizeof(overflowLine) - 1);
    }
    if (input != nullptr) {
        stream.receiver->audioReceived(static_cast<float*>(input), static_cast<int>(frames),
                                       stream.inputChannels);
    }
    return 0;
}

#ifdef __linux__
// Asks the desktop sound server for a connection without starting one. libpulse reports a
// refusal only through the context state, so this prints nothing.
bool soundServerAnswers() {
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) {
        return false;
    }
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Sonorbit probe");
    bool answered = false;
    if (context != nullptr &&
        pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                answered = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop, 1, nullptr) < 0) {
                break;
            }
        }
        pa_context_disconnect(context);
    }
    if (context != nullptr) {
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return answered;
}

// The JACK library connects without starting a server and reports no devices when none runs.
bool jackServerRuns() {
    RtAudio jack(RtAudio::UNIX_JACK);
    return jack.getCurrentApi() == RtAudio::UNIX_JACK && jack.getDeviceCount() > 0;
}

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

RtAudio::Api chooseAudioSystem() {
    if (soundServerAnswers()) {
        return RtAudio::LINUX_PULSE;
    }
    if (jackServerRuns()) {
        return RtAudio::UNIX_JACK;
    }
    // alsa-lib prints its configuration lookups (a dozen lines when there is no card); the
    // audio library's own message says what failed.
    snd_lib_error_set_handler(ignoreAlsaMessage);
    return RtAudio::LINUX_ALSA;
}
#else
// Elsewhere the system has one audio layer and the library finds it.
RtAudio::Api chooseAudioSystem() {
    return RtAudio::UNSPECIFIED;
}
#endif

} // namespace

int ofNextPowerOfTwo(int frames) {
    int power = 1;
    while (power < frames) {
        power *= 2;
    }
    return power;
}

void ofSoundStreamSetup(int nOutputChannels, int nInputChannels, ofBaseApp* receiver,
                        int sampleRate, int bufferSize, int /*nBuffers*/) {
    stream.receiver = receiver;
    stream.inputChannels = nInputChannels;
    unsigned int frames = static_cast<unsigned int>(ofNextPowerOfTwo(bufferSize));
    try {
        const RtAudio::Api api = chooseAudioSystem();
        stream.audio = std::make_unique<RtAudio>(api);

        RtAudio::StreamParameters input;
        input.deviceId = stream.audio->getDefaultInputDevice();
        input.nChannels = static_cast<unsigned int>(nInputChannels);
        input.firstChannel = 0;

        RtAudio::StreamParameters output;
        output.deviceId = stream.audio->getDefaultOutputDevice();
        output.nChannels = static_cast<unsigned int>(nOutputChannels);

        RtAudio::StreamOptions options;
        options.streamName = "Sonorbit";
#ifdef __linux__
        if (api == RtAudio::LINUX_ALSA) {
            options.flags = RTAUDIO_ALSA_USE_DEFAULT;
        }
#endif

        stream.audio->openStream(nOutputChannels > 0 ? &output : nullptr,
                                 nInputChannels > 0 ? &input : nullptr, RTAUDIO_FLOAT32,
                                 static_cast<unsigned int>(sampleRate), &frames, onAudioBlock,
                                 nullptr, &options);
        stream.audio->startStream();
    } catch (const RtAudioError& error) {
        printAudioMessage(error.getMessage());
    }
}

void ofSoundStreamClose() {
    if (!stream.audio) {
        return;
    }
    try {
        stream.audio->stopStream();
    } catch (const RtAudioError& error) {
        printAudioMessage(error.getMessage());
    }
    // After a failed open the stop above has said so; closing would only repeat it.
    if (stream.audio->isStreamOpen()) {
        try {
            stream.audio->closeStream();
        } catch (const RtAudioError& error) {
            printAudioMessage(error.getMessage());
        }
    }
    stream.audio.reset();
}
