#pragma once
// Hands whole blocks of both channels from the audio thread to the drawing.
//
// A lock-free triple buffer: the writer fills a slot of its own and publishes it with one
// atomic exchange; the reader takes the newest published slot with another. Neither side
// ever waits for the other, so the real-time audio thread can't be held up by a frame, and
// the reader always holds one complete block for both channels. A sequence lock would make
// the reader retry (and copy) while a block is being written; this way it never retries.

#include <array>
#include <atomic>

constexpr int channelLength = 256;

struct ChannelBlock {
    std::array<float, channelLength> left{};
    std::array<float, channelLength> right{};
};

class ChannelExchange {
public:
    // Writer side (one thread): the slot to fill, then publish() to hand it over.
    ChannelBlock& writeSlot() { return slots_[back_]; }
    void publish() {
        back_ = middle_.exchange(back_ | freshBit, std::memory_order_acq_rel) & indexMask;
    }

    // Reader side (one thread): the newest published block, held until the next call.
    const ChannelBlock& latest() {
        if ((middle_.load(std::memory_order_relaxed) & freshBit) != 0) {
            front_ = middle_.exchange(front_, std::memory_order_acq_rel) & indexMask;
        }
        return slots_[front_];
    }

private:
    static constexpr unsigned indexMask = 3;
    static constexpr unsigned freshBit = 4;

    std::array<ChannelBlock, 3> slots_{};
    unsigned back_ = 0;               // the writer's slot
    std::atomic<unsigned> middle_{1}; // the slot in between, and whether it is unread
    unsigned front_ = 2;              // the reader's slot
    static_assert(std::atomic<unsigned>::is_always_lock_free);
};
