// Which frames repeat the last one: the drawing they are made with and the circles they
// collect, each field on its own. Without OpenGL.

#include "ofGraphics.h"
#include "ofKitInternal.h"
#include "ofOffscreenFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Checks the two comparisons that tell whether a frame repeats the last one. ofSameDrawing
// compares two values handed to it, so its cases start from screenDrawing and change a copy. The
// circle comparison works on state held outside the tests: ofCircle collects a circle with the
// colour ofSetColor gave, ofKeepCollectedCircles makes the collected circles the kept ones, and
// ofCollectedCirclesAreKept compares a new collection with them. Those tests discard what is
// collected before and after they run, or one test's circles would count in the next.
ofFrameDrawing screenDrawing() {
    ofFrameDrawing drawing{};
    drawing.width = 1024;
    drawing.height = 768;
    drawing.background = {200 / 255.0f, 200 / 255.0f, 200 / 255.0f, 1.0f};
    for (int i = 0; i < 16; ++i) {
        // The indices divisible by 5 are 0, 5, 10 and 15, the diagonal of a 4 by 4 matrix stored
        // as 16 floats.
        drawing.projection[i] = i % 5 == 0 ? 1.7f : 0.0f;
        drawing.modelView[i] = i % 5 == 0 ? 1.0f : 0.0f;
    }
    // OpenGL stores matrices column by column, so element 13 is the y translation.
    drawing.modelView[13] = -768.0f;
    drawing.viewport = {0, 0, 1024, 768};
    drawing.blending = true;
    return drawing;
}

struct DrawingCase {
    const char* name;
    // Edits a copy of screenDrawing in place; the value it sets must differ from the one there, or
    // a case expecting false fails.
    std::function<void(ofFrameDrawing&)> change;
    bool same;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const DrawingCase& c, std::ostream* out) { *out << c.name; }

class SameDrawing : public testing::TestWithParam<DrawingCase> {};

// Any field that differs, by as little as a float can, makes the frame draw in full.
TEST_P(SameDrawing, OnlyWhenEveryFieldIsTheSame) {
    const ofFrameDrawing last = screenDrawing();
    ofFrameDrawing now = last;
    GetParam().change(now);
    EXPECT_EQ(ofSameDrawing(now, last), GetParam().same);
    // Asked both ways round, since the answer must not depend on which drawing is the older.
    EXPECT_EQ(ofSameDrawing(last, now), GetParam().same);
}

// The next representable float above value, so the change is the smallest one possible; a
// comparison with a tolerance would miss it.
float nextUp(float value) { return std::nextafter(value, std::numeric_limits<float>::max()); }

INSTANTIATE_TEST_SUITE_P(
    Fields, SameDrawing,
    testing::Values(
        DrawingCase{"nothing", [](ofFrameDrawing&) {}, true},
        DrawingCase{"width", [](ofFrameDrawing& d) { d.width = 1023; }, false},
        DrawingCase{"height", [](ofFrameDrawing& d) { d.height = 769; }, false},
        DrawingCase{"background_red",
                    [](ofFrameDrawing& d) { d.background.r = nextUp(d.background.r); }, false},
        DrawingCase{"background_green", [](ofFrameDrawing& d) { d.background.g = 0.0f; }, false},
        DrawingCase{"background_blue", [](ofFrameDrawing& d) { d.background.b = 1.0f; }, false},
        DrawingCase{"background_alpha", [](ofFrameDrawing& d) { d.background.a = 0.5f; }, false},
        DrawingCase{"projection_first", [](ofFrameDrawing& d) { d.projection[0] = nextUp(1.7f); },
                    false},
        DrawingCase{"projection_last", [](ofFrameDrawing& d) { d.projection[15] = 1.0f; }, false},
        DrawingCase{"model_view_translation", [](ofFrameDrawing& d) { d.modelView[12] = 0.5f; },
                    false},
        DrawingCase{"model_view_scale", [](ofFrameDrawing& d) { d.modelView[5] = -1.0f; }, false},
        // The same number, other bits: drawn in full, which costs a frame, never a wrong one.
        DrawingCase{"model_view_negative_zero", [](ofFrameDrawing& d) { d.modelView[1] = -0.0f; },
                    false},
        DrawingCase{"viewport_x", [](ofFrameDrawing& d) { d.viewport[0] = 1; }, false},
        DrawingCase{"viewport_y", [](ofFrameDrawing& d) { d.viewport[1] = -1; }, false},
        DrawingCase{"viewport_width", [](ofFrameDrawing& d) { d.viewport[2] = 512; }, false},
        DrawingCase{"viewport_height", [](ofFrameDrawing& d) { d.viewport[3] = 767; }, false},
        DrawingCase{"blending", [](ofFrameDrawing& d) { d.blending = false; }, false}),
    [](const testing::TestParamInfo<DrawingCase>& info) { return std::string(info.param.name); });

// ---- The circles collected ----

struct CircleInput {
    float x, y, radius;
    int r, g, b, a;
};

