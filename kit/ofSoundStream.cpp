#include "ofSoundStream.h"

#include "ofBaseApp.h"
#include "ofConsole.h"
#include "ofDesktopNotice.h"
#include "ofFailureMailbox.h"
#include "ofKitInternal.h"
#include "ofOpenFailure.h"
#include "ofReadWarnings.h"
#include "ofSoundConnection.h"
#include "ofSoundSystem.h"
#include "ofStopSignals.h"

#include <RtAudio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const char overflowLine[] = "Stream over/underflow detected.\n";

// How long closing waits for the audio library before it gives the device up.
constexpr auto closeTimeout = std::chrono::milliseconds(500);
// How long the library's own close of a JACK stream may take before it counts as stuck: it
// takes milliseconds, but libjack can leave its lock held by a thread it cancelled, and then
// that close, and every other use of libjack in the process, waits for ever.
constexpr auto libraryCloseBound = std::chrono::seconds(5);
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
    // Blocks of the stream the connection holds open that have reached the receiver; back to
    // zero once that stream is closed.
    std::atomic<unsigned> delivered{0};
    // Overflows the audio side reported, each one line for standard output. The audio thread
    // only counts them: the lines are written on the main thread, which never waits for
    // standard output either.
    std::atomic<unsigned> overflows{0};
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

// The overflow lines on their way to standard output. Main thread only.
struct OverflowLines {
    unsigned written = 0; // of stream.overflows, the ones dealt with (written or dropped)
    unsigned dropped = 0; // since a line last went out
};

OverflowLines overflowLines;

// The thread that opens, watches and reopens the stream; null until setup.
std::unique_ptr<ofSoundConnection> connection;
// The close gave up waiting for that thread, which may still be inside the audio library.
bool connectionThreadLeftBehind = false;

thread_local bool onAudioThread = false;
// Set on the thread that calls the audio library (the connection's): an error raised anywhere
// else comes from the library's own threads, the audio side of a stream.
thread_local bool callsTheLibrary = false;

// The library's last message printed on this thread: on the connection's, why the first open
// failed.
thread_local std::string lastAudioMessage;

// The same form the audio library uses for its own warnings, in one write: several threads
// may print. A message that an input would not open is followed by what it means for the user.
void printAudioMessage(const std::string& message) {
    lastAudioMessage = message;
    ofWriteToStderr('\n' + message + "\n\n" + ofOpenFailureLine(message));
}

// A start without input leaves the picture silent: a user who started Sonorbit from the menu
// sees no console, so the desktop says it too, once (an input not connected in time that then
// fails is the same silent start).
const char* const silentStartCause = "no audio input";
const char* const silentStartSummary = "Sonorbit hears no sound";

void noticeSilentStart() {
    std::string body = ofExplainOpenFailure(lastAudioMessage);
    if (body.empty()) {
        body = "the audio input could not be opened";
        if (!lastAudioMessage.empty()) {
            const std::size_t end = lastAudioMessage.find_last_not_of(". ");
            body += " (" + lastAudioMessage.substr(0, end == std::string::npos ? 0 : end + 1) + ")";
        }
        body += "; the picture stays silent";
    }
    body[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(body[0])));
    ofShowDesktopNotice(silentStartCause, silentStartSummary, body + ".");
}

// Audio thread: no locks, no allocation, no system call, nothing but the receiver.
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
            stream.overflows.fetch_add(1, std::memory_order_relaxed);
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

// Library errors and warnings. From the audio side (the library's own threads), and while
// capturing, they are a failure of the stream, often in a flood (a vanished server is
// reported on every read), so only the first is kept, for the connection to report: also
// when the stream is still starting, since it is the stream's failure all the same. Errors of
// the connection's own calls at other times are printed as the library would. A warning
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
    switch (ofRouteAudioError(callsTheLibrary, stream.capturing.load(), stream.reopening.load())) {
    case ofAudioErrorRoute::failure:
        stream.failure.post(message.data(), message.size());
        break;
    case ofAudioErrorRoute::printed:
        printAudioMessage(message);
        break;
    case ofAudioErrorRoute::ignored:
        break;
    }
}

