// Circle corners and the parts of circles that later circles hide: the numbers the kit hands
// to OpenGL.

#include "ofCircleGeometry.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>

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

// ---- Parts of a circle that a later circle paints over ----

std::uint32_t cornerBits(std::initializer_list<int> corners) {
    std::uint32_t bits = 0;
    for (const int corner : corners) {
        bits |= 1u << corner;
    }
    return bits;
}

constexpr std::uint32_t everyCorner = (1u << OF_CIRCLE_RESOLUTION) - 1;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

struct HiddenCase {
    const char* name;
    CircleCase circle, later;
    std::uint32_t hidden;
};

void PrintTo(const HiddenCase& c, std::ostream* out) { *out << c.name; }

class HiddenCorners : public testing::TestWithParam<HiddenCase> {};

TEST_P(HiddenCorners, AreThoseInsideTheLaterCircleByTheMargin) {
    const HiddenCase c = GetParam();
    ofCirclePoints circle{};
    ofCirclePoints later{};
    ofCircleCorners(c.circle.x, c.circle.y, c.circle.radius, circle);
    ofCircleCorners(c.later.x, c.later.y, c.later.radius, later);
    EXPECT_EQ(ofHiddenCorners(circle, later, c.later.radius), c.hidden);
}

// Silence draws radius 10 two pixels apart: the next circle hides the right-hand corners up
// to 4 and from 18 (corners 5 and 17 lie just outside the later circle's top and bottom edges).
INSTANTIATE_TEST_SUITE_P(
    Circles, HiddenCorners,
    testing::Values(
        HiddenCase{"same_circle", {500, 384, 10}, {500, 384, 10}, 0},
        HiddenCase{"inside_by_less_than_the_margin", {500, 384, 10}, {500, 384, 10.1f}, 0},
        HiddenCase{"inside_by_a_pixel", {500, 384, 10}, {500, 384, 11}, everyCorner},
        HiddenCase{"later_radius_negative", {500, 384, 10}, {500, 384, -11}, everyCorner},
        HiddenCase{"hidden_radius_negative", {500, 384, -10}, {500, 384, 11}, everyCorner},
        HiddenCase{"next_in_silence",
                   {500, 384, 10},
                   {502, 384, 10},
                   cornerBits({18, 19, 20, 21, 0, 1, 2, 3, 4})},
        HiddenCase{"smaller_later", {500, 384, 10}, {502, 384, 5}, 0},
        HiddenCase{"apart", {100, 384, 10}, {600, 384, 10}, 0},
        HiddenCase{"later_too_small_to_hide", {500, 384, 0.1f}, {500, 384, 0.9f}, 0},
        HiddenCase{"later_far_beyond_any_window", {2e4f, 384, 10}, {2e4f, 384, 50}, 0},
        HiddenCase{"later_huge", {500, 384, 10}, {500, 384, 1e30f}, 0},
        HiddenCase{"later_not_a_number", {500, 384, 10}, {500, 384, notANumber}, 0},
        HiddenCase{"hidden_not_a_number", {500, 384, notANumber}, {500, 384, 50}, 0},
        HiddenCase{"later_infinite",
                   {500, 384, 10},
                   {500, 384, std::numeric_limits<float>::infinity()},
                   0}),
    [](const testing::TestParamInfo<HiddenCase>& info) { return std::string(info.param.name); });

struct RunCase {
    std::uint32_t corners;
    int longest;
};

class LongestCornerRun : public testing::TestWithParam<RunCase> {};

TEST_P(LongestCornerRun, CountsRoundThePolygon) {
    EXPECT_EQ(ofLongestCornerRun(GetParam().corners), GetParam().longest);
}

INSTANTIATE_TEST_SUITE_P(Runs, LongestCornerRun,
                         testing::Values(RunCase{0, 0}, RunCase{everyCorner, 22},
                                         RunCase{cornerBits({5}), 1},
                                         RunCase{cornerBits({20, 21, 0, 1}), 4},
                                         RunCase{cornerBits({2, 3, 4, 10, 11, 12, 13, 14, 15}), 6},
                                         RunCase{everyCorner & ~cornerBits({7}), 21}));

