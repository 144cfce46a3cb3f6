// The window's icon: the installed icons' pictures at the sizes the window offers (the
// end-to-end install test compares them pixel for pixel), in a property an X server takes.

#include "ofWindowIcon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

int alphaOf(std::uint32_t argb) { return static_cast<int>(argb >> 24); }

class WindowIcon : public testing::TestWithParam<int> {};

TEST_P(WindowIcon, IsASquareTileTransparentAtItsCorners) {
    const ofIconImage icon = ofWindowIcon(GetParam());
    ASSERT_EQ(icon.size, GetParam());
    ASSERT_EQ(icon.argb.size(), static_cast<size_t>(GetParam() * GetParam()));
    const int last = icon.size - 1;
    const auto at = [&icon](int x, int y) {
        return icon
            .argb[static_cast<size_t>(y) * static_cast<size_t>(icon.size) + static_cast<size_t>(x)];
    };
    // Rounded corners: at most a trace of the tile in the corner pixels, opaque within.
    for (const auto& [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}}) {
        EXPECT_LT(alphaOf(at(x, y)), 16) << x << "," << y;
    }
    EXPECT_EQ(alphaOf(at(icon.size / 2, icon.size / 2)), 255);
    EXPECT_EQ(alphaOf(at(icon.size / 2, icon.size / 4)), 255);
}

INSTANTIATE_TEST_SUITE_P(OfferedSizes, WindowIcon, testing::ValuesIn(ofWindowIconSizes));

TEST(WindowIconSizes, RunFromTheTaskBarsSmallestToASwitchersAndFitOneRequest) {
    EXPECT_EQ(ofWindowIconSizes[0], 16);
    EXPECT_TRUE(std::is_sorted(std::begin(ofWindowIconSizes), std::end(ofWindowIconSizes)));
    // Width, height and pixels of each, in 4-byte units: an X server without its big-requests
    // extension takes at most 65535 units a request, 6 of them the request's own.
    long units = 0;
    for (const int size : ofWindowIconSizes) {
        units += 2 + static_cast<long>(size) * size;
    }
    EXPECT_LE(units, 65535 - 6);
}

TEST(WindowIconSizes, AnyOtherSizeGivesAnEmptyImage) {
    for (const int size : {0, -1, 17, 256}) {
        const ofIconImage icon = ofWindowIcon(size);
        EXPECT_EQ(icon.size, 0) << size;
        EXPECT_TRUE(icon.argb.empty()) << size;
    }
}

} // namespace
