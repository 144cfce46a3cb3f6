// Circle corners and colour components: the numbers the kit hands to OpenGL.

#include "ofGraphics.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

struct CircleCase {
    float x, y, radius;
};

void PrintTo(const CircleCase& c, std::ostream* out) {
    *out << "centre (" << c.x << ", " << c.y << "), radius " << c.radius;
}

class CircleCorners : public testing::TestWithParam<CircleCase> {};

// 22 corners; the angle grows by the single-precision step one corner at a time (which
// differs from k * step from corner 6 on), everything in single precision.
TEST_P(CircleCorners, FollowTheAccumulatedSinglePrecisionAngle) {
    const CircleCase c = GetParam();
    ofCirclePoints corners{};
    ofCircleCorners(c.x, c.y, c.radius, corners);

    ASSERT_EQ(OF_CIRCLE_RESOLUTION, 22);
    const float step = static_cast<float>(2.0 * M_PI / 22.0);
    float theta = 0.0f;
    for (int k = 0; k < 22; ++k) {
        const float expectedX = c.radius * std::cos(theta) + c.x;
        const float expectedY = c.radius * std::sin(theta) + c.y;
        EXPECT_EQ(bitsOf(corners[2 * k]), bitsOf(expectedX)) << "x of corner " << k;
        EXPECT_EQ(bitsOf(corners[2 * k + 1]), bitsOf(expectedY)) << "y of corner " << k;
        theta += step;
    }
}

// The sizes the picture uses (radius 10 in silence, 374 and 394 at full scale, a negative
// radius from a quiet sample, none at all) and awkward fractions.
INSTANTIATE_TEST_SUITE_P(
    Circles, CircleCorners,
    testing::Values(CircleCase{0.0f, 0.0f, 1.0f}, CircleCase{512.0f, 384.0f, 10.0f},
                    CircleCase{400.0f, 384.0f, -374.0f}, CircleCase{1022.0f, 384.0f, 394.0f},
                    CircleCase{3.25f, -7.5f, 0.0f}, CircleCase{0.1f, 1e6f, 1.0f / 3.0f}));

TEST(CircleCorners, CloseTheRingAroundTheCentre) {
    ofCirclePoints corners{};
    ofCircleCorners(100.0f, 50.0f, 20.0f, corners);
    EXPECT_EQ(corners[0], 120.0f);
    EXPECT_EQ(corners[1], 50.0f);
    for (int k = 0; k < OF_CIRCLE_RESOLUTION; ++k) {
        EXPECT_NEAR(std::hypot(corners[2 * k] - 100.0f, corners[2 * k + 1] - 50.0f), 20.0f, 1e-4)
            << k;
        // Corner k lies k steps round from the first: once round, no corner repeated.
        EXPECT_NEAR(std::atan2(corners[2 * k + 1] - 50.0f, corners[2 * k] - 100.0f),
                    std::remainder(2.0 * M_PI * k / 22.0, 2.0 * M_PI), 1e-5)
            << k;
    }
}

struct ColourCase {
    int r, g, b, a;
    ofColorF expected;
};

void PrintTo(const ColourCase& c, std::ostream* out) {
    *out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

class ColourComponents : public testing::TestWithParam<ColourCase> {};

TEST_P(ColourComponents, ScaleBy255AndClampToUnit) {
    const ColourCase c = GetParam();
    const ofColorF colour = ofColorFromComponents(c.r, c.g, c.b, c.a);
    EXPECT_EQ(colour.r, c.expected.r);
    EXPECT_EQ(colour.g, c.expected.g);
    EXPECT_EQ(colour.b, c.expected.b);
    EXPECT_EQ(colour.a, c.expected.a);
}

INSTANTIATE_TEST_SUITE_P(
    Components, ColourComponents,
    testing::Values(ColourCase{255, 0, 128, 255, {1.0f, 0.0f, 128 / 255.0f, 1.0f}},
                    ColourCase{300, -5, 0, 1000, {1.0f, 0.0f, 0.0f, 1.0f}},
                    ColourCase{256, -1, 254, 0, {1.0f, 0.0f, 254 / 255.0f, 0.0f}},
                    ColourCase{
                        1, 100, 200, 127, {1 / 255.0f, 100 / 255.0f, 200 / 255.0f, 127 / 255.0f}}));

} // namespace
