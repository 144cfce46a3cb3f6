// Colour components and the part of the window a frame's drawing covers: the kit's graphics
// state, without OpenGL.

#include "ofGraphics.h"
#include "ofKitInternal.h"

#include <gtest/gtest.h>

#include <ostream>

#include <limits>

namespace {

// Three table-driven suites check the kit's graphics decisions by comparing returned values, with
// no window involved. One converts integer colour components to floats, one draws a short frame
// and reads back the area it covered, and one asks whether a given frame is cleared. The area
// suite works on state the kit keeps between calls, so every case has to reset it before drawing
// and read it afterwards.
struct ColourCase {
    int r, g, b, a;
    ofColorF expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of its type; a failure then names the components.
void PrintTo(const ColourCase& c, std::ostream* out) {
    *out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

class ColourComponents : public testing::TestWithParam<ColourCase> {};

TEST_P(ColourComponents, ScaleBy255AndClampToUnit) {
    const ColourCase c = GetParam();
    const ofColorF colour = ofColorFromComponents(c.r, c.g, c.b, c.a);
    // Compared exactly, without a float tolerance: the conversion has to round just as the
    // division by 255.0f in the table does.
    EXPECT_EQ(colour.r, c.expected.r);
    EXPECT_EQ(colour.g, c.expected.g);
    EXPECT_EQ(colour.b, c.expected.b);
    EXPECT_EQ(colour.a, c.expected.a);
}

// 256 and -1 are the nearest values outside the range and clamp to 1 and 0, while 254 must stay
// just below 1.
INSTANTIATE_TEST_SUITE_P(
    Components, ColourComponents,
    testing::Values(ColourCase{255, 0, 128, 255, {1.0f, 0.0f, 128 / 255.0f, 1.0f}},
                    ColourCase{300, -5, 0, 1000, {1.0f, 0.0f, 0.0f, 1.0f}},
                    ColourCase{256, -1, 254, 0, {1.0f, 0.0f, 254 / 255.0f, 0.0f}},
                    ColourCase{
                        1, 100, 200, 127, {1 / 255.0f, 100 / 255.0f, 200 / 255.0f, 127 / 255.0f}}));

// ---- The part of the window a frame's drawing covers ----

struct AreaCase {
    const char* name;
    // A plain function pointer, so only lambdas without captures fit in the table.
    void (*draw)();
    ofDrawnArea expected; // x0, y0, x1, y1 only count when not whole
};

void PrintTo(const AreaCase& c, std::ostream* out) { *out << c.name; }

class DrawnArea : public testing::TestWithParam<AreaCase> {};

// Each circle widens the area by the square around it plus a margin of 2 pixels; anything the
// kit cannot bound makes the whole window count.
TEST_P(DrawnArea, BoundsWhatTheFrameDrew) {
    ofResetDrawnArea();
    GetParam().draw();
    const ofDrawnArea area = ofGetDrawnArea();
    const ofDrawnArea& expected = GetParam().expected;
    // Stops here on a mismatch, because the coordinates mean nothing when one side is whole and
    // the other is not.
    ASSERT_EQ(area.whole, expected.whole);
    if (!expected.whole) {
        EXPECT_EQ(area.x0, expected.x0);
        EXPECT_EQ(area.y0, expected.y0);
        EXPECT_EQ(area.x1, expected.x1);
        EXPECT_EQ(area.y1, expected.y1);
    }
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float highest = std::numeric_limits<float>::max();
// The most negative float; min() would give the smallest positive normal one instead.
constexpr float lowest = std::numeric_limits<float>::lowest();

// An empty frame is an inside-out box, which the first circle replaces on all four sides. With two
// circles the box runs from 100 - 20 - 2 = 78 and 50 - 20 - 2 = 28 to 900 + 30 + 2 = 932 and 700 +
// 30 + 2 = 732.
INSTANTIATE_TEST_SUITE_P(
    Frames, DrawnArea,
    testing::Values(
        AreaCase{"nothing_drawn", [] {}, {highest, highest, lowest, lowest, false}},
        AreaCase{"circles_only",
                 [] {
                     ofCircle(100.0f, 50.0f, 20.0f);
                     ofCircle(900.0f, 700.0f, -30.0f); // a negative radius reaches as far
                 },
                 {78.0f, 28.0f, 932.0f, 732.0f, false}},
        AreaCase{"centre_not_a_number", [] { ofCircle(nan, 10.0f, 5.0f); }, {0, 0, 0, 0, true}},
        AreaCase{"radius_infinite",
                 [] {
                     ofCircle(10.0f, 10.0f, 5.0f);
                     ofCircle(10.0f, 10.0f, -infinity);
                 },
                 {0, 0, 0, 0, true}},
        AreaCase{"drawing_of_ones_own",
                 [] {
                     ofCircle(10.0f, 10.0f, 5.0f);
                     ofFlushDrawing();
                     // A circle with known bounds after the flush must not make the area bounded
                     // again.
                     ofCircle(20.0f, 20.0f, 5.0f);
                 },
                 {0, 0, 0, 0, true}}),
    [](const testing::TestParamInfo<AreaCase>& info) { return std::string(info.param.name); });

// ---- Which frames the display step clears ----

struct ClearCase {
    bool clearEveryFrame;
    int framesDisplayed;
    bool cleared;
};

void PrintTo(const ClearCase& c, std::ostream* out) {
    *out << (c.clearEveryFrame ? "automatic" : "manual") << " clearing, frame "
         << c.framesDisplayed;
}

class FrameClearing : public testing::TestWithParam<ClearCase> {};

TEST_P(FrameClearing, FollowsAutomaticClearingAfterTheFirstThreeFrames) {
    EXPECT_EQ(ofFrameIsCleared(GetParam().clearEveryFrame, GetParam().framesDisplayed),
              GetParam().cleared);
}

// Without automatic clearing, the count 2 is the last that clears and 3 the first that does not.
INSTANTIATE_TEST_SUITE_P(Frames, FrameClearing,
                         testing::Values(ClearCase{false, 0, true}, ClearCase{false, 2, true},
                                         ClearCase{false, 3, false}, ClearCase{false, 1000, false},
                                         ClearCase{true, 0, true}, ClearCase{true, 3, true},
                                         ClearCase{true, 1000, true}));

} // namespace
