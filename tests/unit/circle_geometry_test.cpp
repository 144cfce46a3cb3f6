// Circle corners and the parts of circles that later circles hide: the numbers the kit hands
// to OpenGL.

#include "ofCircleGeometry.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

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
    // The cheap bound that lets a later circle be passed over never counts fewer.
    ofCircleEdges edges{};
    ofCircleEdgesOf(later, c.later.radius, edges);
    EXPECT_GE(ofCornersWithinReach(circle, edges), std::bitset<32>(c.hidden).count());
}

int popCount(std::uint32_t bits) { return static_cast<int>(std::bitset<32>(bits).count()); }

// Every corner a later circle hides lies within its reach, at every scale and in every
// position, nearly touching ones included.
TEST(CornersWithinReach, NeverFewerThanTheLaterCircleHides) {
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int hiding = 0;
    for (const float scale : {1.0f, 3.0f, 10.0f, 100.0f, 1000.0f, 4000.0f}) {
        for (int pair = 0; pair < 3000; ++pair) {
            const float x = 512.0f + 4000.0f * unit(generator);
            const float y = 384.0f + 4000.0f * unit(generator);
            const float radius = scale * unit(generator);
            const float laterRadius = radius * (1.0f + 0.8f * unit(generator));
            const float apart = 2.0f * std::fabs(radius);
            ofCirclePoints circle{};
            ofCirclePoints later{};
            ofCircleCorners(x, y, radius, circle);
            ofCircleCorners(x + apart * unit(generator), y + apart * unit(generator), laterRadius,
                            later);
            ofCircleEdges edges{};
            ofCircleEdgesOf(later, laterRadius, edges);
            const int hidden = popCount(ofHiddenCorners(circle, edges));
            hiding += hidden > 0 ? 1 : 0;
            ASSERT_GE(ofCornersWithinReach(circle, edges), hidden)
                << "radius " << radius << ", later " << laterRadius;
        }
    }
    EXPECT_GT(hiding, 1000); // the pairs overlap often enough to test something
}

