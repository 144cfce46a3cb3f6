#pragma once
// Carries the first failure of a running capture from the audio side to the thread that owns
// the stream. post() may be called from any thread, any number of times, at once: it never
// blocks or allocates, keeps only the first message (truncated to the buffer) and ignores the
// rest. failed() may be asked from any thread. takeReport() and reset() belong to one thread,
// the owner: takeReport() hands the message over once; reset() makes the mailbox new again
// for the next outage, and may be called only while nothing can post (the stream that
// posted is closed).

#include <array>
#include <atomic>
#include <cstddef>

class ofFailureMailbox {
public:
    static constexpr std::size_t capacity = 256; // bytes, the terminating zero included

    void post(const char* message, std::size_t length);

    // Whether a failure was posted (and its text is complete).
    bool failed() const { return posted_.load(std::memory_order_acquire); }

    // The message the first time it is asked for after a post, else null.
    const char* takeReport();

    // Forgets the failure: the next post is kept and reported as the first was.
    void reset();

private:
    std::atomic<bool> claimed_{false};
    std::atomic<bool> posted_{false};
    bool reported_ = false;
    std::array<char, capacity> text_{};
};
