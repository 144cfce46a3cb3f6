#pragma once
// The signals by which a session ends a program: SIGTERM (a logout, a service manager, a task
// manager), SIGINT (Ctrl-C in a terminal) and SIGHUP (its terminal went away). Caught so that
// the main thread ends the run in order, as ESC does, instead of the process vanishing in the
// middle of a screenshot or with its stream open.
//
// The handler is async-signal-safe: it only notes the signal and writes a byte to two pipes,
// one for the main thread's waits on window events and one for the stop deadline's thread
// (ofEndStuckRunAfter), which ends a run the main thread cannot end because it is blocked.

#include <chrono>

// Catches the three signals from now on; a signal the program was started ignoring (as
// nohup does for SIGHUP) stays ignored. Main thread, once.
void ofCatchStopSignals();

// The first stop signal caught, or 0 while none has come. Any thread.
int ofPendingStopSignal();

// A descriptor that becomes readable once a stop signal has come, for poll(); -1 before
// ofCatchStopSignals or where no pipe could be made (the flag alone then tells).
int ofStopSignalDescriptor();

// What ends a run that is stuck: it gets the first signal and whether a second stop signal
// came (else the patience ran out). It runs on the deadline's own thread while the main
// thread is blocked wherever it is, so it may only do what needs nothing the main thread
// could hold (no stdio, no X, no application object).
using ofStuckRunEnd = void (*)(int signalNumber, bool secondSignal);

// After ofCatchStopSignals: starts a thread that, once a stop signal has come, waits for the
// main thread to end the process for up to `patience`, or until another stop signal comes;
// then calls lastStep and dies of the first signal. A process that ends in time never wakes
// it again. Once per process.
void ofEndStuckRunAfter(std::chrono::milliseconds patience, ofStuckRunEnd lastStep);

// The signal's usual name ("SIGTERM"), for the three caught here; "a stop signal" otherwise.
const char* ofStopSignalName(int signalNumber);

// Ends the process as the signal's default action does, so its parent sees it killed by that
// signal; for after the program's own exit sequence. Any thread.
[[noreturn]] void ofDieOfSignal(int signalNumber);
