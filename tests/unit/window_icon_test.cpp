// The program's icon, drawn for the window system: two rows of circles on a transparent
// square, red to magenta on the left, blue to cyan on the right.

#include "ofWindowIcon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

int alphaOf(std::uint32_t argb) { return static_cast<int>(argb >> 24); }
int redOf(std::uint32_t argb) { return static_cast<int>(argb >> 16 & 0xff); }
int greenOf(std::uint32_t argb) { return static_cast<int>(argb >> 8 & 0xff); }
int blueOf(std::uint32_t argb) { return static_cast<int>(argb & 0xff); }

class WindowIcon : public testing::TestWithParam<int> {
protected:
    std::uint32_t at(const ofIconImage& icon, int x, int y) const {
        return icon
            .argb[static_cast<size_t>(y) * static_cast<size_t>(icon.size) + static_cast<size_t>(x)];
    }
};

TEST_P(WindowIcon, IsASquareOfTheSizeAsked) {
    const ofIconImage icon = ofDrawIcon(GetParam());
    EXPECT_EQ(icon.size, GetParam());
    EXPECT_EQ(icon.argb.size(), static_cast<size_t>(GetParam() * GetParam()));
}

TEST_P(WindowIcon, HasATransparentBackground) {
    const ofIconImage icon = ofDrawIcon(GetParam());
    const int last = icon.size - 1;
    for (const auto& [x, y] :
         {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}, {last / 2, 0}, {last / 2, last}}) {
        EXPECT_EQ(at(icon, x, y), 0u) << x << "," << y;
    }
}

TEST_P(WindowIcon, DrawsTheLeftRowRedToMagentaAndTheRightBlueToCyan) {
    const ofIconImage icon = ofDrawIcon(GetParam());
    const int middle = icon.size / 2;
    // Where the rows meet, the right one's first circle lies over the left one's last.
    const int meeting = icon.size / 8;
    int leftOpaque = 0, rightOpaque = 0;
    for (int x = 0; x < icon.size; ++x) {
        const std::uint32_t pixel = at(icon, x, middle);
        if (alphaOf(pixel) < 255 || std::abs(x - middle) < meeting) {
            continue;
        }
        if (x < middle) {
            ++leftOpaque;
            EXPECT_EQ(redOf(pixel), 255) << x;
            EXPECT_EQ(greenOf(pixel), 0) << x;
        } else {
            ++rightOpaque;
            EXPECT_EQ(blueOf(pixel), 255) << x;
            EXPECT_EQ(redOf(pixel), 0) << x;
        }
    }
    // Most of the middle line is covered, on both sides.
    EXPECT_GT(leftOpaque, icon.size / 4);
    EXPECT_GT(rightOpaque, icon.size / 4);
    // Each row shades across its half: the outer ends differ in their blue (left), green (right).
    EXPECT_LT(blueOf(at(icon, icon.size / 10, middle)), blueOf(at(icon, middle - 2, middle)));
    EXPECT_LT(greenOf(at(icon, middle + 2, middle)),
              greenOf(at(icon, icon.size - 1 - icon.size / 10, middle)));
}

INSTANTIATE_TEST_SUITE_P(OfferedSizes, WindowIcon, testing::ValuesIn(ofWindowIconSizes));

} // namespace
