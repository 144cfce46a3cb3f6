#include "ofFailureMailbox.h"

#include <algorithm>
#include <cstring>

void ofFailureMailbox::post(const char* message, std::size_t length) {
    // The first poster claims the text; the flag is raised only once it is whole.
    if (claimed_.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    const std::size_t kept = std::min(length, capacity - 1);
    std::memcpy(text_.data(), message, kept);
    text_[kept] = '\0';
    posted_.store(true, std::memory_order_release);
}

const char* ofFailureMailbox::takeReport() {
    if (reported_ || !failed()) {
        return nullptr;
    }
    reported_ = true;
    return text_.data();
}

void ofFailureMailbox::reset() {
    reported_ = false;
    posted_.store(false, std::memory_order_relaxed);
    // Last: a post after this sees the mailbox unclaimed only once it reads as not failed.
    claimed_.store(false, std::memory_order_release);
}
