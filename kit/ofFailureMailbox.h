#pragma once
// Carries the first failure of a running capture from the audio side to the main thread.
// post() may be called from any thread, any number of times, at once: it never blocks or
// allocates, keeps only the first message (truncated to the buffer) and ignores the rest.
// takeReport() belongs to one thread (the main thread): it hands the message over once.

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

private:
    std::atomic<bool> claimed_{false};
    std::atomic<bool> posted_{false};
    bool reported_ = false;
    std::array<char, capacity> text_{};
};
