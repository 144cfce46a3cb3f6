// Catching the signals by which a session ends a program, and dying of one afterwards.

#include "ofStopSignals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>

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

} // namespace
