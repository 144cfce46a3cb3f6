#include "ofSoundStream.h"

#include "ofBaseApp.h"
#include "ofFailureMailbox.h"
#include "ofKitInternal.h"
#include "ofReadWarnings.h"
#include "ofSoundConnection.h"
#include "ofSoundSystem.h"

#include <RtAudio.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const char overflowLine[] = "Stream over/underflow detected.\n";

// How long closing waits for the audio library before it gives the device up.
constexpr auto closeTimeout = std::chrono::milliseconds(500);
// How long the start waits for the first open before the window runs without it: a fresh
// sound server connects well within it, one without a session manager never does.
constexpr auto firstOpenWait = std::chrono::seconds(2);

// What the audio side reads. Plain atomics and data, trivially destructible, so a library
// thread left behind at exit finds it as it was even during static destruction.
struct StreamState {
    ofBaseApp* receiver = nullptr;
    int inputChannels = 0;

    // Set while a stream is started and no failure of it has been dealt with, so a library
    // error now comes from the audio side and is a failure of the running capture.
    std::atomic<bool> capturing{false};
    // Set before closing at exit: no block reaches the receiver from then on.
    std::atomic<bool> closing{false};
    // The audio thread is inside the stream callback.
    std::atomic<bool> inCallback{false};
    // Blocks of the current stream that have reached the receiver.
    std::atomic<unsigned> delivered{0};
    // The audio library calls back before each read, with the block the last read filled: the
    // first call of a stream holds no input yet, and after an overrun the block is the one
    // before it again. So a block is input only once a read of this stream has succeeded.
    // Audio thread only, reset at each open before the stream starts.
    bool calledBack = false;
    bool readYet = false;
    // A reopening after a failure is starting its stream: what the library says is not news.
    std::atomic<bool> reopening{false};

    // The first failure of the running capture, for the connection to report once per outage.
    ofFailureMailbox failure;
    // Set before opening, on ALSA: the reader warns after overruns it recovers from too, so a
    // warning during capture is a failure only once the next block says so.
    bool warningsAwaitNextBlock = false;
    // The reader's warnings and blocks, on its thread only.
    ofReadWarnings readWarnings;
};

StreamState stream;

// The thread that opens, watches and reopens the stream; null until setup.
std::unique_ptr<ofSoundConnection> connection;
// The close gave up waiting for that thread, which may still be inside the audio library.
bool connectionThreadLeftBehind = false;

thread_local bool onAudioThread = false;

// The same form the audio library uses for its own warnings, in one write: several threads
// may print.
void printAudioMessage(const std::string& message) { ofWriteToStderr('\n' + message + "\n\n"); }

