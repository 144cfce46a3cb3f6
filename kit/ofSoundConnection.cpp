#include "ofSoundConnection.h"

#include <atomic>
#include <cerrno>
#include <unistd.h>

void ofWriteToStderr(const std::string& text) {
    const char* rest = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = write(STDERR_FILENO, rest, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return; // nowhere left to say it
        }
        rest += written;
        left -= static_cast<std::size_t>(written);
    }
}

namespace {

void sayOnStderr(const std::string& line) { ofWriteToStderr(line + "\n"); }

} // namespace

// Everything the connection thread uses, shared with it, so a thread left behind inside the
// library at exit still finds it whole.
struct ofSoundConnection::Shared {
    Shared(std::unique_ptr<Stream> stream, ofFailureMailbox& failure,
           std::chrono::milliseconds retryInterval, std::function<void(const std::string&)> say)
        : stream(std::move(stream)), failure(failure), retryInterval(retryInterval),
          say(std::move(say)) {}

    const std::unique_ptr<Stream> stream;
    ofFailureMailbox& failure;
    const std::chrono::milliseconds retryInterval;
    const std::function<void(const std::string&)> say;

    // Raised by the main thread when it has passed the current failure on; lowered by the
    // connection thread once that outage is dealt with.
    std::atomic<bool> failureForwarded{false};

    std::mutex mutex;
    std::condition_variable wake; // any change below
    bool firstOpenDone = false;
    bool waitGaveUp = false; // the main thread said the input is not connected yet
    bool failureNoticed = false;
    bool stopping = false;
    bool finished = false;

    void run();
    void keepConnected();
    void reportFailure();
    void closeFailedStream();
    void forgetFailure();
    bool reopen(const char* news);
};

void ofSoundConnection::Shared::run() {
    bool opened = stream->open(true);
    bool late = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        firstOpenDone = true;
        late = waitGaveUp && !stopping;
        wake.notify_all();
    }
    if (late) {
        // The server answered but did not connect the input in time (PipeWire without its
        // session manager gives up after half a minute): it may still, so keep trying.
        if (opened) {
            say("Audio capture started.");
        } else {
            opened = reopen("Audio capture started.");
        }
    }
    if (opened) {
        keepConnected();
    } else {
        // Refused at once: nothing to retry; the close at exit says what the library says.
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return stopping; });
    }
    stream->close();
    const std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    wake.notify_all();
}

// The failed stream is closed, so nothing can post until the next one opens: the mailbox and
// what the idle step noticed of it start afresh.
void ofSoundConnection::Shared::closeFailedStream() {
    stream->close();
    forgetFailure();
}

void ofSoundConnection::Shared::forgetFailure() {
    failure.reset();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        failureNoticed = false;
    }
    failureForwarded.store(false);
}

void ofSoundConnection::Shared::keepConnected() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || failureNoticed; });
            if (stopping) {
                return;
            }
            failureNoticed = false;
        }
        reportFailure();
        closeFailedStream();
        if (!reopen("Audio capture resumed.")) {
            return;
        }
    }
}

void ofSoundConnection::Shared::reportFailure() {
    if (const char* reason = failure.takeReport()) {
        say(std::string("Audio capture stopped: ") + reason +
            " The picture keeps the last block received while Sonorbit tries to reconnect.");
    }
}

// Tries once per interval until an open works and holds for an interval (true, with `news`
// said) or stop() is called (false). A try that fails says nothing: a server that stays away
// would fill the console. Nor does a stream that opens and then fails at once, as a device
// that opens but cannot be read does: that is the same outage.
bool ofSoundConnection::Shared::reopen(const char* news) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (wake.wait_for(lock, retryInterval, [this] { return stopping; })) {
                return false;
            }
        }
        if (!stream->open(false)) {
            // A try whose stream failed as it started may have posted, and left nothing that
            // could post again: the next try's stream must not be told to stop at once.
            forgetFailure();
            continue;
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait_for(lock, retryInterval, [this] { return stopping || failureNoticed; });
            if (stopping) {
                return false; // closed by the caller, without news nobody will read
            }
            // The mailbox too: the idle step may not have noticed yet.
            if (!failureNoticed && !failure.failed()) {
                break;
            }
        }
        closeFailedStream();
    }
    say(news);
    return true;
}

ofSoundConnection::ofSoundConnection(std::unique_ptr<Stream> stream, ofFailureMailbox& failure,
                                     std::chrono::milliseconds retryInterval,
                                     std::function<void(const std::string&)> say)
    : shared_(std::make_shared<Shared>(std::move(stream), failure, retryInterval,
                                       say ? std::move(say) : sayOnStderr)) {}

ofSoundConnection::~ofSoundConnection() {
    if (thread_.joinable()) {
        stop(std::chrono::milliseconds(500));
    }
}

void ofSoundConnection::start() {
    std::shared_ptr<Shared> shared = shared_;
    thread_ = std::thread([shared] { shared->run(); });
}

bool ofSoundConnection::waitForFirstOpen(std::chrono::milliseconds timeout) {
    Shared& shared = *shared_;
    std::unique_lock<std::mutex> lock(shared.mutex);
    if (shared.wake.wait_for(lock, timeout, [&shared] { return shared.firstOpenDone; })) {
        return true;
    }
    // Said under the lock, so "started" can only follow it.
    shared.waitGaveUp = true;
    shared.say("Audio capture: the sound server has not connected the input yet; the picture "
               "stays silent until it does.");
    return false;
}

void ofSoundConnection::noticeFailure() {
    Shared& shared = *shared_;
    if (!shared.failure.failed() || shared.failureForwarded.exchange(true)) {
        return;
    }
    const std::lock_guard<std::mutex> lock(shared.mutex);
    shared.failureNoticed = true;
    shared.wake.notify_all();
}

bool ofSoundConnection::stop(std::chrono::milliseconds timeout) {
    if (!thread_.joinable()) {
        return true;
    }
    Shared& shared = *shared_;
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.stopping = true;
        shared.wake.notify_all();
        ended = shared.wake.wait_for(lock, timeout, [&shared] { return shared.finished; });
    }
    if (ended) {
        thread_.join();
    } else {
        thread_.detach();
    }
    return ended;
}