// Stops and closes the stream, as far as the library lets it: a stream that failed is
// already stopped, and one that never opened has nothing to close (the library's complaint of
// the stop is what the user gets at exit after a failed start).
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
        const bool running = openOnce(first);
        if (first && !running) {
            noticeSilentStart();
        }
        return running;
    }

    bool openOnce(bool first) {
        callsTheLibrary = true;
        if (!libraryCloseCameThrough()) {
            return false; // libjack is held by that close: any call of it would wait too
        }
        if (first) {
            if (!chooseSystem()) {
                return false;
            }
        } else if (!system_ || !ofAudioSystemAnswers(*system_)) {
            // Unless the server is back, the library would only fail, or start one of its own.
            return false;
        }
        // No reader runs now: the last stream, if any, is closed.
        stream.warningsAwaitNextBlock = system_->api == RtAudio::LINUX_ALSA;
        stream.readWarnings = ofReadWarnings{};
        stream.calledBack = stream.readYet = false;
        stream.delivered.store(0, std::memory_order_relaxed);
        stream.reopening.store(!first);
        opened_ = false;
        libraryClosingSince_.reset();
        jackShutdownsAtOpen_ = ofJackShutdownsHandled();
        try {
            audio_ = std::make_unique<RtAudio>(system_->api);
            audio_->showWarnings(first);
            openAndStart(onAudioError);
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

    // A failed first open keeps its object, so the exit says what the library says of it. A
    // stream the library closed by itself is not touched again: a stop then makes the library
    // abort through the handle it has freed. One it is closing is left to that close, and one
    // stuck in it stays with the library's thread, which still uses it: libjack is not used
    // again until that close comes through. The stop and close here hold the library's JACK
    // shutdown handler off, so it cannot begin a close of its own meanwhile.
    void close() override {
        callsTheLibrary = true;
        if (!audio_) {
            return;
        }
        stream.capturing.store(false);
        {
            const ofJackShutdownHold hold;
            if (!closedByLibrary() && !libraryClosing()) {
                stopAndClose(*audio_, stream.failure.failed());
            }
        }
        if (libraryClosing() && !libraryCloseComesThrough()) {
            libraryStuckClosing_ = audio_.release();
        }
        audio_.reset();
        stream.delivered.store(0, std::memory_order_relaxed);
    }

    std::optional<std::uint64_t> blocksDelivered() override {
        return stream.delivered.load(std::memory_order_relaxed);
    }

    bool closingItself() override { return libraryClosing(); }

    bool stuckClosing() override {
        if (libraryStuckClosing_ != nullptr) {
            return !libraryCloseCameThrough();
        }
        if (!libraryClosing()) {
            return false;
        }
        return std::chrono::steady_clock::now() - closingSeenAt() >= libraryCloseBound;
    }

    // When its server goes away (or drops Sonorbit as a client), the library's JACK stream
    // calls no error callback: its shutdown handler closes the stream itself, from a thread of
    // its own. The stream then reads as closed, which is what is watched for here. That state
    // is the last thing the library's close writes, so once it reads as closed the object can
    // be destroyed; it is read without a lock the library does not offer, a plain load of a
    // word that only its close changes.
    // No other system's stream closes itself, so only JACK's is watched.
    void watch() override {
        if (audio_ && system_->api == RtAudio::UNIX_JACK && stream.capturing.load() &&
            closedByLibrary()) {
            stream.failure.post(jackClosedReason, std::strlen(jackClosedReason));
        }
    }

private:
    static constexpr const char* jackClosedReason =
        "the JACK server closed the connection (it stopped, or dropped Sonorbit as a client).";

    bool closedByLibrary() const { return opened_ && !audio_->isStreamOpen(); }

    // The library's JACK shutdown handler ran for this stream while it was running, so the
    // library is closing it (the state stays running until that close is done), and has not
    // finished. A stream stopped before (its callback asked to stop) the handler leaves alone.
    bool libraryClosing() const {
        return audio_ && opened_ && ofJackShutdownsHandled() != jackShutdownsAtOpen_ &&
               audio_->isStreamOpen() && audio_->isStreamRunning();
    }

    std::chrono::steady_clock::time_point closingSeenAt() {
        if (!libraryClosingSince_) {
            libraryClosingSince_ = std::chrono::steady_clock::now();
        }
        return *libraryClosingSince_;
    }

    // Waits for the library's own close until it counts as stuck.
    bool libraryCloseComesThrough() {
        const auto deadline = closingSeenAt() + libraryCloseBound;
        while (libraryClosing()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Whether no stuck close holds the library (any more): one that came through at last
    // leaves an object nothing uses.
    bool libraryCloseCameThrough() {
        if (libraryStuckClosing_ == nullptr) {
            return true;
        }
        if (libraryStuckClosing_->isStreamOpen()) {
            return false;
        }
        delete libraryStuckClosing_;
        libraryStuckClosing_ = nullptr;
        return true;
    }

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
        opened_ = audio_->isStreamOpen();
        audio_->startStream();
        // A failure the audio side posted while the start returned is this stream's: it is
        // dealt with as any failure of the running capture.
        stream.capturing.store(audio_->isStreamRunning() || stream.failure.failed());
    }

    std::optional<ofAudioSystem> system_; // chosen by the first open, kept for the reopenings
    const int outputChannels_;
    const int inputChannels_;
    const int sampleRate_;
    const int frames_;
    std::unique_ptr<RtAudio> audio_;
    bool opened_ = false; // the library opened audio_'s stream (it may have closed it since)
    unsigned jackShutdownsAtOpen_ = 0;
    // When the watch or the close first saw the library closing audio_'s stream by itself.
    std::optional<std::chrono::steady_clock::time_point> libraryClosingSince_;
    // A stream whose library close is stuck: left to the library's thread, which uses it.
    RtAudio* libraryStuckClosing_ = nullptr;
};

// Writes the overflow lines counted since the last call, as far as standard output takes them
// at once; what it does not take is dropped, counted, and said in one line once it does.
void writeOverflowLines() {
    const unsigned counted = stream.overflows.load(std::memory_order_relaxed);
    if (counted == overflowLines.written && overflowLines.dropped == 0) {
        return;
    }
    const auto dropTheRest = [counted] {
        overflowLines.dropped += counted - overflowLines.written;
        overflowLines.written = counted;
    };
    if (overflowLines.dropped > 0) {
        // Tried again every frame while standard output stays full: made on the stack.
        char note[128];
        const int length = std::snprintf(
            note, sizeof note,
            "Stream over/underflow detected %u more time%s; standard output was full, so those "
            "lines were dropped.\n",
            overflowLines.dropped, overflowLines.dropped == 1 ? "" : "s");
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof note ||
            !ofWriteWithin(STDOUT_FILENO, note, static_cast<std::size_t>(length),
                           std::chrono::milliseconds(0))) {
            dropTheRest();
            return;
        }
        overflowLines.dropped = 0;
    }
    for (; overflowLines.written != counted; ++overflowLines.written) {
        if (!ofWriteWithin(STDOUT_FILENO, overflowLine, sizeof(overflowLine) - 1,
                           std::chrono::milliseconds(0))) {
            dropTheRest();
            return;
        }
    }
}

} // namespace

