#include "ofStopSignals.h"

#include "ofLog.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

constexpr int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, on whichever thread the signal meets, and read by the main thread:
// lock-free, so async-signal-safe.
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Each made once, before the handler is installed, and never closed: the handler only reads
// them.
struct SignalPipe {
    int readEnd = -1;
    int writeEnd = -1;
};
SignalPipe mainThreadPipe; // the main thread's waits
SignalPipe deadlinePipe;   // the stop deadline's thread

void wakeBy(const SignalPipe& pipe) {
    if (pipe.writeEnd >= 0) {
        const char byte = 1;
        // A full pipe already wakes its reader.
        [[maybe_unused]] const ssize_t written = write(pipe.writeEnd, &byte, 1);
    }
}

void noteStopSignal(int signalNumber) {
    const int savedErrno = errno; // the interrupted code may be about to read it
    int none = 0;
    pendingSignal.compare_exchange_strong(none, signalNumber);
    wakeBy(mainThreadPipe);
    wakeBy(deadlinePipe);
    errno = savedErrno;
}

bool startedIgnoring(int signalNumber) {
    struct sigaction current {};
    return sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

bool makePipe(SignalPipe& made) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        ofLog(OF_LOG_WARNING, "no pipe for the stop signals: %s", std::strerror(errno));
        return false;
    }
    made.readEnd = ends[0];
    made.writeEnd = ends[1];
    return true;
}

// Waits for a byte on fd for up to timeoutMs (-1: for ever); whether one came.
bool byteCame(int fd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        char byte;
        if (read(fd, &byte, 1) == 1) {
            return true;
        }
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            wait = static_cast<int>(left.count());
        }
        pollfd waited{fd, POLLIN, 0};
        poll(&waited, 1, wait); // a signal's EINTR only brings the next read sooner
    }
}

void endStuckRun(int readEnd, int patienceMs, ofStuckRunEnd lastStep) {
    byteCame(readEnd, -1);
    // The signal that came first is noted before its byte is written.
    const int signalNumber = ofPendingStopSignal();
    const bool secondSignal = byteCame(readEnd, patienceMs);
    lastStep(signalNumber, secondSignal);
    ofDieOfSignal(signalNumber);
}

} // namespace

void ofCatchStopSignals() {
    if (mainThreadPipe.readEnd < 0 && makePipe(mainThreadPipe)) {
        makePipe(deadlinePipe);
    }
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    // Calls interrupted by the signal go on; poll() wakes regardless.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : stopSignals) {
        if (!startedIgnoring(signalNumber)) {
            sigaction(signalNumber, &action, nullptr);
        }
    }
}

int ofPendingStopSignal() { return pendingSignal.load(); }

int ofStopSignalDescriptor() { return mainThreadPipe.readEnd; }

void ofEndStuckRunAfter(std::chrono::milliseconds patience, ofStuckRunEnd lastStep) {
    if (deadlinePipe.readEnd < 0) {
        return; // no pipe: said when it could not be made; the run ends in order or not at all
    }
    try {
        // Detached: it never returns, and the process ending in order takes it along.
        std::thread(endStuckRun, deadlinePipe.readEnd, static_cast<int>(patience.count()), lastStep)
            .detach();
    } catch (const std::system_error& error) {
        ofLog(OF_LOG_WARNING, "no thread for the stop signals' deadline: %s", error.what());
    }
}

const char* ofStopSignalName(int signalNumber) {
    switch (signalNumber) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a stop signal";
    }
}

void ofDieOfSignal(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
    // Only a signal whose default is to go on could come back here; end as a shell reports it.
    _exit(128 + signalNumber);
}
