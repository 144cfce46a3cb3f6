/*
 * Holds the latest warning until the next block settles its meaning: warned() stores it,
 * blockArrived() consumes it and returns a text only for a failure.
 */
#include "ofReadWarnings.h"

#include <algorithm>
#include <cstring>

namespace {

const char overrunsReport[] = "the input overran 64 times in a row.";
static_assert(ofReadWarnings::overrunsMeaningFailure == 64, "the report names the count");

// A failed read whose warning says nothing still needs a reason on the console.
const char silentFailureReport[] = "a read failed and the audio library gave no reason.";

} // namespace

void ofReadWarnings::warned(const char* message, std::size_t length) {
    length_ = std::min(length, text_.size());
    std::memcpy(text_.data(), message, length_);
    warnedSinceBlock_ = true;
}

std::optional<std::string_view> ofReadWarnings::blockArrived(bool overflowMarked) {
    if (!warnedSinceBlock_) {
        // A block with no warning before it restarts the count: 63 overruns, one such block and 63
        // more report nothing.
        overrunsInARow_ = 0;
        return std::nullopt;
    }
    warnedSinceBlock_ = false;
    if (!overflowMarked) {
        if (length_ == 0) {
            return std::string_view(silentFailureReport, sizeof(silentFailureReport) - 1);
        }
        // This view points into text_, so it must be used before the next warned() overwrites it.
        return std::string_view(text_.data(), length_);
    }
    if (++overrunsInARow_ >= overrunsMeaningFailure) {
        return std::string_view(overrunsReport, sizeof(overrunsReport) - 1);
    }
    return std::nullopt;
}