ofAudioErrorRoute ofRouteAudioError(bool fromConnection, bool capturing, bool reopening) {
    if (!fromConnection || capturing) {
        return ofAudioErrorRoute::failure;
    }
    return reopening ? ofAudioErrorRoute::ignored : ofAudioErrorRoute::printed;
}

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
    // A stop signal meanwhile ends the wait: the program is ending, not waiting for sound.
    const auto stopping = [] { return ofPendingStopSignal() != 0; };
    if (!connection->waitForFirstOpen(firstOpenWait, stopping) && !stopping()) {
        ofShowDesktopNotice(silentStartCause, silentStartSummary,
                            "The sound server has not connected the input yet; the picture "
                            "stays silent until it does.");
    }
}

int ofSoundStreamCallbackAnswer(unsigned int status, bool failurePosted) {
    if (failurePosted) {
        const char reason[] = "a failure posted by a test";
        stream.failure.post(reason, sizeof(reason) - 1);
    }
    const int answer = onAudioBlock(nullptr, nullptr, 0, 0.0, status, nullptr);
    stream.failure.reset();
    return answer;
}

void ofSoundStreamReportFailure() {
    writeOverflowLines();
    if (connection) {
        connection->noticeFailure();
    }
}

namespace {

// The close proper. The overflow lines are written only where the main thread is the caller:
// on another thread they could meet the idle step writing them.
void stopCapture(bool onMainThread) {
    stream.capturing.store(false);
    stream.closing.store(true);
    // A block being delivered finishes before the receiver can go away; none starts after. The
    // callback waits on nothing, so it is out at once; should it not be, the close is given up
    // as the stream's own is, and the remaining time goes to the connection.
    const auto deadline = std::chrono::steady_clock::now() + closeTimeout;
    while (stream.inCallback.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    if (onMainThread) {
        writeOverflowLines();
    }
    const bool closed =
        connection->stop(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now()),
                                  std::chrono::milliseconds(0)));
    connectionThreadLeftBehind = !closed;
    // A connection thread still inside the library stays behind with the library's object
    // (destroying it would wait for ever too) and the exit goes on without it. A device that
    // never delivered is most likely still starting (a fresh sound server takes up to two
    // seconds), or still waiting for its server, which is no news to report.
    if (!closed && stream.delivered.load(std::memory_order_relaxed) >= 1) {
        ofWriteToStderr("Audio capture: the device stopped answering; closing it was skipped.\n");
    }
}

} // namespace

void ofSoundStreamClose() {
    if (!connection) {
        return;
    }
    stopCapture(true);
    connection.reset();
}

void ofSoundStreamCloseForStuckRun() {
    // The connection object stays: the main thread, slow rather than blocked, may still be
    // asking it for news, and the process ends at once after this.
    if (connection) {
        stopCapture(false);
    }
}

bool ofSoundThreadLeftBehind() { return connectionThreadLeftBehind; }