// In silence the circle two on reaches no more corners than the next one hides, so it is
// passed over.
TEST(CornersWithinReach, OfTheCircleTwoOnInSilenceAreNoMoreThanTheNextOneHides) {
    ofCirclePoints circle{};
    ofCircleCorners(500, 384, 10, circle);
    auto edgesOf = [](float x, float radius) {
        ofCirclePoints corners{};
        ofCircleCorners(x, 384, radius, corners);
        ofCircleEdges edges{};
        ofCircleEdgesOf(corners, radius, edges);
        return edges;
    };
    EXPECT_EQ(ofCornersWithinReach(circle, edgesOf(504, 10)),
              popCount(ofHiddenCorners(circle, edgesOf(502, 10))));
    EXPECT_EQ(ofCornersWithinReach(circle, edgesOf(504, -10)), 9);
    EXPECT_EQ(ofCornersWithinReach(circle, edgesOf(504, 0.5f)), 0); // too small to hide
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

struct InsideCase {
    const char* name;
    CircleCase circle, later;
    bool inside;
};

void PrintTo(const InsideCase& c, std::ostream* out) { *out << c.name; }

class CircleInsideLater : public testing::TestWithParam<InsideCase> {};

// Told from the discs, and only where every corner of the circle also lies inside the later
// polygon by more than the margin.
TEST_P(CircleInsideLater, OnlyWhenTheLaterPolygonCoversItByMoreThanAPixel) {
    const InsideCase c = GetParam();
    ofCirclePoints laterCorners{};
    ofCircleCorners(c.later.x, c.later.y, c.later.radius, laterCorners);
    ofCircleEdges later{};
    ofCircleEdgesOf(laterCorners, c.later.radius, later);
    const bool inside = ofCircleInsideLater(c.circle.x, c.circle.y, c.circle.radius, c.later.x,
                                            c.later.y, c.later.radius, later);
    EXPECT_EQ(inside, c.inside);
    if (inside) {
        ofCirclePoints corners{};
        ofCircleCorners(c.circle.x, c.circle.y, c.circle.radius, corners);
        EXPECT_EQ(ofHiddenCorners(corners, later), everyCorner);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Circles, CircleInsideLater,
    testing::Values(
        // A later circle 3 larger and 1 on: its inscribed circle (radius 12.87) clears this
        // disc (reaching 11 from its centre) by more than a pixel.
        InsideCase{"well_inside", {500, 384, 10}, {501, 384, 13}, true},
        InsideCase{"inside_by_less_than_a_pixel", {500, 384, 10}, {501, 384, 12}, false},
        // Corners of the later polygon reach further than its sides: the sides decide.
        InsideCase{"inside_its_corners_only", {500, 384, 10}, {500, 384, 11}, false},
        InsideCase{"negative_radii", {500, 384, -10}, {502, 384, -14}, true},
        InsideCase{"apart", {100, 384, 10}, {600, 384, 10}, false},
        InsideCase{"later_infinite",
                   {500, 384, 10},
                   {500, 384, std::numeric_limits<float>::infinity()},
                   false},
        InsideCase{"later_far_beyond_any_window", {500, 384, 10}, {500, 384, 1e5f}, false},
        InsideCase{"not_a_number", {500, 384, notANumber}, {500, 384, 50}, false},
        InsideCase{"later_not_a_number", {500, 384, 10}, {500, 384, notANumber}, false},
        InsideCase{"tiny_in_tiny", {500, 384, 0.1f}, {500, 384, 1.2f}, true}),
    [](const testing::TestParamInfo<InsideCase>& info) { return std::string(info.param.name); });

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

// ---- Circles drawn as the strip along their rim ----

struct Point2 {
    double x, y;
};

Point2 vertexOf(const ofCirclePoints& corners, const ofCirclePoints& inner, int vertex) {
    const ofCirclePoints& points = vertex < OF_CIRCLE_RESOLUTION ? corners : inner;
    const int k = vertex % OF_CIRCLE_RESOLUTION;
    return {points[2 * k], points[2 * k + 1]};
}

double cross(Point2 a, Point2 b, Point2 c) {
    return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
}

// Twice the area a ring of points encloses, positive when it winds like the fan.
double ringArea(const ofCirclePoints& ring) {
    double sum = 0.0;
    for (int k = 0; k < OF_CIRCLE_RESOLUTION; ++k) {
        const int next = (k + 1) % OF_CIRCLE_RESOLUTION;
        sum += double(ring[2 * k]) * ring[2 * next + 1] - double(ring[2 * next]) * ring[2 * k + 1];
    }
    return sum;
}

// How far a point lies inside a circle's polygon, in double precision and without the kit's
// edge tables: the least distance to the line of any of its edges (negative outside).
double depthInside(Point2 p, const CircleCase& c) {
    ofCirclePoints corners{};
    ofCircleCorners(c.x, c.y, c.radius, corners);
    double depth = std::numeric_limits<double>::infinity();
    for (int k = 0; k < OF_CIRCLE_RESOLUTION; ++k) {
        const Point2 a{corners[2 * k], corners[2 * k + 1]};
        const int next = (k + 1) % OF_CIRCLE_RESOLUTION;
        const Point2 b{corners[2 * next], corners[2 * next + 1]};
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        // A negative radius turns the polygon half round: it winds the same way.
        depth = std::min(depth, cross(a, b, p) / length);
    }
    return depth;
}

struct StripCase {
    const char* name;
    CircleCase circle, later;
    bool drawn; // false: the circle cannot be drawn as a strip inside that later circle
};

void PrintTo(const StripCase& c, std::ostream* out) { *out << c.name; }

class StripTriangles : public testing::TestWithParam<StripCase> {};

// The strip keeps the fan's outer edges, each once and the same way round; every piece winds
// like the fan, clear of folding under rounding; every inner point lies on its corner's ray,
// inside the later circle by the margin; and the pieces with the polygon of inner points make
// up the fan's area exactly.
TEST_P(StripTriangles, KeepTheOuterEdgesAndLeaveOutOnlyWhatTheLaterCircleCovers) {
    const StripCase c = GetParam();
    ofCirclePoints corners{};
    ofCirclePoints laterCorners{};
    ofCircleCorners(c.circle.x, c.circle.y, c.circle.radius, corners);
    ofCircleCorners(c.later.x, c.later.y, c.later.radius, laterCorners);
    ofCircleEdges later{};
    ofCircleEdgesOf(laterCorners, c.later.radius, later);
    const std::uint32_t hidden = ofHiddenCorners(corners, later);
    for (int k = 0; k < OF_CIRCLE_RESOLUTION && std::isfinite(c.circle.radius) &&
                    std::fabs(c.circle.radius) < 1e4f && std::fabs(c.later.radius) < 1e4f;
         ++k) {
        const double depth = depthInside({corners[2 * k], corners[2 * k + 1]}, c.later);
        if (std::fabs(depth - ofHiddenMargin) > 1e-3) {
            EXPECT_EQ((hidden >> k & 1u) != 0, depth > ofHiddenMargin) << "corner " << k;
        }
    }
    ofCirclePoints inner{};
    ofCircleTriangles triangles{};
    const int count = ofStripTriangles(corners, c.circle.x, c.circle.y, c.circle.radius, later,
                                       hidden, inner, triangles);
    ASSERT_EQ(count > 0, c.drawn) << count << " triangles";
    if (count == 0) {
        return;
    }
    constexpr int n = OF_CIRCLE_RESOLUTION;
    ASSERT_LE(count, ofMaxCircleTriangles);
    const Point2 centre{c.circle.x, c.circle.y};
    for (int k = 0; k < n; ++k) {
        const Point2 corner = vertexOf(corners, inner, k);
        const Point2 point = vertexOf(corners, inner, n + k);
        const bool own = (hidden >> k & 1u) != 0;
        EXPECT_GT(depthInside(point, c.later), ofHiddenMargin) << "inner point " << k;
        if (own) {
            EXPECT_EQ(point.x, corner.x) << "hidden corner " << k << " is its own inner point";
            EXPECT_EQ(point.y, corner.y) << "hidden corner " << k << " is its own inner point";
            continue;
        }
        // On the ray from the centre through the corner, between them, and well in.
        const double along = ((point.x - centre.x) * (corner.x - centre.x) +
                              (point.y - centre.y) * (corner.y - centre.y)) /
                             (c.circle.radius * c.circle.radius);
        EXPECT_NEAR(cross(centre, corner, point) / std::fabs(c.circle.radius), 0.0, 1e-3)
            << "inner point " << k << " off its ray";
        EXPECT_GT(along, 0.0) << "inner point " << k;
        EXPECT_GE(std::hypot(point.x - corner.x, point.y - corner.y), ofStripDepth - 1e-3)
            << "inner point " << k;
    }
    double drawn = 0.0;
    std::array<int, n> outerEdgeUses{};
    for (int t = 0; t < count; ++t) {
        const int v[3] = {triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2]};
        const Point2 a = vertexOf(corners, inner, v[0]);
        const Point2 b = vertexOf(corners, inner, v[1]);
        const Point2 p = vertexOf(corners, inner, v[2]);
        const double area2 = cross(a, b, p);
        const double longest =
            std::max({std::hypot(b.x - a.x, b.y - a.y), std::hypot(p.x - b.x, p.y - b.y),
                      std::hypot(a.x - p.x, a.y - p.y)});
        // Counter-clockwise in these coordinates for either sign of the radius, like the fan.
        EXPECT_GE(area2 / longest, 1.0 / 16.0) << "triangle " << t << " thinner than rounding";
        drawn += area2;
        for (int e = 0; e < 3; ++e) {
            const int from = v[e];
            const int to = v[(e + 1) % 3];
            if (from < n && to == (from + 1) % n) {
                ++outerEdgeUses[from];
            }
        }
    }
    for (int k = 0; k < n; ++k) {
        const bool edgeHidden = (hidden >> k & 1u) != 0 && (hidden >> ((k + 1) % n) & 1u) != 0;
        EXPECT_EQ(outerEdgeUses[k], edgeHidden ? 0 : 1) << "outer edge " << k;
    }
    const double fan = ringArea(corners);
    EXPECT_NEAR(drawn + ringArea(inner), fan, 1e-6 * fan);
}

INSTANTIATE_TEST_SUITE_P(
    Circles, StripTriangles,
    testing::Values(
        // A loud constant: the next circle, two pixels on, covers all but a thin crescent.
        StripCase{"loud_neighbour", {500, 384, 202}, {502, 384, 202}, true},
        StripCase{"silence_neighbour", {500, 384, 10}, {502, 384, 10}, true},
        StripCase{"smaller_later_over_the_centre", {500, 384, 200}, {506, 384, 120}, true},
        StripCase{"later_deep_inside", {500, 384, 200}, {480, 384, 40}, true},
        // A negative radius draws the same polygon, corners numbered from the other side.
        StripCase{"negative_radius", {500, 384, -202}, {502, 384, 202}, true},
        StripCase{"negative_later", {500, 384, 202}, {502, 384, -202}, true},
        StripCase{"both_negative", {500, 384, -150}, {503, 384, -148}, true},
        // The corners on the far side lie within a hundredth of a pixel of the margin.
        StripCase{"corners_near_the_later_edge", {0, 0, 100}, {2, 0, 102.125f}, true},
        // The later circle covers the centre by barely more than the margin: every inner point
        // would lie next to the centre and the pieces fold under rounding.
        StripCase{"inner_points_that_would_fold", {500, 384, 100}, {599.8f, 384, 100}, false},
        StripCase{"centre_not_covered", {500, 384, 100}, {620, 384, 100}, false},
        StripCase{"tiny", {500, 384, 3}, {501, 384, 3}, false},
        StripCase{"huge_but_in_range", {500, 384, 5000}, {502, 384, 5000}, true},
        StripCase{"huge_beyond_rounding", {500, 384, 1e5f}, {502, 384, 1e5f}, false},
        StripCase{"later_not_a_number", {500, 384, 100}, {502, 384, notANumber}, false},
        StripCase{"not_a_number", {500, 384, notANumber}, {502, 384, 100}, false}),
    [](const testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

// A corner a hair short of the margin stays a corner of the strip, with both its edges drawn;
// a hair past it, it is hidden.
TEST(StripTriangles, CornerAtTheLaterEdgeIsHiddenOnlyPastTheMargin) {
    ofCirclePoints corners{};
    ofCircleCorners(0.0f, 0.0f, 100.0f, corners);
    const Point2 left{corners[2 * 11], corners[2 * 11 + 1]}; // corner 11, on the far side
    // The later circle two pixels on, grown until corner 11 lies `depth` inside it (the depth
    // grows with the radius by the cosine of half a corner's angle).
    auto laterWith = [&](double depth) {
        float radius = 102.0f;
        for (int step = 0; step < 3; ++step) {
            radius += static_cast<float>((depth - depthInside(left, {2, 0, radius})) / 0.98982);
        }
        return CircleCase{2, 0, radius};
    };
    for (const double depth : {ofHiddenMargin - 0.003, ofHiddenMargin + 0.003}) {
        const CircleCase l = laterWith(depth);
        ASSERT_NEAR(depthInside(left, l), depth, 1e-4);
        ofCirclePoints laterCorners{};
        ofCircleCorners(l.x, l.y, l.radius, laterCorners);
        ofCircleEdges later{};
        ofCircleEdgesOf(laterCorners, l.radius, later);
        const std::uint32_t hidden = ofHiddenCorners(corners, later);
        EXPECT_EQ((hidden >> 11 & 1u) != 0, depth > ofHiddenMargin) << "at depth " << depth;
        ofCirclePoints inner{};
        ofCircleTriangles triangles{};
        const int count =
            ofStripTriangles(corners, 0.0f, 0.0f, 100.0f, later, hidden, inner, triangles);
        if (depth < ofHiddenMargin) {
            // Corner 11's two edges, each drawn once, towards the inner point on its ray.
            int withCorner11 = 0;
            for (int t = 0; t < count; ++t) {
                for (int v = 0; v < 3; ++v) {
                    withCorner11 += triangles[3 * t + v] == 11;
                }
            }
            EXPECT_GE(withCorner11, 2);
            EXPECT_GT(depthInside(vertexOf(corners, inner, OF_CIRCLE_RESOLUTION + 11), l),
                      ofHiddenMargin);
        }
    }
}

struct PlanCase {
    const char* name;
    CircleCase circle;
    std::vector<CircleCase> later; // nearest first
};

void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

// Pixels a circle's plan draws, counted as the kit weighs them: area plus a few pixels a
// triangle.
struct PlanCost {
    int triangles;
    double area;
};

PlanCost costOf(const ofCirclePoints& corners, const ofCirclePoints& inner,
                const ofCircleTriangles& triangles, int count) {
    double area2 = 0.0;
    for (int t = 0; t < count; ++t) {
        area2 += std::fabs(cross(vertexOf(corners, inner, triangles[3 * t]),
                                 vertexOf(corners, inner, triangles[3 * t + 1]),
                                 vertexOf(corners, inner, triangles[3 * t + 2])));
    }
    return {count, area2 / 2.0};
}

class PlanCircle : public testing::TestWithParam<PlanCase> {};

// Of the later circles given, the plan uses the one that hides most, whatever their order:
// it draws no more than leaving out what any one of them hides, as a run of corners or as a
// strip, would.
TEST_P(PlanCircle, LeavesOutWhatTheLaterCircleThatHidesMostCovers) {
    const PlanCase c = GetParam();
    ofCirclePoints corners{};
    ofCircleCorners(c.circle.x, c.circle.y, c.circle.radius, corners);
    std::vector<ofCircleEdges> edges(c.later.size());
    for (size_t i = 0; i < c.later.size(); ++i) {
        ofCirclePoints laterCorners{};
        ofCircleCorners(c.later[i].x, c.later[i].y, c.later[i].radius, laterCorners);
        ofCircleEdgesOf(laterCorners, c.later[i].radius, edges[i]);
    }
    auto plan = [&](std::vector<const ofCircleEdges*> later) {
        ofCirclePoints inner{};
        ofCircleTriangles triangles{};
        const int count =
            ofPlanCircle(corners, c.circle.x, c.circle.y, c.circle.radius, later.data(),
                         static_cast<int>(later.size()), inner, triangles);
        return costOf(corners, inner, triangles, count);
    };
    std::vector<const ofCircleEdges*> nearestFirst;
    for (const ofCircleEdges& e : edges) {
        nearestFirst.push_back(&e);
    }
    const PlanCost chosen = plan(nearestFirst);
    const PlanCost reversed = plan({nearestFirst.rbegin(), nearestFirst.rend()});
    EXPECT_EQ(chosen.triangles, reversed.triangles);
    EXPECT_NEAR(chosen.area, reversed.area, 1e-6 * (1.0 + chosen.area));
    // Each later circle alone, either way of leaving out: the plan is never worse.
    const double perTriangle = 32.0;
    for (size_t i = 0; i < edges.size(); ++i) {
        const std::uint32_t hidden = ofHiddenCorners(corners, edges[i]);
        ofCirclePoints inner{};
        ofCircleTriangles triangles{};
        const PlanCost run =
            costOf(corners, inner, triangles, ofVisibleTriangles(hidden, triangles));
        EXPECT_LE(chosen.area + perTriangle * chosen.triangles,
                  run.area + perTriangle * run.triangles + 1e-3)
            << "later circle " << i << " hides more as a run";
        const int strip = ofStripTriangles(corners, c.circle.x, c.circle.y, c.circle.radius,
                                           edges[i], hidden, inner, triangles);
        if (strip > 0) {
            const PlanCost cost = costOf(corners, inner, triangles, strip);
            EXPECT_LE(chosen.area + perTriangle * chosen.triangles,
                      cost.area + perTriangle * cost.triangles + 1e-3)
                << "later circle " << i << " hides more as a strip";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Circles, PlanCircle,
    testing::Values(
        // The first later circle hides a sliver, the second nearly all.
        PlanCase{"nearer_hides_less", {500, 384, 150}, {{300, 384, 120}, {504, 384, 150}}},
        PlanCase{"second_hides_whole", {500, 384, 50}, {{520, 384, 40}, {501, 384, 60}}},
        PlanCase{"run_against_strip", {500, 384, 120}, {{560, 384, 100}, {510, 384, 100}}},
        PlanCase{"signs_mixed", {500, 384, -120}, {{502, 384, 60}, {504, 384, -118}}},
        PlanCase{"silence", {500, 384, 10}, {{502, 384, 10}, {1012, 384, 10}, {504, 384, 10}}},
        PlanCase{"none_hides", {500, 384, 80}, {{700, 384, 50}, {501, 384, notANumber}}}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

} // namespace