// The circles differ in position, radius and colour so that swapping or dropping one shows. They
// include a negative radius, whose sign alone is changed in one case, and a colour that is not
// opaque.
const std::vector<CircleInput> keptInputs = {
    {100.0f, 384.0f, 10.0f, 255, 0, 0, 255},
    {102.0f, 384.0f, -3.5f, 0, 0, 255, 255},
    {900.0f, 20.0f, 400.0f, 10, 20, 30, 128},
};

// The colour is set before each circle because ofCircle takes none itself. The last colour stays
// set afterwards, which does no harm here since each later circle sets its own.
void collect(const std::vector<CircleInput>& circles) {
    for (const CircleInput& c : circles) {
        ofSetColor(c.r, c.g, c.b, c.a);
        ofCircle(c.x, c.y, c.radius);
    }
}

struct CirclesCase {
    const char* name;
    // Edits a copy of keptInputs before it is collected; it may also reorder, add or remove
    // circles.
    std::function<void(std::vector<CircleInput>&)> change;
    bool kept;
};

void PrintTo(const CirclesCase& c, std::ostream* out) { *out << c.name; }

class CollectedCircles : public testing::TestWithParam<CirclesCase> {
protected:
    // Runs after a failed check too, so no collected circles are left for the next test.
    void TearDown() override { ofDiscardCollectedCircles(); }
};

// The same inputs of ofCircle in the same order with the same colour, bit for bit, and
// nothing else.
TEST_P(CollectedCircles, AreTheKeptOnesOnlyWhenEveryInputIsTheSame) {
    // Starts from an empty collection, so that exactly the three circles of keptInputs become the
    // kept ones.
    ofDiscardCollectedCircles();
    collect(keptInputs);
    ofKeepCollectedCircles();
    // Empties the collection for the second round while the kept circles stay to be compared with;
    // the case that changes nothing expects true only because of that.
    ofDiscardCollectedCircles();
    std::vector<CircleInput> now = keptInputs;
    GetParam().change(now);
    collect(now);
    // Compares the whole collection, so the count matters as well: two, four or no circles against
    // the three kept give false.
    EXPECT_EQ(ofCollectedCirclesAreKept(), GetParam().kept);
}

// Unequal even to itself under ==, which is why the cases with it tell a comparison of bits from
// one of float values.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The last argument turns each row's name into the end of its test name. GoogleTest wants these
// unique and made of letters, digits and underscores, hence the_same and not "the same".
INSTANTIATE_TEST_SUITE_P(
    Inputs, CollectedCircles,
    testing::Values(
        CirclesCase{"the_same", [](std::vector<CircleInput>&) {}, true},
        CirclesCase{"a_centre_x", [](std::vector<CircleInput>& c) { c[1].x = nextUp(c[1].x); },
                    false},
        CirclesCase{"a_centre_y", [](std::vector<CircleInput>& c) { c[2].y = 21.0f; }, false},
        CirclesCase{"a_radius", [](std::vector<CircleInput>& c) { c[0].radius = 10.001f; }, false},
        CirclesCase{"a_radius_sign", [](std::vector<CircleInput>& c) { c[1].radius = 3.5f; },
                    false},
        CirclesCase{"a_red", [](std::vector<CircleInput>& c) { c[0].r = 254; }, false},
        CirclesCase{"a_green", [](std::vector<CircleInput>& c) { c[2].g = 21; }, false},
        CirclesCase{"a_blue", [](std::vector<CircleInput>& c) { c[1].b = 0; }, false},
        CirclesCase{"an_alpha", [](std::vector<CircleInput>& c) { c[2].a = 255; }, false},
        // Clamped to the same byte: the same colour drawn.
        CirclesCase{"a_component_clamped_alike", [](std::vector<CircleInput>& c) { c[0].r = 300; },
                    true},
        CirclesCase{"the_order", [](std::vector<CircleInput>& c) { std::swap(c[0], c[1]); }, false},
        CirclesCase{"one_fewer", [](std::vector<CircleInput>& c) { c.pop_back(); }, false},
        CirclesCase{"one_more", [](std::vector<CircleInput>& c) { c.push_back(c.back()); }, false},
        CirclesCase{"none", [](std::vector<CircleInput>& c) { c.clear(); }, false},
        CirclesCase{"a_radius_not_a_number", [](std::vector<CircleInput>& c) { c[0].radius = nan; },
                    false}),
    [](const testing::TestParamInfo<CirclesCase>& info) { return std::string(info.param.name); });

// Circles that are not numbers are the same circles when their bits are: a frame of them
// repeats like any other.
TEST(CollectedCircles, NotANumberKeptIsTheSameWhenItsBitsAre) {
    ofDiscardCollectedCircles();
    // Both x and radius are not numbers, so comparing either with == would call this circle
    // different from itself.
    collect({{nan, 1.0f, nan, 1, 2, 3, 255}});
    ofKeepCollectedCircles();
    // Without this the second circle would join the first, and two collected circles would be
    // compared with one kept.
    ofDiscardCollectedCircles();
    collect({{nan, 1.0f, nan, 1, 2, 3, 255}});
    EXPECT_TRUE(ofCollectedCirclesAreKept());
    // A plain TEST does not use the CollectedCircles fixture despite the shared name, so its
    // TearDown does not run and the circle is discarded here.
    ofDiscardCollectedCircles();
}

} // namespace
