#include "ofStopSignals.h"

#include "ofLog.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, on whichever thread the signal meets, and read by the main thread:
// lock-free, so async-signal-safe.
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
int pipeEnds[2] = {-1, -1};

void noteStopSignal(int signalNumber) {
    const int savedErrno = errno; // the interrupted code may be about to read it
    int none = 0;
    pendingSignal.compare_exchange_strong(none, signalNumber);
    if (pipeEnds[1] >= 0) {
        const char byte = 1;
        // A full pipe already wakes its reader.
        [[maybe_unused]] const ssize_t written = write(pipeEnds[1], &byte, 1);
    }
    errno = savedErrno;
}

bool startedIgnoring(int signalNumber) {
    struct sigaction current {};
    return sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

void ofCatchStopSignals() {
    if (pipeEnds[0] < 0 && pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        ofLog(OF_LOG_WARNING, "no pipe for the stop signals: %s", std::strerror(errno));
        pipeEnds[0] = pipeEnds[1] = -1;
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

int ofStopSignalDescriptor() { return pipeEnds[0]; }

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
