// The kit's clock: one reading per call, of the precise real-time clock.

#include "moving_clock.h"
#include "ofKitInternal.h"
#include "ofUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <time.h>

namespace {

std::tm localTimeOf(std::time_t seconds) {
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

TEST(LocalTime, IsOneReadingBrokenDownLocally) {
    MovingClock clock;
    const std::tm first = ofGetLocalTime();
    EXPECT_EQ(MovingClock::readings(), 1);
    const std::tm expected = localTimeOf(lastSecondOf2010);
    EXPECT_EQ(first.tm_sec, expected.tm_sec);
    EXPECT_EQ(first.tm_min, expected.tm_min);
    EXPECT_EQ(first.tm_hour, expected.tm_hour);
    EXPECT_EQ(first.tm_mday, expected.tm_mday);
    EXPECT_EQ(first.tm_mon, expected.tm_mon);
    EXPECT_EQ(first.tm_year, expected.tm_year);
    EXPECT_EQ(ofGetLocalTime().tm_sec, localTimeOf(lastSecondOf2010 + 1).tm_sec);
}

// Each field reads the clock once, as its own call.
TEST(LocalTime, EachFieldIsItsOwnReading) {
    MovingClock clock;
    EXPECT_EQ(ofGetSeconds(), localTimeOf(lastSecondOf2010).tm_sec);
    EXPECT_EQ(ofGetMinutes(), localTimeOf(lastSecondOf2010 + 1).tm_min);
    EXPECT_EQ(ofGetHours(), localTimeOf(lastSecondOf2010 + 2).tm_hour);
    EXPECT_EQ(ofGetDay(), localTimeOf(lastSecondOf2010 + 3).tm_mday);
    EXPECT_EQ(ofGetMonth(), localTimeOf(lastSecondOf2010 + 4).tm_mon + 1);
    EXPECT_EQ(ofGetYear(), localTimeOf(lastSecondOf2010 + 5).tm_year + 1900);
    EXPECT_EQ(MovingClock::readings(), 6);
}

// Right after the real-time clock turns a second, the local time already has the new second:
// time() can still give the old one for a few milliseconds then. Whatever the delay before
// the call, the clock read after the turn is never behind it.
TEST(LocalTime, ReadsTheRealTimeClockAtTheTurnOfASecond) {
    ofSetClockSource(nullptr);
    for (int turn = 0; turn < 3; ++turn) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // Sleep to just before the next turn, then watch for it.
        const timespec untilNearTheTurn{0, std::max(0L, 999000000L - now.tv_nsec)};
        nanosleep(&untilNearTheTurn, nullptr);
        timespec turned{};
        do {
            clock_gettime(CLOCK_REALTIME, &turned);
        } while (turned.tv_sec == now.tv_sec);
        std::tm local = ofGetLocalTime();
        EXPECT_GE(std::mktime(&local), turned.tv_sec) << "turn " << turn;
    }
}

} // namespace
