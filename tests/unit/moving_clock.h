#pragma once
// A clock for the kit that moves on by one second at every reading, from the last second of
// 2010 in UTC, so fields taken from two readings differ in every one of them in most zones.
// In place while the fixture lives.

#include "ofKitInternal.h"

#include <ctime>
#include <time.h>

constexpr std::time_t lastSecondOf2010 = 1293839999;

class MovingClock {
public:
    MovingClock() {
        readings() = 0;
        ofSetClockSource(read);
    }
    ~MovingClock() { ofSetClockSource(nullptr); }
    MovingClock(const MovingClock&) = delete;
    MovingClock& operator=(const MovingClock&) = delete;

    // How often the kit has read it.
    static int& readings() {
        static int count = 0;
        return count;
    }

private:
    static timespec read() {
        timespec now{};
        now.tv_sec = lastSecondOf2010 + readings()++;
        now.tv_nsec = 999999999;
        return now;
    }
};
