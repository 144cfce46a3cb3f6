#include "ofSoundConnection.h"

#include "ofConsole.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace {

using Clock = std::chrono::steady_clock;

void sayOnStderr(const std::string& line) { ofWriteToStderr(line + "\n"); }

// "2 seconds", "1 second", "250 ms".
std::string inWords(std::chrono::milliseconds duration) {
    const auto count = duration.count();
    if (count % 1000 != 0) {
        return std::to_string(count) + " ms";
    }
    return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
}

// How long the first open's wait sleeps between asking whether to give up.
constexpr auto giveUpPoll = std::chrono::milliseconds(10);

} // namespace

// Everything the connection thread uses, shared with it, so a thread left behind inside the
// library at exit still finds it whole.
struct ofSoundConnection::Shared {
    Shared(std::unique_ptr<Stream> stream, ofFailureMailbox& failure,
           std::chrono::milliseconds retryInterval, std::function<void(const std::string&)> say,
           std::chrono::milliseconds watchInterval, std::chrono::milliseconds stallAfter,
           std::chrono::milliseconds callBound)
        : stream(std::move(stream)), failure(failure), retryInterval(retryInterval),
          watchInterval(watchInterval), stallAfter(stallAfter), callBound(callBound),
          say(std::move(say)) {}

    const std::unique_ptr<Stream> stream;
    ofFailureMailbox& failure;
    const std::chrono::milliseconds retryInterval;
    const std::chrono::milliseconds watchInterval;
    const std::chrono::milliseconds stallAfter;
    const std::chrono::milliseconds callBound;
    const std::function<void(const std::string&)> say;

    // Since when (steady clock ticks) a reconnection's call of the stream has been under way;
    // 0 while none is. Read by the idle step, which says once per outage that it takes long.
    std::atomic<Clock::rep> inCallSince{0};
    std::atomic<bool> longCallSaid{false};

    // What the watch has seen of the running stream's blocks. Connection thread only.
    struct Delivery {
        std::optional<std::uint64_t> blocks; // when last counted
        Clock::time_point lastChange;
        bool stallSaid = false;
    };
    // The library's stuck close has been said, and with it that outage. Connection thread only.
    bool stuckCloseSaid = false;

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
    void connect();
    template <typename Step> bool completesOrSaysWhyNot(Step step);
    void sayWhatFailed(const char* what);
    void waitUntilStopping();
    void keepConnected();
    bool waitForFailure();
    void watchDelivery(Delivery& delivery);
    void sayStuckCloseOnce();
    void reportFailure();
    void closeFailedStream();
    template <typename Call> auto timed(Call call);
    void forgetFailure();
    bool reopen(const char* news);
};

// Nothing escapes the thread: an exception there would end the program. After one, what the
// connection had in hand is in an unknown state: the stream is closed at once, as far as it
// lets itself be, and nothing more is tried until the program ends.
void ofSoundConnection::Shared::run() {
    const bool failedInside = !completesOrSaysWhyNot([this] { connect(); });
    completesOrSaysWhyNot([this] { stream->close(); });
    if (failedInside) {
        waitUntilStopping();
    }
    const std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    wake.notify_all();
}

// Runs step; an exception out of it is said, and false returned.
template <typename Step> bool ofSoundConnection::Shared::completesOrSaysWhyNot(Step step) {
    try {
        step();
        return true;
    } catch (const std::exception& error) {
        sayWhatFailed(error.what());
    } catch (...) {
        sayWhatFailed("an unknown error");
    }
    return false;
}

void ofSoundConnection::Shared::sayWhatFailed(const char* what) {
    {
        // The first open may have been under way: the caller waits for it no more.
        const std::lock_guard<std::mutex> lock(mutex);
        firstOpenDone = true;
        wake.notify_all();
    }
    try {
        say(std::string("Audio capture failed inside Sonorbit: ") + what +
            ". The picture keeps the last block received; start Sonorbit again to capture.");
    } catch (...) {
        // Not even memory for the line: nothing more can be said.
    }
}

void ofSoundConnection::Shared::waitUntilStopping() {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [this] { return stopping; });
}

void ofSoundConnection::Shared::connect() {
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
        waitUntilStopping();
    }
}

// Runs a reconnection's call of the stream, marked as under way for the idle step's watch.
template <typename Call> auto ofSoundConnection::Shared::timed(Call call) {
    struct Mark {
        std::atomic<Clock::rep>& since;
        explicit Mark(std::atomic<Clock::rep>& since) : since(since) {
            since.store(std::max<Clock::rep>(1, Clock::now().time_since_epoch().count()));
        }
        ~Mark() { since.store(0); }
    } mark(inCallSince);
    return call();
}

// The failed stream is closed, so nothing can post until the next one opens: the mailbox and
// what the idle step noticed of it start afresh.
void ofSoundConnection::Shared::closeFailedStream() {
    timed([this] { stream->close(); });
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
    while (waitForFailure()) {
        reportFailure();
        closeFailedStream();
        if (!reopen("Audio capture resumed.")) {
            return;
        }
    }
}

// Until the running stream fails (true) or stop() is called (false): a failure its audio side
// posted, which the idle step notices, or one the stream's watch finds.
bool ofSoundConnection::Shared::waitForFailure() {
    Delivery delivery;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (wake.wait_for(lock, watchInterval, [this] { return stopping || failureNoticed; })) {
                if (stopping) {
                    return false;
                }
                failureNoticed = false;
                return true;
            }
        }
        stream->watch();
        if (failure.failed()) {
            return true;
        }
        watchDelivery(delivery);
    }
}