// Audio thread: no locks, no allocation, nothing but the receiver and the one overflow line.
int onAudioBlock(void* /*output*/, void* input, unsigned int frames, double /*streamTime*/,
                 RtAudioStreamStatus status, void* /*userData*/) {
    onAudioThread = true;
    stream.inCallback.store(true);
    const bool overflowed = (status & RTAUDIO_INPUT_OVERFLOW) != 0;
    const bool holdsInput = stream.calledBack && (!overflowed || stream.readYet);
    stream.readYet = holdsInput;
    stream.calledBack = true;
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
        if (input != nullptr && holdsInput) {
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
// the connection to report; at other times they are printed as the library would. A warning
// that turns out to be a recovered overrun is not printed at all: its text is empty or stale,
// and the overflow line says what happened.
// A warning of the ALSA reader goes to the next block's judgement from the first read on,
// also while the start that made the reader is still returning.
bool tookReadWarning(RtAudioError::Type type, const std::string& message) {
    if (type != RtAudioError::WARNING || !stream.warningsAwaitNextBlock || !onAudioThread) {
        return false;
    }
    stream.readWarnings.warned(message.data(), message.size());
    return true;
}

void onAudioError(RtAudioError::Type type, const std::string& message) {
    if (tookReadWarning(type, message)) {
        return;
    }
    if (!stream.capturing.load()) {
        if (!onAudioThread) {
            printAudioMessage(message);
        }
        return;
    }
    stream.failure.post(message.data(), message.size());
}

// Reopened streams report through this: quiet while their start is being tried (a retry that
// fails says nothing), then as onAudioError.
void onReopenedStreamError(RtAudioError::Type type, const std::string& message) {
    if (tookReadWarning(type, message)) {
        return;
    }
    if (!stream.reopening.load()) {
        onAudioError(type, message);
    }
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

// The input stream on the audio library, on the system chosen at start. Used by the
// connection's thread only.
class LibraryStream : public ofSoundConnection::Stream {
public:
    LibraryStream(int outputChannels, int inputChannels, int sampleRate, int frames)
        : outputChannels_(outputChannels), inputChannels_(inputChannels), sampleRate_(sampleRate),
          frames_(frames) {}

    bool open(bool first) override {
        if (first) {
            if (!chooseSystem()) {
                return false;
            }
        } else if (!system_ || !ofAudioSystemAnswers(*system_)) {
            // Unless the server is back, the library would only fail, or start one of its own.
            return false;
        }
        audio_ = std::make_unique<RtAudio>(system_->api);
        audio_->showWarnings(first);
        // No reader runs now: the last stream, if any, is closed.
        stream.warningsAwaitNextBlock = system_->api == RtAudio::LINUX_ALSA;
        stream.readWarnings = ofReadWarnings{};
        stream.calledBack = stream.readYet = false;
        stream.delivered.store(0, std::memory_order_relaxed);
        stream.reopening.store(!first);
        try {
            openAndStart(first ? onAudioError : onReopenedStreamError);
        } catch (const RtAudioError& error) {
            if (first) {
                printAudioMessage(error.getMessage());
            }
        }
        stream.reopening.store(false);
        const bool running = stream.capturing.load();
        if (!running && !first) {
            audio_.reset(); // a failed retry leaves nothing, not even news at exit
        }
        return running;
    }

    // A failed first open keeps its object, so the exit says what the library says of it.
    void close() override {
        if (!audio_) {
            return;
        }
        stream.capturing.store(false);
        stopAndClose(*audio_, stream.failure.failed());
        audio_.reset();
    }

private:
    // Asking which system answers may itself wait on a server that hangs, so it is done here,
    // not on the main thread.
    bool chooseSystem() {
        try {
            system_ = ofChooseAudioSystem();
        } catch (const RtAudioError& error) {
            printAudioMessage(error.getMessage());
        }
        return system_.has_value();
    }

    void openAndStart(RtAudioErrorCallback onError) {
        RtAudio::StreamParameters input;
        input.deviceId = audio_->getDefaultInputDevice();
        input.nChannels = static_cast<unsigned int>(inputChannels_);
        input.firstChannel = 0;

        // Only asked for when wanted: listing output devices is where some servers fail.
        RtAudio::StreamParameters output;
        if (outputChannels_ > 0) {
            output.deviceId = audio_->getDefaultOutputDevice();
            output.nChannels = static_cast<unsigned int>(outputChannels_);
        }

        RtAudio::StreamOptions options;
        options.streamName = "Sonorbit";
        options.flags = system_->flags;

        unsigned int frames = static_cast<unsigned int>(frames_);
        audio_->openStream(outputChannels_ > 0 ? &output : nullptr,
                           inputChannels_ > 0 ? &input : nullptr, RTAUDIO_FLOAT32,
                           static_cast<unsigned int>(sampleRate_), &frames, onAudioBlock, nullptr,
                           &options, onError);
        audio_->startStream();
        stream.capturing.store(audio_->isStreamRunning());
    }

    std::optional<ofAudioSystem> system_; // chosen by the first open, kept for the reopenings
    const int outputChannels_;
    const int inputChannels_;
    const int sampleRate_;
    const int frames_;
    std::unique_ptr<RtAudio> audio_;
};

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
    connection = std::make_unique<ofSoundConnection>(
        std::make_unique<LibraryStream>(nOutputChannels, nInputChannels, sampleRate,
                                        ofNextPowerOfTwo(bufferSize)),
        stream.failure);
    connection->start();
    // Usually the open is done long before: the start then reads as it always did.
    connection->waitForFirstOpen(firstOpenWait);
}

void ofSoundStreamReportFailure() {
    if (connection) {
        connection->noticeFailure();
    }
}

void ofSoundStreamClose() {
    if (!connection) {
        return;
    }
    stream.capturing.store(false);
    stream.closing.store(true);
    // A block being delivered finishes before the receiver can go away; none starts after.
    while (stream.inCallback.load()) {
        std::this_thread::yield();
    }
    const bool closed = connection->stop(closeTimeout);
    connectionThreadLeftBehind = !closed;
    // A connection thread still inside the library stays behind with the library's object
    // (destroying it would wait for ever too) and the exit goes on without it. A device that
    // never delivered is most likely still starting (a fresh sound server takes up to two
    // seconds), or still waiting for its server, which is no news to report.
    if (!closed && stream.delivered.load(std::memory_order_relaxed) >= 1) {
        ofWriteToStderr("Audio capture: the device stopped answering; closing it was skipped.\n");
    }
    connection.reset();
}

bool ofSoundThreadLeftBehind() { return connectionThreadLeftBehind; }
