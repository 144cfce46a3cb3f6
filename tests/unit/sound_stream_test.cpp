// The block size the stream asks for.

#include "ofSoundStream.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct PowerCase {
    int frames;
    int power;
};

void PrintTo(const PowerCase& c, std::ostream* out) { *out << c.frames << " frames"; }

class NextPowerOfTwo : public testing::TestWithParam<PowerCase> {};

TEST_P(NextPowerOfTwo, IsTheSmallestNotBelow) {
    EXPECT_EQ(ofNextPowerOfTwo(GetParam().frames), GetParam().power) << "for " << GetParam().frames;
}

INSTANTIATE_TEST_SUITE_P(Frames, NextPowerOfTwo,
                         testing::Values(PowerCase{256, 256}, PowerCase{257, 512}, PowerCase{1, 1},
                                         PowerCase{200, 256}, PowerCase{0, 1}, PowerCase{2, 2},
                                         PowerCase{3, 4}, PowerCase{255, 256},
                                         PowerCase{4097, 8192}));

} // namespace
