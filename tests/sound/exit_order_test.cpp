// The exit sequence against a stream that really delivers, so blocks are arriving while the
// exit runs; against a stream reopened after its server restarted; and against an open still
// waiting for its server, which must never deliver once the exit began. Run by
// tests/e2e/test_exit_order.py, inside the environment of a private sound server that it
// feeds, one test at a time: the later two say on standard output where they are and wait for
// a line on standard input when the server must change.

#include "ofBaseApp.h"
#include "ofKitInternal.h"
#include "ofSoundStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include <poll.h>
#include <unistd.h>

namespace {

// What the receiver saw, kept outside it so it outlives the app.
struct Observed {
    std::atomic<int> blocks{0};
    std::atomic<bool> exitHookRan{false};
    std::atomic<bool> blockAfterExitHook{false};
    std::atomic<bool> deleted{false};
    std::atomic<int> blocksWhenDeleted{-1};
    std::mutex mutex;
    std::condition_variable arrived;
};

Observed observed;

// Fails the test (through `observed`) when a block reaches it once the exit hook has run.
// The exit hook and the destructor each give a stream that is wrongly still open time for
// many more blocks (one comes every 6 ms) before they return; a block after the delete would
// call into freed memory, which AddressSanitizer builds report on their own.
class ExitWatcher : public ofBaseApp {
public:
    ~ExitWatcher() override {
        observed.deleted.store(true);
        waitForAnotherBlock();
        observed.blocksWhenDeleted.store(observed.blocks.load());
    }

    void exit() override {
        observed.exitHookRan.store(true);
        waitForAnotherBlock();
    }

    void audioReceived(float*, int, int) override {
        if (observed.exitHookRan.load() || observed.deleted.load()) {
            observed.blockAfterExitHook.store(true);
        }
        observed.blocks.fetch_add(1);
        observed.arrived.notify_all();
    }

private:
    // Returns at the next block, or after a time no open stream could stay silent for.
    static void waitForAnotherBlock() {
        std::unique_lock<std::mutex> lock(observed.mutex);
        const int seen = observed.blocks.load();
        observed.arrived.wait_for(lock, std::chrono::milliseconds(300),
                                  [seen] { return observed.blocks.load() != seen; });
    }
};

// Waits for the receiver's block count to reach `count`, running the idle step's hook as the
// event loop would, so a failure reaches the sound connection.
bool waitForBlocks(int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::unique_lock<std::mutex> lock(observed.mutex);
    while (observed.blocks.load() < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        lock.unlock();
        ofSoundStreamReportFailure();
        lock.lock();
        observed.arrived.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

// Says `where` on standard output, then waits for a line on standard input, running the idle
// step's hook meanwhile. Returns the line.
std::string handOver(const char* where) {
    std::cout << where << std::endl;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (poll(&input, 1, 10) == 0) {
        ofSoundStreamReportFailure();
    }
    std::string line;
    std::getline(std::cin, line);
    return line;
}

ExitWatcher* setUpWatcher() {
    ExitWatcher* app = new ExitWatcher();
    ofAttachApp(app);
    ofSoundStreamSetup(0, 2, app, 44100, 256, 4);
    return app;
}

void expectNoBlockAfterTheExitHook() {
    EXPECT_TRUE(observed.exitHookRan.load());
    EXPECT_TRUE(observed.deleted.load());
    EXPECT_FALSE(observed.blockAfterExitHook.load()) << "a block arrived after the exit hook";
    // Nothing arrived between the exit hook and the delete, nor after the delete.
    EXPECT_EQ(observed.blocks.load(), observed.blocksWhenDeleted.load());
}

TEST(ExitSequence, ClosesTheStreamBeforeTheExitHookAndTheDelete) {
    setUpWatcher();
    ASSERT_TRUE(waitForBlocks(2)) << "the sound server delivered no blocks";
    ofExitCallback();
    expectNoBlockAfterTheExitHook();
}

// The server is restarted between "capturing" and the line that follows it: the stream the
// connection opened anew is the one the exit closes.
TEST(ExitSequence, ClosesAStreamReopenedAfterItsServerRestarted) {
    setUpWatcher();
    ASSERT_TRUE(waitForBlocks(2)) << "the sound server delivered no blocks";
    ASSERT_EQ(handOver("capturing"), "restarted");
    ASSERT_TRUE(waitForBlocks(observed.blocks.load() + 2)) << "no blocks after the restart";
    ofExitCallback();
    expectNoBlockAfterTheExitHook();
}

// A server that never connects the stream (PipeWire without its session manager): the exit
// leaves the open behind; the session manager starts between "closed" and the line that
// follows it, so the open completes, and still no block arrives.
TEST(ExitSequence, LeavesAnOpenWaitingForItsServerBehindAndNeverDeliversFromIt) {
    setUpWatcher();
    const auto exitBegan = std::chrono::steady_clock::now();
    ofExitCallback();
    EXPECT_LT(std::chrono::steady_clock::now() - exitBegan, std::chrono::seconds(5));
    ASSERT_EQ(handOver("closed"), "connected");
    {
        std::unique_lock<std::mutex> lock(observed.mutex);
        observed.arrived.wait_for(lock, std::chrono::milliseconds(300));
    }
    EXPECT_EQ(observed.blocks.load(), 0) << "the open left behind delivered";
    expectNoBlockAfterTheExitHook();
}

} // namespace

// The test's end without static destruction: the open left behind by the last test finishes
// while the process lives on, ordered before the end only through the sound server and the
// driving script, which ThreadSanitizer cannot see; the audio library's own statics, which
// that open used, would then read as raced on when they are destroyed. The program itself
// ends right after its exit sequence, while such an open still waits.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::fflush(nullptr);
    std::_Exit(status);
}