void ofSoundConnection::Shared::sayStuckCloseOnce() {
    if (!stuckCloseSaid) {
        stuckCloseSaid = true;
        say("Audio capture from JACK cannot recover inside Sonorbit: the audio library is stuck "
            "closing the stream its server dropped. Start Sonorbit again to capture; the "
            "picture keeps the last block received.");
    }
}

// A stream whose library is closing it by itself has failed; its report follows at once,
// unless that close is stuck, which is an outage of its own. Otherwise blocks that stop
// coming (a server stopped or hung) are said once, and so is their return.
void ofSoundConnection::Shared::watchDelivery(Delivery& delivery) {
    if (stream->stuckClosing()) {
        sayStuckCloseOnce();
        return;
    }
    const std::optional<std::uint64_t> blocks = stream->blocksDelivered();
    if (!blocks || stream->closingItself()) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (blocks != delivery.blocks) {
        if (delivery.stallSaid) {
            say("Audio capture: sound comes from the input again.");
        }
        delivery = Delivery{blocks, now, false};
    } else if (!delivery.stallSaid && now - delivery.lastChange >= stallAfter) {
        delivery.stallSaid = true;
        say("Audio capture stalled: no sound has come from the input for " + inWords(stallAfter) +
            " (the sound server may be stopped or hung). The picture keeps the last block "
            "received until sound comes back.");
    }
}

void ofSoundConnection::Shared::reportFailure() {
    const char* reason = failure.takeReport();
    if (stuckCloseSaid) {
        // The stuck close came through at last: that outage is said, and reconnecting now can
        // only end it.
        stuckCloseSaid = false;
        return;
    }
    if (reason != nullptr) {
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
        if (!timed([this] { return stream->open(false); })) {
            // A try whose stream failed as it started may have posted, and left nothing that
            // could post again: the next try's stream must not be told to stop at once.
            forgetFailure();
            if (stream->stuckClosing()) {
                sayStuckCloseOnce(); // the close of the last stream holds the library
            }
            continue;
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait_for(lock, retryInterval, [this] { return stopping || failureNoticed; });
            if (stopping) {
                return false; // closed by the caller, without news nobody will read
            }
        }
        // The mailbox and the watch too: the idle step may not have noticed yet.
        stream->watch();
        if (!failure.failed()) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!failureNoticed) {
                break;
            }
        }
        closeFailedStream();
    }
    say(news);
    stuckCloseSaid = false;
    longCallSaid.store(false);
    return true;
}

ofSoundConnection::ofSoundConnection(std::unique_ptr<Stream> stream, ofFailureMailbox& failure,
                                     std::chrono::milliseconds retryInterval,
                                     std::function<void(const std::string&)> say,
                                     std::chrono::milliseconds watchInterval,
                                     std::chrono::milliseconds stallAfter,
                                     std::chrono::milliseconds callBound)
    : shared_(std::make_shared<Shared>(std::move(stream), failure, retryInterval,
                                       say ? std::move(say) : sayOnStderr, watchInterval,
                                       stallAfter, callBound)) {}

ofSoundConnection::~ofSoundConnection() {
    if (thread_.joinable()) {
        stop(std::chrono::milliseconds(500));
    }
}

void ofSoundConnection::start() {
    std::shared_ptr<Shared> shared = shared_;
    thread_ = std::thread([shared] { shared->run(); });
}

bool ofSoundConnection::waitForFirstOpen(std::chrono::milliseconds timeout,
                                         const std::function<bool()>& givesUp) {
    Shared& shared = *shared_;
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock<std::mutex> lock(shared.mutex);
    for (;;) {
        if (shared.firstOpenDone) {
            return true;
        }
        if (givesUp && givesUp()) {
            return false; // the caller has other news, such as a stop signal
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            break;
        }
        // Nothing wakes the wait for givesUp (a signal handler cannot notify), so it is asked
        // between short sleeps.
        shared.wake.wait_for(lock, givesUp ? std::min<Clock::duration>(deadline - now, giveUpPoll)
                                           : deadline - now);
    }
    // Said under the lock, so "started" can only follow it.
    shared.waitGaveUp = true;
    shared.say("Audio capture: the sound server has not connected the input yet; the picture "
               "stays silent until it does.");
    return false;
}

void ofSoundConnection::noticeFailure() {
    Shared& shared = *shared_;
    sayIfACallTakesLong();
    if (!shared.failure.failed() || shared.failureForwarded.exchange(true)) {
        return;
    }
    const std::lock_guard<std::mutex> lock(shared.mutex);
    shared.failureNoticed = true;
    shared.wake.notify_all();
}

// The connection's thread cannot say it while it waits inside the library, so the idle step
// does, once per outage; what comes of the call later is said as ever.
void ofSoundConnection::sayIfACallTakesLong() {
    Shared& shared = *shared_;
    const Clock::rep since = shared.inCallSince.load();
    if (since == 0 || Clock::now() - Clock::time_point(Clock::duration(since)) < shared.callBound ||
        shared.longCallSaid.exchange(true)) {
        return;
    }
    shared.say("Audio capture: reconnecting has waited " + inWords(shared.callBound) +
               " inside the audio library (the sound server does not answer, or the library is "
               "stuck). The picture keeps the last block received; start Sonorbit again if "
               "capture does not resume.");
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
