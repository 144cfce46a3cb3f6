// The sound connection's policy on a scripted stream: what it says when, which opens it tries,
// and how it ends, whatever the stream's opens do.

#include "ofConsole.h"
#include "ofSoundConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Generous: only a broken connection waits this long.
constexpr auto eventTimeout = std::chrono::seconds(20);

const std::string notConnectedYet = "Audio capture: the sound server has not connected the input "
                                    "yet; the picture stays silent until it does.";
const std::string started = "Audio capture started.";
const std::string resumed = "Audio capture resumed.";
const std::string stalled = "Audio capture stalled: no sound has come from the input for 50 ms "
                            "(the sound server may be stopped or hung). The picture keeps the "
                            "last block received until sound comes back.";
const std::string soundBack = "Audio capture: sound comes from the input again.";
const std::string stuckClosing =
    "Audio capture from JACK cannot recover inside Sonorbit: the audio library is stuck closing "
    "the stream its server dropped. Start Sonorbit again to capture; the picture keeps the last "
    "block received.";
constexpr auto stallAfter = milliseconds(50);

std::string stopped(const std::string& reason) {
    return "Audio capture stopped: " + reason +
           " The picture keeps the last block received while Sonorbit tries to reconnect.";
}

std::string failedInside(const std::string& what) {
    return "Audio capture failed inside Sonorbit: " + what +
           ". The picture keeps the last block received; start Sonorbit again to capture.";
}

// What the stream's opens answer and what the connection did, shared by the test and the
// stream (which the connection owns, and a thread left behind may still use).
struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<bool> outcomes;  // of the next opens; a failure once they run out
    bool holding = false;       // opens wait inside until released
    int opensFailingAtOnce = 0; // of the next opens that work: their stream fails straight away
    int opensFailingAsTheyStart = 0;     // of the next opens that fail: their stream posted first
    bool closedByLibrary = false;        // the running stream's watch finds it closed, once
    std::optional<std::uint64_t> blocks; // delivered so far, where the stream counts them
    bool closingItself = false;          // the library is closing the stream by itself
    bool stuckClosing = false;           // and is stuck in that close
    int watches = 0;
    // Where the stream throws, if anywhere: "first open", "open" (a reopening) or "close".
    std::string throwsIn;
    std::function<void()> thrower;
    std::vector<std::string> calls;
    std::vector<std::string> lines;
    ofFailureMailbox failure;

    void record(std::vector<std::string>& into, const std::string& entry) {
        const std::lock_guard<std::mutex> lock(mutex);
        into.push_back(entry);
        changed.notify_all();
    }

    template <typename Done> bool waitFor(Done done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, eventTimeout, done);
    }

    bool waitForLines(std::size_t count) {
        return waitFor([this, count] { return lines.size() >= count; });
    }

    void release() {
        const std::lock_guard<std::mutex> lock(mutex);
        holding = false;
        changed.notify_all();
    }

    void fail(const std::string& reason) { failure.post(reason.data(), reason.size()); }
};

