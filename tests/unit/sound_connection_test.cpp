// The sound connection's policy on a scripted stream: what it says when, which opens it tries,
// and how it ends, whatever the stream's opens do.

#include "ofSoundConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Generous: only a broken connection waits this long.
constexpr auto eventTimeout = std::chrono::seconds(20);

const std::string notConnectedYet = "Audio capture: the sound server has not connected the input "
                                    "yet; the picture stays silent until it does.";
const std::string started = "Audio capture started.";
const std::string resumed = "Audio capture resumed.";

std::string stopped(const std::string& reason) {
    return "Audio capture stopped: " + reason +
           " The picture keeps the last block received while Sonorbit tries to reconnect.";
}

// What the stream's opens answer and what the connection did, shared by the test and the
// stream (which the connection owns, and a thread left behind may still use).
struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<bool> outcomes;  // of the next opens; a failure once they run out
    bool holding = false;       // opens wait inside until released
    int opensFailingAtOnce = 0; // of the next opens that work: their stream fails straight away
    int opensFailingAsTheyStart = 0; // of the next opens that fail: their stream posted first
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

    void close() override { script_->record(script_->calls, "close"); }

private:
    std::shared_ptr<Script> script_;
};

struct Connected {
    explicit Connected(std::deque<bool> outcomes, bool holding = false)
        : script(std::make_shared<Script>()) {
        script->outcomes = std::move(outcomes);
        script->holding = holding;
        std::shared_ptr<Script> lines = script;
        connection = std::make_unique<ofSoundConnection>(
            std::make_unique<ScriptedStream>(script), script->failure, milliseconds(1),
            [lines](const std::string& line) { lines->record(lines->lines, line); });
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

} // namespace
