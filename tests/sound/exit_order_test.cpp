// The exit sequence against a stream that really delivers, so blocks are arriving while the
// exit runs. Run by tests/e2e/test_exit_order.py, inside the environment of a private sound
// server that it feeds.

#include "ofBaseApp.h"
#include "ofKitInternal.h"
#include "ofSoundStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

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

TEST(ExitSequence, ClosesTheStreamBeforeTheExitHookAndTheDelete) {
    ExitWatcher* app = new ExitWatcher();
    ofAttachApp(app);
    ofSoundStreamSetup(0, 2, app, 44100, 256, 4);
    {
        std::unique_lock<std::mutex> lock(observed.mutex);
        ASSERT_TRUE(observed.arrived.wait_for(lock, std::chrono::seconds(30), [] {
            return observed.blocks.load() >= 2;
        })) << "the sound server delivered no blocks";
    }

    ofExitCallback();

    EXPECT_TRUE(observed.exitHookRan.load());
    EXPECT_TRUE(observed.deleted.load());
    EXPECT_FALSE(observed.blockAfterExitHook.load()) << "a block arrived after the exit hook";
    // Nothing arrived between the exit hook and the delete, nor after the delete.
    EXPECT_EQ(observed.blocks.load(), observed.blocksWhenDeleted.load());
}

} // namespace
