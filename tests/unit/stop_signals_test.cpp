// Catching the signals by which a session ends a program, and dying of one afterwards.

#include "ofStopSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

bool readable(int descriptor) {
    // The zero timeout makes poll return at once, so a descriptor with nothing to read gives false
    // instead of hanging the test.
    pollfd waited{descriptor, POLLIN, 0};
    return poll(&waited, 1, 0) == 1 && (waited.revents & POLLIN) != 0;
}

class StopSignals : public testing::TestWithParam<int> {};

TEST_P(StopSignals, ACaughtSignalIsNotedAndWakesItsDescriptor) {
    ofCatchStopSignals();
    ASSERT_GE(ofStopSignalDescriptor(), 0);
    EXPECT_EQ(ofPendingStopSignal(), 0);
    EXPECT_FALSE(readable(ofStopSignalDescriptor()));
    // raise returns only after a handler in this thread has run, so the checks below need no
    // waiting.
    ASSERT_EQ(raise(GetParam()), 0); // the process goes on: only noted
    EXPECT_EQ(ofPendingStopSignal(), GetParam());
    EXPECT_TRUE(readable(ofStopSignalDescriptor()));
}

TEST_P(StopSignals, DyingOfTheSignalEndsTheProcessKilledByIt) {
    // The statement runs in a child process, so the test program outlives it; a plain exit, even
    // with status 143 for SIGTERM, would not match.
    EXPECT_EXIT(
        {
            ofCatchStopSignals();
            ofDieOfSignal(GetParam());
        },
        testing::KilledBySignal(GetParam()), "");
}

TEST_P(StopSignals, ASignalIgnoredFromTheStartStaysIgnored) {
    // Must precede the catching call, which has to find the signal already ignored, as nohup
    // leaves SIGHUP.
    ASSERT_NE(signal(GetParam(), SIG_IGN), SIG_ERR);
    ofCatchStopSignals();
    ASSERT_EQ(raise(GetParam()), 0);
    EXPECT_EQ(ofPendingStopSignal(), 0);
    EXPECT_FALSE(readable(ofStopSignalDescriptor()));
}

INSTANTIATE_TEST_SUITE_P(EachSignal, StopSignals, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                             // Gives TERM, INT or HUP, without the SIG prefix.
                             return std::string(sigabbrev_np(info.param));
                         });

TEST(StopSignalsOrder, TheFirstSignalIsTheOneNoted) {
    ofCatchStopSignals();
    ASSERT_EQ(raise(SIGHUP), 0);
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_EQ(ofPendingStopSignal(), SIGHUP);
}

// A run whose main thread never comes back to end it: the deadline's thread ends it, after the
// patience or at a second signal, having run the last step, and the process dies of the first
// signal.
struct StuckRun {
    const char* label;
    int first;
    int second; // 0: none
    std::chrono::milliseconds patience;
    const char* lastStepSays;
};

void sayLastStep(int signalNumber, bool secondSignal) {
    char line[64];
    const int length =
        std::snprintf(line, sizeof line, "last step: %s, %s\n", ofStopSignalName(signalNumber),
                      secondSignal ? "second signal" : "patience ran out");
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, length);
}

// The signal state is the process's own: each run starts afresh in a process of its own.
class StuckRunEnd : public testing::TestWithParam<StuckRun> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(StuckRunEnd, TheDeadlineThreadRunsTheLastStepAndDiesOfTheFirstSignal) {
    const StuckRun run = GetParam();
    EXPECT_EXIT(
        {
            alarm(60); // a run the deadline never ends dies of SIGALRM instead
            // Caught even where the test was started ignoring them (a job started with &).
            signal(run.first, SIG_DFL);
            signal(run.second, SIG_DFL);
            ofCatchStopSignals();
            ofEndStuckRunAfter(run.patience, sayLastStep);
            raise(run.first);
            if (run.second != 0) {
                raise(run.second);
            }
            for (;;) {
                pause(); // the main thread, blocked for good
            }
        },
        testing::KilledBySignal(run.first), run.lastStepSays);
}

// An hour of patience: only the second signal can have ended those runs within the test.
INSTANTIATE_TEST_SUITE_P(
    Cases, StuckRunEnd,
    testing::Values(StuckRun{"PatienceRunsOut", SIGTERM, 0, std::chrono::milliseconds(50),
                             "^last step: SIGTERM, patience ran out\n$"},
                    StuckRun{"SecondSignal", SIGINT, SIGINT, std::chrono::hours(1),
                             "^last step: SIGINT, second signal\n$"},
                    StuckRun{"SecondSignalOfAnotherKind", SIGHUP, SIGTERM, std::chrono::hours(1),
                             "^last step: SIGHUP, second signal\n$"}),
    [](const testing::TestParamInfo<StuckRun>& info) { return std::string(info.param.label); });

TEST(StuckRunEndWithoutSignal, NeverEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ofCatchStopSignals();
            ofEndStuckRunAfter(std::chrono::milliseconds(1), sayLastStep);
            usleep(200000);
            std::_Exit(3);
        },
        testing::ExitedWithCode(3), "^$");
}

} // namespace
