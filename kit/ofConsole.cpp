#include "ofConsole.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long a line for standard error may wait for it: a reader that is merely slow catches up
// within it; a pipe nobody reads must not hold the thread, the main one included.
constexpr auto stderrPatience = std::chrono::milliseconds(250);

// Texts for standard error that could not be written whole since one last went out.
std::atomic<unsigned> lostOnStderr{0};

// Waits until fd takes data, at most until the deadline; false when it cannot take any (full
// until then, a pipe without its reader, a descriptor that is not open).
bool waitUntilWritable(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd out{fd, POLLOUT, 0};
        const int ready = poll(&out, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready > 0 && out.revents == POLLOUT;
    }
}

} // namespace

bool ofWriteWithin(int fd, const char* text, std::size_t length,
                   std::chrono::milliseconds patience) {
    const Clock::time_point deadline = Clock::now() + patience;
    while (length > 0) {
        if (!waitUntilWritable(fd, deadline)) {
            return false;
        }
        // Once poll says a pipe takes data it has room for PIPE_BUF bytes, so a write of no
        // more than that cannot block even on a blocking descriptor.
        const ssize_t written = write(fd, text, std::min<std::size_t>(length, PIPE_BUF));
        if (written < 0) {
            if (errno == EINTR ||
                ((errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < deadline)) {
                continue;
            }
            return false;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

void ofWriteToStderr(const std::string& text) {
    const unsigned lost = lostOnStderr.exchange(0);
    std::string withNote;
    if (lost > 0) {
        withNote = "(" + std::to_string(lost) + (lost == 1 ? " message" : " messages") +
                   " before this could not be written: standard error was full.)\n" + text;
    }
    const std::string& out = lost > 0 ? withNote : text;
    if (!ofWriteWithin(STDERR_FILENO, out.data(), out.size(), stderrPatience)) {
        lostOnStderr.fetch_add(lost + 1);
    }
}
