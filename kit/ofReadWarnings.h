#pragma once
// Tells which warnings of the audio library's ALSA reader are failures of the running capture.
// That reader warns after every read that failed, an overrun it recovered from included (the
// text is then empty or left over from an earlier message), and marks the block after an
// overrun as overflowed. Its thread calls the stream callback once per read, so the next block
// tells them apart: marked, the read overran and capture goes on; unmarked, the read failed and
// the library did not recover. Overruns on every read, one after another, are a failure too.
// One thread only, the library's reading thread: nothing here blocks or allocates.
// Left out: the other backends, whose warnings during capture are failures at once.

#include "ofFailureMailbox.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

class ofReadWarnings {
public:
    // Overruns in a row, without one clean read between them, that mean the input is broken.
    static constexpr unsigned overrunsMeaningFailure = 64;

    // A warning from the reader; only the latest one before a block counts.
    void warned(const char* message, std::size_t length);

    // A block arrived, marked as overflowed or not. Returns the text to report once the reads
    // have failed for good; nothing while capture goes on.
    std::optional<std::string_view> blockArrived(bool overflowMarked);

private:
    std::array<char, ofFailureMailbox::capacity> text_{};
    std::size_t length_ = 0;
    bool warnedSinceBlock_ = false;
    unsigned overrunsInARow_ = 0;
};
