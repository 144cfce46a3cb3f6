#pragma once
// The signals by which a session ends a program: SIGTERM (a logout, a service manager, a task
// manager), SIGINT (Ctrl-C in a terminal) and SIGHUP (its terminal went away). Caught so that
// the main thread ends the run in order, as ESC does, instead of the process vanishing in the
// middle of a screenshot or with its stream open.
//
// The handler is async-signal-safe: it only notes the signal and writes a byte to a pipe, so
// a wait on window events can wake for it too. The main thread does the rest.

// Catches the three signals from now on; a signal the program was started ignoring (as
// nohup does for SIGHUP) stays ignored. Main thread, once.
void ofCatchStopSignals();

// The first stop signal caught, or 0 while none has come. Any thread.
int ofPendingStopSignal();

// A descriptor that becomes readable once a stop signal has come, for poll(); -1 before
// ofCatchStopSignals or where no pipe could be made (the flag alone then tells).
int ofStopSignalDescriptor();

// Ends the process as the signal's default action does, so its parent sees it killed by that
// signal; for after the program's own exit sequence.
[[noreturn]] void ofDieOfSignal(int signalNumber);