class ScriptedStream : public ofSoundConnection::Stream {
public:
    explicit ScriptedStream(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    bool open(bool first) override {
        std::unique_lock<std::mutex> lock(script_->mutex);
        script_->changed.wait(lock, [this] { return !script_->holding; });
        throwIfScripted(first ? "first open" : "open");
        bool opened = false;
        if (!script_->outcomes.empty()) {
            opened = script_->outcomes.front();
            script_->outcomes.pop_front();
        }
        // A stream started while a failure is still posted is told to stop at its first block.
        if (opened && script_->failure.failed()) {
            opened = false;
        }
        if (!opened && script_->opensFailingAsTheyStart > 0) {
            --script_->opensFailingAsTheyStart;
            script_->fail("failed as it started.");
        }
        if (opened && script_->opensFailingAtOnce > 0) {
            --script_->opensFailingAtOnce;
            script_->fail("still gone.");
        }
        script_->calls.push_back(std::string(first ? "first " : "") + (opened ? "open" : "fail"));
        script_->changed.notify_all();
        return opened;
    }

    void close() override {
        throwIfScripted("close");
        script_->record(script_->calls, "close");
    }

    void watch() override {
        const std::lock_guard<std::mutex> lock(script_->mutex);
        ++script_->watches;
        script_->changed.notify_all();
        if (script_->closedByLibrary) {
            script_->closedByLibrary = false;
            script_->fail("closed by the library.");
        }
    }

    std::optional<std::uint64_t> blocksDelivered() override {
        const std::lock_guard<std::mutex> lock(script_->mutex);
        return script_->blocks;
    }

    bool closingItself() override {
        const std::lock_guard<std::mutex> lock(script_->mutex);
        return script_->closingItself;
    }

    bool stuckClosing() override {
        const std::lock_guard<std::mutex> lock(script_->mutex);
        return script_->stuckClosing;
    }

private:
    void throwIfScripted(const std::string& call) {
        if (script_->throwsIn == call) {
            script_->throwsIn.clear();
            script_->thrower();
        }
    }

    std::shared_ptr<Script> script_;
};

struct Connected {
    explicit Connected(std::deque<bool> outcomes, bool holding = false,
                       const std::function<void(Script&)>& prepare = {},
                       milliseconds callBound = milliseconds(eventTimeout))
        : script(std::make_shared<Script>()) {
        script->outcomes = std::move(outcomes);
        script->holding = holding;
        if (prepare) {
            prepare(*script);
        }
        std::shared_ptr<Script> lines = script;
        connection = std::make_unique<ofSoundConnection>(
            std::make_unique<ScriptedStream>(script), script->failure, milliseconds(1),
            [lines](const std::string& line) { lines->record(lines->lines, line); },
            milliseconds(5), stallAfter, callBound);
        connection->start();
    }

    std::vector<std::string> calls() {
        const std::lock_guard<std::mutex> lock(script->mutex);
        return script->calls;
    }
    std::vector<std::string> lines() {
        const std::lock_guard<std::mutex> lock(script->mutex);
        return script->lines;
    }

