#include "ofSoundStream.h"

#include "ofBaseApp.h"
#include "ofFailureMailbox.h"
#include "ofKitInternal.h"
#include "ofReadWarnings.h"
#include "ofSoundSystem.h"

#include <RtAudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

const char overflowLine[] = "Stream over/underflow detected.\n";

// How long closing waits for the audio library before it gives the device up.
constexpr auto closeTimeout = std::chrono::milliseconds(500);

struct StreamState {
    std::unique_ptr<RtAudio> audio;
    ofBaseApp* receiver = nullptr;
    int inputChannels = 0;

    // Set on the main thread: the stream has started and closing has not begun, so a library
    // error now comes from the audio side and is a failure of the running capture.
    std::atomic<bool> capturing{false};
    // Set before closing: no block reaches the receiver from then on.
    std::atomic<bool> closing{false};
    // The audio thread is inside the stream callback.
    std::atomic<bool> inCallback{false};
    // Blocks that have reached the receiver. Some backends (PulseAudio's) call back once
    // before their first read, so only a second block shows the device has delivered.
    std::atomic<unsigned> delivered{0};

    // The first failure of the running capture, reported once on the main thread.
    ofFailureMailbox failure;
    // Set before opening, on ALSA: the reader warns after overruns it recovers from too, so a
    // warning during capture is a failure only once the next block says so.
    bool warningsAwaitNextBlock = false;
    // The reader's warnings and blocks, on its thread only.
    ofReadWarnings readWarnings;
};

// Destroyed by static destruction, after the exit handler has closed the stream.
StreamState stream;

thread_local bool onAudioThread = false;

// The same form the audio library uses for its own warnings.
void printAudioMessage(const std::string& message) { std::cerr << '\n' << message << "\n\n"; }

// Audio thread: no locks, no allocation, nothing but the receiver and the one overflow line.
int onAudioBlock(void* /*output*/, void* input, unsigned int frames, double /*streamTime*/,
                 RtAudioStreamStatus status, void* /*userData*/) {
    onAudioThread = true;
    stream.inCallback.store(true);
    const bool overflowed = (status & RTAUDIO_INPUT_OVERFLOW) != 0;
    if (stream.warningsAwaitNextBlock) {
        if (const auto failure = stream.readWarnings.blockArrived(overflowed)) {
            stream.failure.post(failure->data(), failure->size());
        }
    }
    int result = 0;
    if (stream.failure.failed()) {
        // The library goes on calling with stale blocks after a read error; stopping the
        // stream here parks its thread instead of letting it spin.
        result = 2;
    } else if (!stream.closing.load()) {
        if (overflowed) {
            // write(2) rather than a stream: it takes no lock the main thread could hold.
            [[maybe_unused]] const ssize_t written =
                write(STDOUT_FILENO, overflowLine, sizeof(overflowLine) - 1);
        }
        if (input != nullptr) {
            stream.receiver->audioReceived(static_cast<float*>(input), static_cast<int>(frames),
                                           stream.inputChannels);
            stream.delivered.fetch_add(1, std::memory_order_relaxed);
        }
    }
    stream.inCallback.store(false);
    return result;
}

// Library errors and warnings. While capturing they come from the audio side, often in a
// flood (a vanished server is reported on every read), so only the first failure is kept, for
// the main thread to print; at other times they are printed as the library would. A warning
// that turns out to be a recovered overrun is not printed at all: its text is empty or stale,
// and the overflow line says what happened.
void onAudioError(RtAudioError::Type type, const std::string& message) {
    if (!stream.capturing.load()) {
        if (!onAudioThread) {
            printAudioMessage(message);
        }
        return;
    }
    if (type == RtAudioError::WARNING && stream.warningsAwaitNextBlock) {
        stream.readWarnings.warned(message.data(), message.size());
        return;
    }
    stream.failure.post(message.data(), message.size());
}

// Stops and closes the stream, as far as the library lets it: a stream that failed is
// already stopped, and one that never opened has nothing to close.
void stopAndClose(RtAudio& audio, bool failed) {
    if (!failed) {
        try {
            audio.stopStream();
        } catch (const RtAudioError& error) {
            printAudioMessage(error.getMessage());
        }
    }
    if (audio.isStreamOpen()) {
        try {
            audio.closeStream();
        } catch (const RtAudioError& error) {
            printAudioMessage(error.getMessage());
        }
    }
}

// Runs stopAndClose on a thread of its own and waits for it at most timeout. A device that
// stopped delivering leaves the library's reading thread blocked while it holds the stream's
// lock, and stopping would then wait for ever. Returns whether the library finished.
bool stopAndCloseWithin(RtAudio& audio, bool failed, std::chrono::milliseconds timeout) {
    struct Completion {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto completion = std::make_shared<Completion>();
    std::thread closer([&audio, failed, completion] {
        stopAndClose(audio, failed);
        const std::lock_guard<std::mutex> lock(completion->mutex);
        completion->finished = true;
        completion->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(completion->mutex);
    const bool finished =
        completion->done.wait_for(lock, timeout, [&completion] { return completion->finished; });
    lock.unlock();
    if (finished) {
        closer.join();
    } else {
        closer.detach();
    }
    return finished;
}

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
        const ofAudioSystem system = ofChooseAudioSystem();
        stream.warningsAwaitNextBlock = system.api == RtAudio::LINUX_ALSA;
        stream.audio = std::make_unique<RtAudio>(system.api);

        RtAudio::StreamParameters input;
        input.deviceId = stream.audio->getDefaultInputDevice();
        input.nChannels = static_cast<unsigned int>(nInputChannels);
        input.firstChannel = 0;

        // Only asked for when wanted: listing output devices is where some servers fail.
        RtAudio::StreamParameters output;
        if (nOutputChannels > 0) {
            output.deviceId = stream.audio->getDefaultOutputDevice();
            output.nChannels = static_cast<unsigned int>(nOutputChannels);
        }

        RtAudio::StreamOptions options;
        options.streamName = "Sonorbit";
        options.flags = system.flags;

        stream.audio->openStream(nOutputChannels > 0 ? &output : nullptr,
                                 nInputChannels > 0 ? &input : nullptr, RTAUDIO_FLOAT32,
                                 static_cast<unsigned int>(sampleRate), &frames, onAudioBlock,
                                 nullptr, &options, onAudioError);
        stream.audio->startStream();
        stream.capturing.store(stream.audio->isStreamRunning());
    } catch (const RtAudioError& error) {
        printAudioMessage(error.getMessage());
    }
}

void ofSoundStreamReportFailure() {
    if (const char* reason = stream.failure.takeReport()) {
        std::cerr << "Audio capture stopped: " << reason
                  << " The picture keeps the last block received.\n";
    }
}

void ofSoundStreamClose() {
    if (!stream.audio) {
        return;
    }
    stream.capturing.store(false);
    stream.closing.store(true);
    // A block being delivered finishes before the receiver can go away; none starts after.
    while (stream.inCallback.load()) {
        std::this_thread::yield();
    }
    if (stopAndCloseWithin(*stream.audio, stream.failure.failed(), closeTimeout)) {
        stream.audio.reset();
        return;
    }
    // The library is stuck inside the device: its object stays as it is (destroying it would
    // wait for ever too) and the exit goes on without it. A device that never delivered is
    // most likely still starting (a fresh sound server takes up to two seconds), which is no
    // news to report.
    if (stream.delivered.load(std::memory_order_relaxed) >= 2) {
        std::cerr << "Audio capture: the device stopped answering; closing it was skipped.\n";
    }
    [[maybe_unused]] RtAudio* abandoned = stream.audio.release();
}