double signedArea(const ofCirclePoints& corners, int a, int b, int c) {
    const double ax = corners[2 * a], ay = corners[2 * a + 1];
    const double bx = corners[2 * b], by = corners[2 * b + 1];
    const double cx = corners[2 * c], cy = corners[2 * c + 1];
    return ((bx - ax) * (cy - ay) - (cx - ax) * (by - ay)) / 2.0;
}

class VisibleTriangles : public testing::TestWithParam<std::uint32_t> {};

// The triangles drawn and the part left out together make up the polygon, each piece once:
// drawn triangles turn the same way as the fan, their areas and the hidden run's add up to
// the polygon's, and no corner strictly inside the hidden run is used.
TEST_P(VisibleTriangles, AndTheHiddenPartTileThePolygon) {
    const std::uint32_t hidden = GetParam();
    ofCirclePoints corners{};
    ofCircleCorners(0.0f, 0.0f, 100.0f, corners);
    ofCircleTriangles triangles{};
    const int count = ofVisibleTriangles(hidden, triangles);

    const int run = ofLongestCornerRun(hidden);
    const bool partHidden = run >= 3 && run < OF_CIRCLE_RESOLUTION;
    ASSERT_EQ(count, run == OF_CIRCLE_RESOLUTION ? 0 : partHidden ? 22 - run : 20);
    double drawn = 0.0;
    std::set<int> used;
    for (int t = 0; t < count; ++t) {
        const double area =
            signedArea(corners, triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2]);
        EXPECT_GT(area, 0.0) << "triangle " << t;
        drawn += area;
        used.insert({triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2]});
    }
    double whole = 0.0;
    for (int k = 1; k + 1 < OF_CIRCLE_RESOLUTION; ++k) {
        whole += signedArea(corners, 0, k, k + 1);
    }
    double left = 0.0;
    if (partHidden) {
        int first = 0; // the start of the longest run
        auto hiddenAt = [&](int k) { return (hidden >> ((k + 22) % 22) & 1u) != 0; };
        auto runFrom = [&](int start) {
            int length = 0;
            while (length < 22 && hiddenAt(start + length)) {
                ++length;
            }
            return length;
        };
        while (hiddenAt(first - 1) || runFrom(first) != run) {
            ++first;
        }
        for (int k = 1; k + 1 < run; ++k) {
            left += signedArea(corners, first, (first + k) % 22, (first + k + 1) % 22);
        }
        for (int k = 1; k + 1 < run; ++k) {
            EXPECT_EQ(used.count((first + k) % 22), 0u) << "corner inside the hidden run";
        }
    }
    EXPECT_NEAR(drawn + left, run == OF_CIRCLE_RESOLUTION ? 0.0 : whole, 1e-6 * whole);
}

TEST(VisibleTriangles, WithNothingHiddenAreTheFanOpenGLMakes) {
    ofCircleTriangles triangles{};
    ASSERT_EQ(ofVisibleTriangles(0, triangles), 20);
    for (int k = 1; k <= 20; ++k) {
        EXPECT_EQ(triangles[3 * (k - 1)], 0);
        EXPECT_EQ(triangles[3 * (k - 1) + 1], k);
        EXPECT_EQ(triangles[3 * (k - 1) + 2], k + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Masks, VisibleTriangles,
                         testing::Values(0u, everyCorner, cornerBits({3, 4}), cornerBits({3, 4, 5}),
                                         cornerBits({17, 18, 19, 20, 21, 0, 1, 2, 3, 4}),
                                         cornerBits({1, 2, 3, 9, 10, 11, 12, 13}),
                                         everyCorner & ~cornerBits({11}),
                                         everyCorner & ~cornerBits({0, 1})));

} // namespace