    std::shared_ptr<Script> script;
    std::unique_ptr<ofSoundConnection> connection;
};

TEST(SoundConnection, AnOpenInTimeSaysNothingAndIsClosedAtTheEnd) {
    Connected c({true});
    EXPECT_TRUE(c.connection->waitForFirstOpen(milliseconds(eventTimeout)));
    c.connection->noticeFailure(); // nothing posted: no news
    EXPECT_TRUE(c.connection->stop(milliseconds(eventTimeout)));
    EXPECT_EQ(c.calls(), (std::vector<std::string>{"first open", "close"}));
    EXPECT_EQ(c.lines(), std::vector<std::string>{});
}

TEST(SoundConnection, AFailedFirstOpenIsNotTriedAgain) {
    Connected c({false, true});
    EXPECT_TRUE(c.connection->waitForFirstOpen(milliseconds(eventTimeout)));
    c.script->fail("gone."); // what a stream that never opened cannot post, and is ignored
    c.connection->noticeFailure();
    EXPECT_TRUE(c.connection->stop(milliseconds(eventTimeout)));
    EXPECT_EQ(c.calls(), (std::vector<std::string>{"first fail", "close"}));
    EXPECT_EQ(c.lines(), std::vector<std::string>{});
}

TEST(SoundConnection, ASlowFirstOpenLetsTheCallerGoAndSaysWhenCaptureStarts) {
    Connected c({true}, true);
    EXPECT_FALSE(c.connection->waitForFirstOpen(milliseconds(1)));
    EXPECT_EQ(c.lines(), std::vector<std::string>{notConnectedYet});
    c.script->release();
    ASSERT_TRUE(c.script->waitForLines(2));
    EXPECT_TRUE(c.connection->stop(milliseconds(eventTimeout)));
    EXPECT_EQ(c.lines(), (std::vector<std::string>{notConnectedYet, started}));
    EXPECT_EQ(c.calls(), (std::vector<std::string>{"first open", "close"}));
}

// A server that took its time and then refused (PipeWire without its session manager gives up
// after a while) may still connect the input: tried again quietly until it does.
TEST(SoundConnection, ASlowFirstOpenThatFailsIsTriedAgainUntilOneWorks) {
    Connected c({false, false, true}, true);
    EXPECT_FALSE(c.connection->waitForFirstOpen(milliseconds(1)));
    c.script->release();
    ASSERT_TRUE(c.script->waitForLines(2));
    EXPECT_TRUE(c.connection->stop(milliseconds(eventTimeout)));
    EXPECT_EQ(c.lines(), (std::vector<std::string>{notConnectedYet, started}));
    EXPECT_EQ(c.calls(), (std::vector<std::string>{"first fail", "fail", "open", "close"}));
}

// Each outage: one line, the dead stream closed, quiet tries until one works, one line; the
// idle step noticing the same failure many times changes nothing.
TEST(SoundConnection, EachOutageIsSaidOnceAndEndsWhenAnOpenWorksAgain) {
    Connected c({true, false, false, true, true});
    ASSERT_TRUE(c.connection->waitForFirstOpen(milliseconds(eventTimeout)));
    std::size_t expectedLines = 0;
    for (const std::string reason : {"server gone.", "gone again."}) {
        c.script->fail(reason);
        expectedLines += 2;
        ASSERT_TRUE(c.script->waitFor([&c, expectedLines] {
            c.connection->noticeFailure(); // as every idle step does
            return c.script->lines.size() >= expectedLines;
        }));
    }
    EXPECT_FALSE(c.script->failure.failed()) << "the mailbox was not made new for the next outage";
    EXPECT_TRUE(c.connection->stop(milliseconds(eventTimeout)));
    EXPECT_EQ(c.lines(), (std::vector<std::string>{stopped("server gone."), resumed,
                                                   stopped("gone again."), resumed}));
    EXPECT_EQ(c.calls(), (std::vector<std::string>{"first open", "close", "fail", "fail", "open",
                                                   "close", "open", "close"}));
}

// The server goes away while `count` of the next opens fail in the scripted way: waits, as
// the idle step notices, for the outage's two lines.
bool outageUntilResumed(Connected& c, int Script::*opensFailing, int count) {
    {
        const std::lock_guard<std::mutex> lock(c.script->mutex);
        (*c.script).*opensFailing = count;
    }
    c.script->fail("server gone.");
    return c.script->waitFor([&c] {
        c.connection->noticeFailure();
        return c.script->lines.size() >= 2;
    });
}

// A device that opens but cannot be read fails as soon as it is reopened: still the same
// outage, so neither "resumed" nor a second "stopped" until a stream holds.
TEST(SoundConnection, AStreamThatFailsAtOnceIsTheSameOutage) {
    Connected c({true, true, true, true});
    ASSERT_TRUE(c.connection->waitForFirstOpen(milliseconds(eventTimeout)));
    ASSERT_TRUE(outageUntilResumed(c, &Script::opensFailingAtOnce, 2));
    EXPECT_TRUE(c.connection->stop(milliseconds(eventTimeout)));
    EXPECT_EQ(c.lines(), (std::vector<std::string>{stopped("server gone."), resumed}));
    EXPECT_EQ(c.calls(), (std::vector<std::string>{"first open", "close", "open", "close", "open",
                                                   "close", "open", "close"}));
}

// A reopened stream that fails before its open has returned (its first read, say) has posted,
// and the open fails: still the same outage, and the next try starts with nothing posted.
TEST(SoundConnection, AnOpenThatFailedAsItStartedLeavesTheNextTryUntold) {
    Connected c({true, false, true, true});
    ASSERT_TRUE(c.connection->waitForFirstOpen(milliseconds(eventTimeout)));
    ASSERT_TRUE(outageUntilResumed(c, &Script::opensFailingAsTheyStart, 1));
    EXPECT_TRUE(c.connection->stop(milliseconds(eventTimeout)));
    EXPECT_EQ(c.lines(), (std::vector<std::string>{stopped("server gone."), resumed}));
    EXPECT_EQ(c.calls(),
              (std::vector<std::string>{"first open", "close", "fail", "open", "close"}));
}

// An open stuck inside the library is left behind; when it comes back at last, what it
// opened is closed at once and nothing more is said.
TEST(SoundConnection, StoppingDuringAStuckOpenLeavesItBehindToCloseWhatItGets) {
    Connected c({true}, true);
    EXPECT_FALSE(c.connection->waitForFirstOpen(milliseconds(1)));
    EXPECT_FALSE(c.connection->stop(milliseconds(1)));
    c.connection.reset();
    c.script->release();
    ASSERT_TRUE(c.script->waitFor([&c] { return c.script->calls.size() >= 2; }));
    EXPECT_EQ(c.calls(), (std::vector<std::string>{"first open", "close"}));
    EXPECT_EQ(c.lines(), std::vector<std::string>{notConnectedYet});
}

// A failure no callback reports: the stream's watch finds it (the library closed the stream by
// itself), and the connection deals with it as with any, without the idle step's notice.
TEST(SoundConnection, AFailureTheWatchFindsIsAnOutageLikeAnyOther) {
    Connected c({true, false, true});
    ASSERT_TRUE(c.connection->waitForFirstOpen(milliseconds(eventTimeout)));
    {
        const std::lock_guard<std::mutex> lock(c.script->mutex);
        c.script->closedByLibrary = true;
    }
    ASSERT_TRUE(c.script->waitForLines(2));
    EXPECT_TRUE(c.connection->stop(milliseconds(eventTimeout)));
    EXPECT_EQ(c.lines(), (std::vector<std::string>{stopped("closed by the library."), resumed}));
    EXPECT_EQ(c.calls(),
              (std::vector<std::string>{"first open", "close", "fail", "open", "close"}));
}

// A stream whose audio side failed while its start was still returning is reported and
// reconnected as any failure of the running capture, not left silent: the first open too.
TEST(SoundConnection, AFailurePostedBeforeTheStartReturnedIsReported) {
    Connected c({true, true}, false, [](Script& script) { script.opensFailingAtOnce = 1; });
    ASSERT_TRUE(c.connection->waitForFirstOpen(milliseconds(eventTimeout)));
    ASSERT_TRUE(c.script->waitForLines(2)); // no idle step needed
    EXPECT_TRUE(c.connection->stop(milliseconds(eventTimeout)));
    EXPECT_EQ(c.lines(), (std::vector<std::string>{stopped("still gone."), resumed}));
    EXPECT_EQ(c.calls(), (std::vector<std::string>{"first open", "close", "open", "close"}));
}

// Lets the connection watch the stream `count` more times; what it would say by then, it has.
void letWatch(Connected& c, int count) {
    int until = 0;
    {
        const std::lock_guard<std::mutex> lock(c.script->mutex);
        until = c.script->watches + count;
    }
    ASSERT_TRUE(c.script->waitFor([&c, until] { return c.script->watches >= until; }));
}

void setInScript(Connected& c, const std::function<void(Script&)>& change) {
    const std::lock_guard<std::mutex> lock(c.script->mutex);
    change(*c.script);
}

// Blocks that stop coming are said once however long they stay away, and so is their return;
// a second stall is said again. The stream stays open throughout.
TEST(SoundConnection, AStallIsSaidOnceAndSoIsTheReturnOfSound) {
    Connected c({true}, false, [](Script& script) { script.blocks = 1; });
    ASSERT_TRUE(c.connection->waitForFirstOpen(milliseconds(eventTimeout)));
    for (std::uint64_t blocks : {2, 3}) {
        ASSERT_TRUE(c.script->waitForLines(2 * blocks - 3));
        letWatch(c, 20); // several stall intervals more
        setInScript(c, [blocks](Script& script) { script.blocks = blocks; });
        ASSERT_TRUE(c.script->waitForLines(2 * blocks - 2));
    }
    EXPECT_TRUE(c.connection->stop(milliseconds(eventTimeout)));
    EXPECT_EQ(c.lines(), (std::vector<std::string>{stalled, soundBack, stalled, soundBack}));
    EXPECT_EQ(c.calls(), (std::vector<std::string>{"first open", "close"}));
}

// A stream the library is closing by itself is no stall; a close of its that is stuck is said
// once, and when it comes through after all, the connection reconnects without saying the
// outage again.
TEST(SoundConnection, ALibraryStuckClosingIsSaidOnceAndAReconnectionMayStillEndIt) {
    Connected c({true, true}, false, [](Script& script) {
        script.blocks = 1;
        script.closingItself = true;
    });
    ASSERT_TRUE(c.connection->waitForFirstOpen(milliseconds(eventTimeout)));
    letWatch(c, 20);
    EXPECT_EQ(c.lines(), std::vector<std::string>{}) << "a closing stream is no stall";
    setInScript(c, [](Script& script) { script.stuckClosing = true; });
    ASSERT_TRUE(c.script->waitForLines(1));
    letWatch(c, 20);
    setInScript(c, [](Script& script) {
        script.stuckClosing = script.closingItself = false;
        script.closedByLibrary = true;
    });
    ASSERT_TRUE(c.script->waitForLines(2));
    EXPECT_TRUE(c.connection->stop(milliseconds(eventTimeout)));
    EXPECT_EQ(c.lines(), (std::vector<std::string>{stuckClosing, resumed}));
    EXPECT_EQ(c.calls(), (std::vector<std::string>{"first open", "close", "open", "close"}));
}

// A close that left the library stuck makes the reopenings fail at once: said once among them.
TEST(SoundConnection, AStuckCloseFoundByTheReopeningsIsSaidOnce) {
    Connected c({true, false, false, false, true});
    ASSERT_TRUE(c.connection->waitForFirstOpen(milliseconds(eventTimeout)));
    setInScript(c, [](Script& script) { script.stuckClosing = true; });
    c.script->fail("server gone.");
    ASSERT_TRUE(c.script->waitFor([&c] {
        c.connection->noticeFailure();
        return c.script->lines.size() >= 2 && c.script->outcomes.size() <= 1;
    }));
    setInScript(c, [](Script& script) { script.stuckClosing = false; });
    ASSERT_TRUE(c.script->waitForLines(3));
    EXPECT_TRUE(c.connection->stop(milliseconds(eventTimeout)));
    EXPECT_EQ(c.lines(),
              (std::vector<std::string>{stopped("server gone."), stuckClosing, resumed}));
}

// A reconnection's open that stays inside the library is said once by the idle step, however
// often it looks; the reconnection then goes on as ever.
TEST(SoundConnection, AReconnectionThatStaysInsideTheLibraryIsSaidOnce) {
    Connected c({true, true}, false, {}, milliseconds(20));
    ASSERT_TRUE(c.connection->waitForFirstOpen(milliseconds(eventTimeout)));
    setInScript(c, [](Script& script) { script.holding = true; });
    c.script->fail("server gone.");
    // As the idle step does, outside the script's lock: the idle step's line takes it.
    const auto deadline = std::chrono::steady_clock::now() + eventTimeout;
    while (c.lines().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        c.connection->noticeFailure();
        std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_EQ(c.lines().size(), 2U);
    for (int look = 0; look < 20; ++look) {
        c.connection->noticeFailure();
    }
    c.script->release();
    ASSERT_TRUE(c.script->waitForLines(3));
    EXPECT_TRUE(c.connection->stop(milliseconds(eventTimeout)));
    EXPECT_EQ(c.lines(), (std::vector<std::string>{
                             stopped("server gone."),
                             "Audio capture: reconnecting has waited 20 ms inside the audio "
                             "library (the sound server does not answer, or the library is "
                             "stuck). The picture keeps the last block received; start Sonorbit "
                             "again if capture does not resume.",
                             resumed}));
}

// The first open's wait ends as soon as the caller gives up on it (a stop signal came), saying
// nothing; the open goes on and is closed at the end.
TEST(SoundConnection, TheFirstOpensWaitEndsQuietlyWhenTheCallerGivesUp) {
    Connected c({true}, true);
    int asked = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.connection->waitForFirstOpen(milliseconds(eventTimeout),
                                                [&asked] { return ++asked >= 3; }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, eventTimeout / 2);
    EXPECT_EQ(asked, 3);
    c.script->release();
    EXPECT_TRUE(c.connection->stop(milliseconds(eventTimeout)));
    EXPECT_EQ(c.lines(), std::vector<std::string>{});
    EXPECT_EQ(c.calls(), (std::vector<std::string>{"first open", "close"}));
}

// ---- Exceptions out of the stream's calls ----

struct ExceptionCase {
    const char* name;
    std::string throwsIn;
    std::function<void()> thrower;
    std::string what;                    // as the line gives it
    bool outage;                         // the first stream fails before it
    std::vector<std::string> linesAfter; // after the outage's "stopped" line, if any
    std::vector<std::string> calls;
};

void PrintTo(const ExceptionCase& c, std::ostream* out) { *out << c.name; }

class StreamThrows : public testing::TestWithParam<ExceptionCase> {};

// The connection says what happened once, closes what it had, tries nothing more, and ends
// when stopped, as always; the program goes on without input.
TEST_P(StreamThrows, IsSaidOnceAndTheConnectionEndsWhenStopped) {
    const ExceptionCase& param = GetParam();
    Connected c({true, true}, false, [&param](Script& script) {
        script.throwsIn = param.throwsIn;
        script.thrower = param.thrower;
    });
    ASSERT_TRUE(c.connection->waitForFirstOpen(milliseconds(eventTimeout)));
    std::vector<std::string> expected;
    if (param.outage) {
        c.script->fail("gone.");
        c.connection->noticeFailure();
        expected.push_back(stopped("gone."));
    }
    expected.insert(expected.end(), param.linesAfter.begin(), param.linesAfter.end());
    if (param.throwsIn != "close") {
        ASSERT_TRUE(c.script->waitForLines(expected.size()));
    }
    EXPECT_TRUE(c.connection->stop(milliseconds(eventTimeout)));
    if (param.throwsIn == "close") {
        expected.push_back(failedInside(param.what));
    }
    EXPECT_EQ(c.lines(), expected);
    EXPECT_EQ(c.calls(), param.calls);
}

const auto outOfMemory = [] { throw std::bad_alloc(); };
const auto noThread = [] {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "thread");
};
const std::string noThreadWhat =
    std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread")
        .what();

INSTANTIATE_TEST_SUITE_P(Calls, StreamThrows,
                         testing::Values(ExceptionCase{"bad_alloc_in_the_first_open",
                                                       "first open",
                                                       outOfMemory,
                                                       "std::bad_alloc",
                                                       false,
                                                       {failedInside("std::bad_alloc")},
                                                       {"close"}},
                                         ExceptionCase{"system_error_in_a_reopening",
                                                       "open",
                                                       noThread,
                                                       noThreadWhat,
                                                       true,
                                                       {failedInside(noThreadWhat)},
                                                       {"first open", "close", "close"}},
                                         ExceptionCase{"bad_alloc_in_the_close_at_the_end",
                                                       "close",
                                                       outOfMemory,
                                                       "std::bad_alloc",
                                                       false,
                                                       {},
                                                       {"first open"}},
                                         ExceptionCase{"something_else_in_the_first_open",
                                                       "first open",
                                                       [] { throw 42; },
                                                       "an unknown error",
                                                       false,
                                                       {failedInside("an unknown error")},
                                                       {"close"}}),
                         [](const testing::TestParamInfo<ExceptionCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Writing without waiting long ----

// A pipe of the smallest size, both ends closed at the end.
struct Pipe {
    Pipe() {
        EXPECT_EQ(pipe(ends), 0);
        EXPECT_GE(fcntl(ends[1], F_SETPIPE_SZ, 4096), 0);
    }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void closeEnd(int end) {
        if (ends[end] >= 0) {
            close(ends[end]);
            ends[end] = -1;
        }
    }
    void setWriteEndBlocking(bool blocking) {
        const int flags = fcntl(ends[1], F_GETFL);
        fcntl(ends[1], F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
    }
    // Fills the pipe up; the write end is left as blocking as asked.
    void fill(bool blocking) {
        setWriteEndBlocking(false);
        const std::string chunk(512, 'x');
        while (write(ends[1], chunk.data(), chunk.size()) > 0) {
        }
        setWriteEndBlocking(blocking);
    }
    // Everything the pipe holds now, without waiting.
    std::string drain() {
        const int flags = fcntl(ends[0], F_GETFL);
        fcntl(ends[0], F_SETFL, flags | O_NONBLOCK);
        std::string data;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(ends[0], buffer, sizeof buffer)) > 0) {
            data.append(buffer, static_cast<std::size_t>(got));
        }
        fcntl(ends[0], F_SETFL, flags);
        return data;
    }
    // Reads until `total` bytes have come (blocking), as a reader that keeps up would.
    std::string readAll(std::size_t total) {
        std::string data;
        char buffer[4096];
        while (data.size() < total) {
            const ssize_t got = read(ends[0], buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            data.append(buffer, static_cast<std::size_t>(got));
        }
        return data;
    }

    int ends[2] = {-1, -1};
};

struct WriteCase {
    const char* name;
    enum Reader { readsLater, fullNobodyReads, readerGone, notOpen } reader;
    bool blocking;
    std::size_t length;
    bool written;
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class WriteWithin : public testing::TestWithParam<WriteCase> {};

// A descriptor that cannot take the text makes the write give up, never wait for ever nor
// end the process (SIGPIPE); one that takes it gets it whole.
TEST_P(WriteWithin, WritesWholeOrGivesUp) {
    const WriteCase& param = GetParam();
    const std::string text(param.length, 'a');
    Pipe pipe;
    std::optional<std::thread> reader;
    std::string read;
    // Generous where a reader comes: only the reader's own pace decides; short where none does.
    auto patience = milliseconds(20);
    switch (param.reader) {
    case WriteCase::readsLater:
        pipe.fill(param.blocking);
        patience = milliseconds(eventTimeout);
        reader.emplace([&pipe, &read, &text] { read = pipe.readAll(4096 + text.size()); });
        break;
    case WriteCase::fullNobodyReads:
        pipe.fill(param.blocking);
        break;
    case WriteCase::readerGone:
        pipe.setWriteEndBlocking(param.blocking);
        pipe.closeEnd(0);
        break;
    case WriteCase::notOpen:
        pipe.closeEnd(1);
        break;
    }
    const int fd = param.reader == WriteCase::notOpen ? 1000 : pipe.ends[1];
    EXPECT_EQ(ofWriteWithin(fd, text.data(), text.size(), patience), param.written);
    if (reader) {
        reader->join();
    }
    if (param.reader == WriteCase::readsLater) {
        ASSERT_GE(read.size(), text.size());
        EXPECT_EQ(read.substr(read.size() - text.size()), text);
    } else if (param.reader == WriteCase::fullNobodyReads) {
        EXPECT_EQ(pipe.drain().find('a'), std::string::npos) << "a part went out";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, WriteWithin,
    testing::Values(
        WriteCase{"full_non_blocking_pipe_read_later", WriteCase::readsLater, false, 100, true},
        WriteCase{"full_blocking_pipe_read_later", WriteCase::readsLater, true, 100, true},
        WriteCase{"longer_than_the_pipe_read_meanwhile", WriteCase::readsLater, true, 20000, true},
        WriteCase{"full_non_blocking_pipe_nobody_reads", WriteCase::fullNobodyReads, false, 100,
                  false},
        WriteCase{"full_blocking_pipe_nobody_reads", WriteCase::fullNobodyReads, true, 100, false},
        WriteCase{"reader_gone", WriteCase::readerGone, true, 100, false},
        WriteCase{"not_open", WriteCase::notOpen, true, 100, false}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// Standard error as a full non-blocking pipe: the line is dropped, not waited on for ever,
// and the next line that goes out says how many were lost.
TEST(WriteToStderr, AFullNonBlockingStderrDropsTheLineAndSaysSoLater) {
    Pipe pipe;
    pipe.fill(false);
    const int savedStderr = dup(STDERR_FILENO);
    ASSERT_GE(savedStderr, 0);
    ASSERT_GE(dup2(pipe.ends[1], STDERR_FILENO), 0);
    ofWriteToStderr("first\n");
    ofWriteToStderr("second\n");
    const std::string filler = pipe.drain();
    ofWriteToStderr("third\n");
    const std::string after = pipe.drain();
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    EXPECT_EQ(filler, std::string(filler.size(), 'x'));
    EXPECT_EQ(after, "(2 messages before this could not be written: standard error was full.)\n"
                     "third\n");
}

} // namespace
