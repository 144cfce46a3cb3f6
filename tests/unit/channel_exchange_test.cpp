// The triple buffer between the audio thread and the drawing. Also built with ThreadSanitizer.

#include "channelExchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

namespace {

void fill(ChannelBlock& block, float value) {
    block.left.fill(value);
    block.right.fill(value);
}

// The one value every sample of the block holds, or NaN when they differ (a torn block).
float wholeBlockValue(const ChannelBlock& block) {
    const float first = block.left[0];
    const auto same = [first](float v) { return v == first; };
    if (std::all_of(block.left.begin(), block.left.end(), same) &&
        std::all_of(block.right.begin(), block.right.end(), same)) {
        return first;
    }
    return std::numeric_limits<float>::quiet_NaN();
}

void publishBlock(ChannelExchange& exchange, float value) {
    fill(exchange.writeSlot(), value);
    exchange.publish();
}

TEST(ChannelExchange, StartsWithSilence) {
    ChannelExchange exchange;
    EXPECT_EQ(wholeBlockValue(exchange.latest()), 0.0f);
}

TEST(ChannelExchange, ReaderGetsTheNewestPublishedBlockAndKeepsItUntilAnotherArrives) {
    ChannelExchange exchange;
    publishBlock(exchange, 1.0f);
    EXPECT_EQ(wholeBlockValue(exchange.latest()), 1.0f);
    // Nothing new: the same block again.
    EXPECT_EQ(wholeBlockValue(exchange.latest()), 1.0f);

    // Two blocks between reads: the older one is skipped.
    publishBlock(exchange, 2.0f);
    publishBlock(exchange, 3.0f);
    EXPECT_EQ(wholeBlockValue(exchange.latest()), 3.0f);

    // A slot taken for writing but not published is not handed over.
    fill(exchange.writeSlot(), 4.0f);
    EXPECT_EQ(wholeBlockValue(exchange.latest()), 3.0f);
    exchange.publish();
    EXPECT_EQ(wholeBlockValue(exchange.latest()), 4.0f);
}

TEST(ChannelExchange, WriterNeverWritesIntoTheBlockTheReaderHolds) {
    ChannelExchange exchange;
    publishBlock(exchange, 1.0f);
    const ChannelBlock& held = exchange.latest();
    for (int k = 2; k < 12; ++k) {
        ASSERT_NE(&exchange.writeSlot(), &held) << "block " << k;
        publishBlock(exchange, static_cast<float>(k));
        ASSERT_EQ(wholeBlockValue(held), 1.0f) << "after publishing block " << k;
    }
    EXPECT_EQ(wholeBlockValue(exchange.latest()), 11.0f);
}

// The audio thread publishing as fast as it can while the drawing reads: every snapshot must be
// one whole block, and snapshots never go back in time.
TEST(ChannelExchange, HandsOverWholeBlocksInOrderUnderLoad) {
    constexpr int blocks = 50000; // well inside the floats that count exactly
    ChannelExchange exchange;
    std::atomic<bool> writerDone{false};

    std::thread writer([&exchange, &writerDone] {
        for (int k = 1; k <= blocks; ++k) {
            publishBlock(exchange, static_cast<float>(k));
        }
        writerDone.store(true, std::memory_order_release);
    });

    // The reader stops when the writer has finished (not when it sees the last block), so a
    // broken hand-over fails instead of spinning.
    float previous = 0.0f;
    bool whole = true;
    bool inOrder = true;
    int snapshots = 0;
    for (bool finished = false; !finished && whole && inOrder;) {
        finished = writerDone.load(std::memory_order_acquire);
        const float value = wholeBlockValue(exchange.latest());
        ++snapshots;
        whole = value == value;
        inOrder = !(value < previous);
        if (whole && inOrder) {
            previous = value;
        }
    }
    writer.join();

    EXPECT_TRUE(whole) << "snapshot " << snapshots << " mixed blocks, after block " << previous;
    EXPECT_TRUE(inOrder) << "snapshot " << snapshots << " was older than block " << previous;
    // Read after the writer finished: the last block.
    EXPECT_EQ(wholeBlockValue(exchange.latest()), static_cast<float>(blocks));
}

} // namespace
