// Real frames: the application draws through the kit into Mesa's renderer under Xvfb, and the
// frame read back is checked pixel by pixel against where the circles must be.
//
// The window is made once, as the program makes it; each test attaches a testApp of its own
// without setup() (no audio stream) and feeds it blocks through audioReceived, the way the
// audio thread does.

#include "picture_support.h"
#include "x_server.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// ---- Where the circles must be ----

// A circle is a 22-gon inscribed in it: between r * cos(pi / 22) and r from the centre a
// pixel may go either way, and half a pixel more on each side allows for rounding.
constexpr float rimMargin = 0.5f;
const float innerRadiusFactor = std::cos(static_cast<float>(M_PI) / 22.0f);

// What the pixel whose centre is (x, y) must show: the last circle drawn that clearly covers
// it, the background when none comes near, nothing when a rim passes too close to tell.
std::optional<Rgb> expectedAt(const std::vector<const Circle*>& drawOrder, float x, float y) {
    for (auto it = drawOrder.rbegin(); it != drawOrder.rend(); ++it) {
        const Circle& c = **it;
        const float r = std::fabs(c.radius); // a negative radius gives the same polygon
        const float d2 = (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y);
        const float inner = r * innerRadiusFactor - rimMargin;
        const float outer = r + rimMargin;
        if (inner > 0.0f && d2 < inner * inner) {
            return c.colour;
        }
        if (d2 <= outer * outer) {
            return std::nullopt;
        }
    }
    return grey;
}

struct Comparison {
    long checked = 0;
    long wrong = 0;
    std::string examples;
};

Comparison compareWithCircles(const Frame& frame, const std::vector<Circle>& circles) {
    Comparison result;
    std::ostringstream examples;
    std::vector<const Circle*> rowCircles;
    for (int py = 0; py < frame.height; ++py) {
        const float y = static_cast<float>(py) + 0.5f;
        rowCircles.clear();
        for (const Circle& c : circles) {
            if (std::fabs(y - c.y) <= std::fabs(c.radius) + rimMargin) {
                rowCircles.push_back(&c);
            }
        }
        for (int px = 0; px < frame.width; ++px) {
            const std::optional<Rgb> expected =
                expectedAt(rowCircles, static_cast<float>(px) + 0.5f, y);
            if (!expected) {
                continue;
            }
            ++result.checked;
            const Rgb actual = frame.at(px, py);
            if (actual != *expected) {
                if (++result.wrong <= 10) {
                    examples << "  (" << px << "," << py << ") is " << actual << ", must be "
                             << *expected << "\n";
                }
            }
        }
    }
    result.examples = examples.str();
    return result;
}

void expectFrameShowsCircles(const Frame& frame, const std::vector<Circle>& circles) {
    const Comparison comparison = compareWithCircles(frame, circles);
    EXPECT_EQ(comparison.wrong, 0) << "of " << comparison.checked << " pixels checked:\n"
                                   << comparison.examples;
    // Only rims are left out, so nearly every pixel is checked.
    EXPECT_GT(comparison.checked, static_cast<long>(frame.width) * frame.height * 9 / 10);
}

// ---- Feeding and drawing ----

struct Spot {
    int x, y;
    Rgb colour;
};

struct Scene {
    const char* name;
    std::vector<Block> blocks;
    std::vector<Spot> spots;
    std::vector<Rgb> absent; // colours no pixel may have
};

std::ostream& operator<<(std::ostream& out, const Scene& scene) { return out << scene.name; }

class Scenes : public Picture, public testing::WithParamInterface<Scene> {};

TEST_P(Scenes, FrameShowsTheCirclesOfTheLatestChannels) {
    const Scene& scene = GetParam();
    for (const Block& block : scene.blocks) {
        feed(block);
    }
    const Frame frame = drawFrame();
    ASSERT_EQ(frame.width, 1024);
    ASSERT_EQ(frame.height, 768);

    for (const Spot& spot : scene.spots) {
        EXPECT_EQ(frame.at(spot.x, spot.y), spot.colour)
            << "at (" << spot.x << "," << spot.y << ")";
    }
    for (const Rgb colour : scene.absent) {
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                ASSERT_NE(frame.at(x, y), colour) << "at (" << x << "," << y << ")";
            }
        }
    }
    expectFrameShowsCircles(frame, expectedCircles());
}

INSTANTIATE_TEST_SUITE_P(
    Channels, Scenes,
    testing::Values(
        // The top circle at the centre is the last left one; at the right edge the last right.
        Scene{"silence",
              {silentBlock},
              {{512, 384, leftColour(255)},
               {1023, 384, cyan},
               {190, 384, leftColour(100)},
               {512, 100, grey}},
              {}},
        // Radius 0: the circle leaves nothing; where it showed, its neighbour shows.
        Scene{"radius_zero",
              {{256, {{100, -10.0f / 384.0f}}, {}}},
              {{190, 384, leftColour(99)}},
              {leftColour(100)}},
        // A disc of radius 374 at (400, 384), under the circles drawn after it.
        Scene{"full_scale_left_sample",
              {{256, {{200, -1.0f}}, {}}},
              {{400, 30, leftColour(200)},
               {400, 200, leftColour(200)},
               {100, 384, leftColour(200)},
               {760, 384, leftColour(200)},
               {50, 384, leftColour(200)},
               {400, 3, grey},
               {400, 764, grey}},
              {}},
        // A disc of radius 394 at (1022, 384), drawn last, over everything.
        Scene{"full_scale_last_right_sample",
              {{256, {}, {{255, 1.0f}}}},
              {{700, 384, cyan},
               {1022, 5, cyan},
               {1023, 767, cyan},
               {640, 384, cyan},
               {600, 100, grey}},
              {}},
        // Left and right circles of the same index overlap: the right one is on top.
        Scene{"equal_index_right_on_top",
              {{256, {{0, 1.0f}}, {{0, 1.0f}}}},
              {{256, 200, rightColour(0)}, {100, 200, leftColour(0)}, {700, 200, rightColour(0)}},
              {}},
        // A short block replaces only its own frames; the drawing shows the whole buffers.
        Scene{"short_block_keeps_the_rest",
              {{256, {}, {{255, 1.0f}}}, {128, {}, {}}},
              {{700, 384, cyan}, {700, 200, cyan}},
              {}},
        // Only the newest block is drawn.
        Scene{
            "newest_block_wins", {{256, {}, {{255, 1.0f}}}, silentBlock}, {{700, 200, grey}}, {}}),
    [](const testing::TestParamInfo<Scene>& info) { return std::string(info.param.name); });

TEST_F(Picture, SilenceIsABandOfCirclesAcrossTheMiddle) {
    feed(silentBlock);
    const Frame frame = drawFrame();
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            // Rows 374..393 have their centres within 9.5 of the middle line (y = 384), inside
            // every radius-10 22-gon (inner radius 9.89); the next rows are 10.5 away.
            if (y >= 374 && y <= 393) {
                ASSERT_NE(frame.at(x, y), grey) << "gap in the band at (" << x << "," << y << ")";
            } else {
                ASSERT_EQ(frame.at(x, y), grey) << "outside the band at (" << x << "," << y << ")";
            }
        }
    }
}

// A sample of -10/384 makes its circle's radius 0: the frame differs from silence only where
// that circle alone showed before.
TEST_F(Picture, CircleOfRadiusZeroChangesOnlyItsOwnPixels) {
    feed(silentBlock);
    const Frame silence = drawFrame();
    feed({256, {{100, -10.0f / 384.0f}}, {}});
    const Frame quiet = drawFrame();

    int changed = 0;
    for (int y = 0; y < silence.height; ++y) {
        for (int x = 0; x < silence.width; ++x) {
            if (silence.at(x, y) == quiet.at(x, y)) {
                continue;
            }
            ++changed;
            ASSERT_EQ(silence.at(x, y), leftColour(100)) << "at (" << x << "," << y << ")";
            ASSERT_LE(std::hypot(x + 0.5 - 200.0, y + 0.5 - 384.0), 10.5)
                << "at (" << x << "," << y << ")";
        }
    }
    EXPECT_GT(changed, 0) << "circle 100 showed no pixels of its own in silence";
}

// GLUT reports a bigger window: the background fills it and the circles stay where they were
// (the layout is fixed at start-up).
TEST_F(Picture, EnlargedWindowKeepsTheCirclesAndFillsTheNewArea) {
    feed({256, {{200, -1.0f}}, {{255, 1.0f}}});
    const Frame before = drawFrame();

    ASSERT_TRUE(resizeWindow(1280, 1000));
    EXPECT_EQ(glutGet(GLUT_WINDOW_WIDTH), 1280);
    EXPECT_EQ(glutGet(GLUT_WINDOW_HEIGHT), 1000);
    const Frame after = drawFrame();
    ASSERT_EQ(after.width, 1280);
    ASSERT_EQ(after.height, 1000);

    EXPECT_EQ(after.at(1200, 900), grey);
    EXPECT_EQ(after.at(1279, 999), grey);
    EXPECT_EQ(after.at(500, 990), grey);
    // The disc at the right edge now shows past where the window ended.
    EXPECT_EQ(after.at(1100, 384), cyan);
    for (int y = 0; y < before.height; ++y) {
        for (int x = 0; x < before.width; ++x) {
            ASSERT_EQ(after.at(x, y), before.at(x, y)) << "at (" << x << "," << y << ")";
        }
    }
    expectFrameShowsCircles(after, expectedCircles());
}

// X cannot make a window of height 0, but GLUT may report one (a window shaded or squashed by
// a window manager): the frame cycle goes on without a GL error, and the next real size
// draws as before.
TEST_F(Picture, ZeroHeightWindowDrawsNothingWrongAndRecovers) {
    feed(silentBlock);
    ofReshapeStep(1024, 0);
    EXPECT_EQ(ofGetWidth(), 1024);
    EXPECT_EQ(ofGetHeight(), 0);
    ofDisplayStep();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    ofReshapeStep(1024, 768); // what the real window has been all along
    const Frame frame = drawFrame();
    ASSERT_EQ(frame.width, 1024);
    ASSERT_EQ(frame.height, 768);
    EXPECT_EQ(frame.at(512, 384), leftColour(255));
    EXPECT_EQ(frame.at(512, 100), grey);
    expectFrameShowsCircles(frame, expectedCircles());
}

// ---- The kit's drawing, read back ----

// Draws two circles of its own, in different corners.
class CornersApp : public ofBaseApp {
public:
    void draw() override {
        ofSetColor(255, 0, 0);
        ofCircle(100.0f, 50.0f, 20.0f);
        ofSetColor(0, 0, 255);
        ofCircle(900.0f, 700.0f, 30.0f);
    }
};

class KitPicture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(resizeWindow(1024, 768));
        ofAttachApp(&app);
    }
    void TearDown() override { ofAttachApp(&idleApp); }

    CornersApp app;
};

// Window pixels: origin at the top-left, y downwards; the read-back has the top row first.
TEST_F(KitPicture, DrawsInWindowPixelsAndReadsBackTopRowFirst) {
    ofDisplayStep();
    const Frame frame = grabFrame();
    EXPECT_EQ(frame.at(100, 50), (Rgb{255, 0, 0}));
    EXPECT_EQ(frame.at(100, 767 - 50), grey);
    EXPECT_EQ(frame.at(900, 700), (Rgb{0, 0, 255}));
    EXPECT_EQ(frame.at(900, 767 - 700), grey);
    EXPECT_EQ(frame.at(100 + 22, 50), grey);
    EXPECT_EQ(frame.at(100 + 18, 50), (Rgb{255, 0, 0}));

    // A part of the window, measured from the top-left, is that part of the whole frame.
    ofImage part;
    part.grabScreen(70, 20, 61, 45);
    ASSERT_EQ(part.getWidth(), 61);
    ASSERT_EQ(part.getHeight(), 45);
    for (int y = 0; y < 45; ++y) {
        for (int x = 0; x < 61; ++x) {
            const unsigned char* p = part.getPixels() + (y * 61 + x) * 3;
            ASSERT_EQ((Rgb{p[0], p[1], p[2]}), frame.at(70 + x, 20 + y))
                << "at (" << x << "," << y << ")";
        }
    }
}

// ---- The kit's collected drawing against the literal way ----

struct LiteralCase {
    const char* name;
    Block block;
};

std::ostream& operator<<(std::ostream& out, const LiteralCase& c) { return out << c.name; }

// Growing circles hide the earlier ones whole; shrinking ones hide nothing; nearly equal ones
// hide a part, right at the margin's edge.
Block risingBlock() {
    return blockOf([](int i, int channel) { return (channel == 0 ? 1.0f : 0.3f) * i / 256.0f; });
}

Block fallingBlock() {
    return blockOf([](int i, int) { return 1.0f - i / 256.0f; });
}

Block sineBlock() {
    return blockOf([](int i, int channel) {
        return 0.8f * std::sin(static_cast<float>(i) * (channel == 0 ? 0.05f : 0.31f));
    });
}

Block nearlyEqualBlock() {
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> jitter(-0.004f, 0.004f);
    return blockOf([&](int, int) { return 0.25f + jitter(generator); });
}

// Values that are not numbers, infinite, huge or denormal between ordinary ones: circles
// beside them must neither hide nor be hidden wrongly.
Block badValuesBlock() {
    std::mt19937 generator(99);
    std::uniform_real_distribution<float> sample(-0.6f, 0.6f);
    return blockOf([&](int i, int) {
        const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             1e30f,
                             -1e30f,
                             std::numeric_limits<float>::denorm_min()};
        return i % 9 == 4 ? bad[(i / 9) % 6] : sample(generator);
    });
}

class CollectedDrawing : public Picture {
protected:
    void expectFrameEqualsTheLiteralDrawing() {
        const Frame fast = drawFrame();
        LiteralCirclesApp literal(channels, app.halfWidth, app.halfHeight);
        ofAttachApp(&literal);
        const Frame reference = drawFrame();
        ofAttachApp(&app);

        ASSERT_EQ(fast.width, reference.width);
        ASSERT_EQ(fast.height, reference.height);
        int differing = 0;
        for (int y = 0; y < fast.height; ++y) {
            for (int x = 0; x < fast.width; ++x) {
                if (fast.at(x, y) != reference.at(x, y) && differing++ < 5) {
                    ADD_FAILURE() << "at (" << x << "," << y << "): " << fast.at(x, y)
                                  << " drawn, literal " << reference.at(x, y);
                }
            }
        }
        EXPECT_EQ(differing, 0);
    }
};

class CollectedInputs : public CollectedDrawing, public testing::WithParamInterface<LiteralCase> {};

TEST_P(CollectedInputs, FrameEqualsTheLiteralDrawingPixelForPixel) {
    feed(GetParam().block);
    expectFrameEqualsTheLiteralDrawing();
}

// Drawing state an application may set, under which an opaque circle no longer simply
// replaces what is under it (or its triangles' edges show): the collected drawing must
// still equal the literal one.
struct StateCase {
    const char* name;
    void (*set)();
    void (*reset)();
};

std::ostream& operator<<(std::ostream& out, const StateCase& c) { return out << c.name; }

class CollectedUnderState : public CollectedDrawing,
                            public testing::WithParamInterface<StateCase> {};

TEST_P(CollectedUnderState, FrameEqualsTheLiteralDrawingPixelForPixel) {
    feed(randomBlock());
    GetParam().set();
    expectFrameEqualsTheLiteralDrawing();
    GetParam().reset();
}

INSTANTIATE_TEST_SUITE_P(
    States, CollectedUnderState,
    testing::Values(StateCase{"additive_blending", [] { glBlendFunc(GL_ONE, GL_ONE); },
                              [] { glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); }},
                    StateCase{"xor_logic_op",
                              [] {
                                  glEnable(GL_COLOR_LOGIC_OP);
                                  glLogicOp(GL_XOR);
                              },
                              [] { glDisable(GL_COLOR_LOGIC_OP); }},
                    StateCase{"outlined_polygons",
                              [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); },
                              [] { glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); }}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Inputs, CollectedInputs,
    testing::Values(LiteralCase{"silence", silentBlock}, LiteralCase{"loud", constantBlock(0.5f)},
                    LiteralCase{"random", randomBlock()}, LiteralCase{"rising", risingBlock()},
                    LiteralCase{"falling", fallingBlock()}, LiteralCase{"sine", sineBlock()},
                    LiteralCase{"nearly_equal", nearlyEqualBlock()},
                    LiteralCase{"bad_values", badValuesBlock()}),
    [](const testing::TestParamInfo<LiteralCase>& info) { return std::string(info.param.name); });

// Components over 255 or below 0 are clamped; the three-component form is opaque.
TEST_F(KitPicture, SetColorClampsEachComponent) {
    ofSetColor(300, -5, 128);
    GLfloat colour[4] = {};
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_EQ(colour[0], 1.0f);
    EXPECT_EQ(colour[1], 0.0f);
    EXPECT_FLOAT_EQ(colour[2], 128 / 255.0f);
    EXPECT_EQ(colour[3], 1.0f);
}

// ---- The frame on screen and its capture ----
//
// A frame of nothing but collected circles goes straight into the window's back buffer, and a
// capture draws it again offscreen; any other frame is drawn offscreen and copied to the
// window. Read here from the X server as the window shows it, and through a capture.

// What a window resized to width x height shows before its next frame: `frame` at the top-left
// corner, the background where it does not reach.
Frame atTopLeft(const Frame& frame, int width, int height) {
    Frame shown;
    shown.width = width;
    shown.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = x < frame.width && y < frame.height ? frame.at(x, y) : grey;
            shown.rgb.insert(shown.rgb.end(),
                             {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                              static_cast<unsigned char>(c.b)});
        }
    }
    return shown;
}

// The application's circles after drawing of its own: the frame goes offscreen.
class OwnDrawingApp : public ofBaseApp {
public:
    explicit OwnDrawingApp(ofBaseApp& circles) : circles_(circles) {}
    void draw() override {
        ofFlushDrawing();
        circles_.draw();
    }

private:
    ofBaseApp& circles_;
};

// Draws each block's circles the literal way, one over the other, in one frame.
class LayersApp : public ofBaseApp {
public:
    LayersApp(std::vector<Channels> channels, float halfWidth, float halfHeight)
        : channels_(std::move(channels)) {
        for (const Channels& layer : channels_) {
            layers_.emplace_back(layer, halfWidth, halfHeight);
        }
    }
    void draw() override {
        for (LiteralCirclesApp& layer : layers_) {
            layer.draw();
        }
    }

private:
    const std::vector<Channels> channels_; // the layers refer to these
    std::vector<LiteralCirclesApp> layers_;
};

enum class Way { collected, ownDrawing };

std::ostream& operator<<(std::ostream& out, Way way) {
    return out << (way == Way::collected ? "collected" : "own_drawing");
}

class FrameOnScreen : public Picture {
protected:
    void TearDown() override {
        ofSetBackgroundAuto(true);
        Picture::TearDown();
    }

    // Draws a frame of the latest block, through the kit's collection alone or after drawing
    // of the application's own, and checks which way it went.
    void drawThe(Way way) {
        OwnDrawingApp own(app);
        ofAttachApp(way == Way::collected ? static_cast<ofBaseApp*>(&app) : &own);
        ofDisplayStep();
        ofAttachApp(&app);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Past the first three frames, which are cleared whatever the setting.
    void beyondTheFirstFrames() {
        while (ofGetFrameNum() < 3) {
            ofDisplayStep();
        }
    }
};

struct InputCase {
    const char* name;
    Block block;
};

std::ostream& operator<<(std::ostream& out, const InputCase& c) { return out << c.name; }

class FrameOnScreenInputs : public FrameOnScreen, public testing::WithParamInterface<InputCase> {};

// The window shows the same pixels whichever way a frame went, and a capture is the window.
TEST_P(FrameOnScreenInputs, WindowAndCaptureAreTheSameFrameEitherWay) {
    feed(GetParam().block);
    drawThe(Way::collected);
    EXPECT_TRUE(ofLastFrameOfCirclesAlone());
    const Frame collectedWindow = grabWindow();
    EXPECT_TRUE(samePixels(grabFrame(), collectedWindow)) << "capture of the collected frame";

    drawThe(Way::ownDrawing);
    EXPECT_FALSE(ofLastFrameOfCirclesAlone());
    const Frame ownWindow = grabWindow();
    EXPECT_TRUE(samePixels(grabFrame(), ownWindow)) << "capture of the frame drawn offscreen";
    EXPECT_TRUE(samePixels(collectedWindow, ownWindow)) << "the two ways in the window";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FrameOnScreenInputs,
    testing::Values(InputCase{"silence", silentBlock}, InputCase{"loud", constantBlock(0.5f)},
                    InputCase{"random", randomBlock()}, InputCase{"bad_values", badValuesBlock()}),
    [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// More circles than the batch holds: it is flushed on the way, so the frame is more than its
// final batch and is copied; the window and the capture still agree.
TEST_F(FrameOnScreen, FrameOfMoreCirclesThanTheBatchHoldsIsCopied) {
    class ThreeTimesApp : public ofBaseApp {
    public:
        explicit ThreeTimesApp(ofBaseApp& circles) : circles_(circles) {}
        void draw() override {
            for (int time = 0; time < 3; ++time) {
                circles_.draw(); // 1536 circles in all
            }
        }

    private:
        ofBaseApp& circles_;
    } threeTimes(app);
    feed(randomBlock());
    ofAttachApp(&threeTimes);
    ofDisplayStep();
    ofAttachApp(&app);
    EXPECT_FALSE(ofLastFrameOfCirclesAlone());
    EXPECT_TRUE(samePixels(grabFrame(), grabWindow()));
}

// A circle collected between frames takes the place of the circles the last frame is kept
// as, and belongs to no frame: the capture still shows the last frame, and only that.
TEST_F(FrameOnScreen, CircleCollectedBetweenFramesLeavesTheLastFrameWhole) {
    feed(randomBlock());
    drawThe(Way::collected);
    ASSERT_TRUE(ofLastFrameOfCirclesAlone());
    const Frame window = grabWindow();
    ofSetColor(0, 128, 0);
    ofCircle(100.0f, 60.0f, 20.0f);
    EXPECT_TRUE(samePixels(grabFrame(), window));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// With automatic clearing off, each frame is drawn onto the last one, whichever way each went:
// the window and the capture show every block's circles drawn in order.
struct LayeringCase {
    const char* name;
    std::vector<Way> ways; // the first frame is cleared, the others drawn onto it
};

std::ostream& operator<<(std::ostream& out, const LayeringCase& c) { return out << c.name; }

class FrameOnScreenLayers : public FrameOnScreen,
                            public testing::WithParamInterface<LayeringCase> {};

TEST_P(FrameOnScreenLayers, FramesDrawnOntoTheLastOneAccumulate) {
    const Block blocks[] = {sineBlock(), randomBlock(), fallingBlock()};
    const std::vector<Way>& ways = GetParam().ways;
    beyondTheFirstFrames();
    std::vector<Channels> layers;
    std::vector<Frame> windows;
    std::vector<Frame> captures;
    for (size_t frame = 0; frame < ways.size(); ++frame) {
        ofSetBackgroundAuto(frame == 0);
        feed(blocks[frame]);
        layers.push_back(channels);
        drawThe(ways[frame]);
        // Only a cleared frame can be kept as its circles.
        EXPECT_EQ(ofLastFrameOfCirclesAlone(), frame == 0 && ways[frame] == Way::collected);
        windows.push_back(grabWindow());
        captures.push_back(grabFrame());
    }

    ofSetBackgroundAuto(true);
    for (size_t frame = 0; frame < ways.size(); ++frame) {
        LayersApp reference({layers.begin(), layers.begin() + frame + 1}, app.halfWidth,
                            app.halfHeight);
        ofAttachApp(&reference);
        ofDisplayStep();
        ofAttachApp(&app);
        const Frame expected = grabWindow();
        EXPECT_TRUE(samePixels(windows[frame], expected)) << "window after frame " << frame;
        EXPECT_TRUE(samePixels(captures[frame], expected)) << "capture after frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FrameOnScreenLayers,
    testing::Values(
        LayeringCase{"collected", {Way::collected, Way::collected, Way::collected}},
        LayeringCase{"own_drawing", {Way::ownDrawing, Way::ownDrawing, Way::ownDrawing}},
        LayeringCase{"collected_then_own", {Way::collected, Way::ownDrawing, Way::collected}},
        LayeringCase{"own_then_collected", {Way::ownDrawing, Way::collected, Way::collected}}),
    [](const testing::TestParamInfo<LayeringCase>& info) { return std::string(info.param.name); });

class FrameOnScreenWays : public FrameOnScreen, public testing::WithParamInterface<Way> {};

// A capture after a resize, before the next frame: the new size, the last frame at the
// top-left corner as the window showed it, the background where it did not reach. Nothing
// of a new frame: a later capture at another size still shows the whole last frame. A frame
// drawn onto it then starts from the same picture.
TEST_P(FrameOnScreenWays, CaptureAfterAResizeShowsTheLastFrameAtTheTopLeft) {
    // Discs reaching past the right, top and bottom edges, and a band across the middle.
    feed({256, {{200, -1.0f}}, {{255, 1.0f}}});
    drawThe(GetParam());
    const Frame last = grabWindow();
    ASSERT_EQ(last.width, 1024);

    for (const auto& [width, height] : {std::pair{800, 600}, {1280, 1000}, {1280, 700}}) {
        ASSERT_TRUE(resizeWindowWithoutDrawing(width, height));
        const Frame capture = grabFrame();
        EXPECT_TRUE(samePixels(capture, atTopLeft(last, width, height)))
            << "capture at " << width << "x" << height;
        EXPECT_TRUE(samePixels(grabFrame(), capture)) << "a second capture at the same size";
    }

    beyondTheFirstFrames();
    ofSetBackgroundAuto(false);
    ofAttachApp(&idleApp); // draws nothing onto the last frame
    ofDisplayStep();
    ofAttachApp(&app);
    const Frame onto = atTopLeft(last, 1280, 700);
    EXPECT_TRUE(samePixels(grabWindow(), onto)) << "the window after a frame drawn onto it";
    EXPECT_TRUE(samePixels(grabFrame(), onto)) << "its capture";
}

INSTANTIATE_TEST_SUITE_P(Ways, FrameOnScreenWays, testing::Values(Way::collected, Way::ownDrawing),
                         [](const testing::TestParamInfo<Way>& info) {
                             std::ostringstream name;
                             name << info.param;
                             return name.str();
                         });

// Drawing state an application may change: collected circles drawn under it go offscreen,
// and a change after a frame that went into the window leaves its capture as it was.
struct StateChange {
    const char* name;
    void (*set)();
    void (*reset)();
    bool kitsOwn; // a state the kit itself may draw under: such a frame is kept as circles
};

std::ostream& operator<<(std::ostream& out, const StateChange& c) { return out << c.name; }

// The state a capture must leave as it found it.
struct DrawingState {
    std::array<GLint, 6> blend{};
    std::array<GLint, 2> polygonModes{};
    std::array<GLboolean, 4> mask{};
    std::array<GLint, 4> viewport{};
    std::array<GLfloat, 16> projection{};
    std::array<GLboolean, 4> enabled{};

    static DrawingState now() {
        DrawingState state;
        const GLenum blendNames[6] = {GL_BLEND_SRC_RGB,      GL_BLEND_DST_RGB,
                                      GL_BLEND_SRC_ALPHA,    GL_BLEND_DST_ALPHA,
                                      GL_BLEND_EQUATION_RGB, GL_BLEND_EQUATION_ALPHA};
        for (int i = 0; i < 6; ++i) {
            glGetIntegerv(blendNames[i], &state.blend[i]);
        }
        glGetIntegerv(GL_POLYGON_MODE, state.polygonModes.data());
        glGetBooleanv(GL_COLOR_WRITEMASK, state.mask.data());
        glGetIntegerv(GL_VIEWPORT, state.viewport.data());
        glGetFloatv(GL_PROJECTION_MATRIX, state.projection.data());
        const GLenum capabilities[4] = {GL_BLEND, GL_COLOR_LOGIC_OP, GL_SCISSOR_TEST,
                                        GL_DEPTH_TEST};
        for (int i = 0; i < 4; ++i) {
            state.enabled[i] = glIsEnabled(capabilities[i]);
        }
        return state;
    }
    bool operator==(const DrawingState& other) const {
        return blend == other.blend && polygonModes == other.polygonModes && mask == other.mask &&
               viewport == other.viewport && projection == other.projection &&
               enabled == other.enabled;
    }
};

class UnderStateApp : public ofBaseApp {
public:
    UnderStateApp(ofBaseApp& circles, const StateChange& change)
        : circles_(circles), change_(change) {}
    void draw() override {
        change_.set();
        circles_.draw();
    }

private:
    ofBaseApp& circles_;
    const StateChange& change_;
};

class FrameOnScreenStates : public FrameOnScreen,
                            public testing::WithParamInterface<StateChange> {};

TEST_P(FrameOnScreenStates, CollectedUnderTheApplicationsStateGoOffscreen) {
    feed(randomBlock());
    UnderStateApp underState(app, GetParam());
    ofAttachApp(&underState);
    ofDisplayStep();
    ofAttachApp(&app);
    EXPECT_EQ(ofLastFrameOfCirclesAlone(), GetParam().kitsOwn);
    EXPECT_TRUE(samePixels(grabFrame(), grabWindow()));
    GetParam().reset();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_P(FrameOnScreenStates, StateChangedAfterTheFrameLeavesItsCaptureAsItWas) {
    feed(randomBlock());
    drawThe(Way::collected);
    ASSERT_TRUE(ofLastFrameOfCirclesAlone());
    const Frame window = grabWindow();
    GetParam().set();
    const DrawingState before = DrawingState::now();
    const Frame capture = grabFrame();
    EXPECT_TRUE(DrawingState::now() == before) << "the capture changed the drawing state";
    GetParam().reset();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_TRUE(samePixels(capture, window));
}

INSTANTIATE_TEST_SUITE_P(
    States, FrameOnScreenStates,
    testing::Values(
        StateChange{"additive_blending", [] { glBlendFunc(GL_ONE, GL_ONE); },
                    [] { glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); }, false},
        StateChange{"no_blending", [] { glDisable(GL_BLEND); }, [] { glEnable(GL_BLEND); }, true},
        StateChange{"xor_logic_op",
                    [] {
                        glEnable(GL_COLOR_LOGIC_OP);
                        glLogicOp(GL_XOR);
                    },
                    [] { glDisable(GL_COLOR_LOGIC_OP); }, false},
        StateChange{"outlined_polygons", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); },
                    [] { glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); }, false},
        StateChange{"scissor_box",
                    [] {
                        glEnable(GL_SCISSOR_TEST);
                        glScissor(100, 300, 200, 100);
                    },
                    [] { glDisable(GL_SCISSOR_TEST); }, false},
        StateChange{"red_masked", [] { glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE); },
                    [] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); }, false},
        StateChange{"depth_test", [] { glEnable(GL_DEPTH_TEST); }, [] { glDisable(GL_DEPTH_TEST); },
                    false}),
    [](const testing::TestParamInfo<StateChange>& info) { return std::string(info.param.name); });

// ---- What the window shows: the collected drawing against the literal one ----
//
// The kit may bring a frame to the window by more than one path (its own frame copied, or
// drawn straight into the window), so these read the window itself back from the X server
// after the swap. Every input below gives circles that hide parts of earlier ones in a
// different way: whole, by a run of corners, by the strip along the rim, not at all.

// A chord of three tones, as music fills a block.
Block musicBlock() {
    return blockOf([](int i, int channel) {
        const float t = static_cast<float>(i + 97 * channel) / 44100.0f;
        const float tau = 2.0f * static_cast<float>(M_PI);
        return 0.5f * std::sin(tau * 220.0f * t) + 0.3f * std::sin(tau * 330.0f * t) +
               0.15f * std::sin(tau * 1375.0f * t);
    });
}

// Large circles whose radius changes sign from one to the next: a circle and the one that
// hides it have opposite signs.
Block alternatingSignBlock() {
    return blockOf([](int i, int channel) { return (i + channel) % 2 == 0 ? 0.6f : -0.55f; });
}

// Radii of a few pixels either side of zero, where circles are too small for strips.
Block tinyCirclesBlock() {
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> radius(-6.0f, 6.0f);
    return blockOf([&](int, int) { return (radius(generator) - 10.0f) / 384.0f; });
}

const LiteralCase windowInputs[] = {
    {"silence", silentBlock},
    {"loud", constantBlock(0.5f)},
    {"loud_negative", constantBlock(-0.5f)},
    {"random", randomBlock()},
    {"noise", noiseBlock(31, 0.3f)},
    {"music", musicBlock()},
    {"rising", risingBlock()},
    {"falling", fallingBlock()},
    {"sine", sineBlock()},
    {"nearly_equal", nearlyEqualBlock()},
    {"bad_values", badValuesBlock()},
    {"alternating_sign", alternatingSignBlock()},
    {"tiny_circles", tinyCirclesBlock()},
};

const StateCase windowStates[] = {
    {"kit_defaults", [] {}, [] {}},
    {"blending_off", [] { glDisable(GL_BLEND); }, [] { glEnable(GL_BLEND); }},
    {"additive_blending", [] { glBlendFunc(GL_ONE, GL_ONE); },
     [] { glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); }},
    {"xor_logic_op",
     [] {
         glEnable(GL_COLOR_LOGIC_OP);
         glLogicOp(GL_XOR);
     },
     [] { glDisable(GL_COLOR_LOGIC_OP); }},
    {"outlined_polygons", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); },
     [] { glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); }},
    // Encoded only where the buffer drawn into is of an sRGB format, as the window may be.
    {"srgb_writes", [] { glEnable(GL_FRAMEBUFFER_SRGB); }, [] { glDisable(GL_FRAMEBUFFER_SRGB); }},
};

class WindowShows : public Picture {
protected:
    // Shows the app's frame and then the literal drawing of the same channels, reading the
    // window after each swap; they must match pixel for pixel.
    void expectWindowEqualsTheLiteralDrawing(const std::string& what) {
        const Frame fast = showAndGrabWindow();
        LiteralCirclesApp literal(channels, app.halfWidth, app.halfHeight);
        ofAttachApp(&literal);
        const Frame reference = showAndGrabWindow();
        ofAttachApp(&app);
        ASSERT_EQ(fast.rgb.size(), reference.rgb.size()) << what;
        long differing = 0;
        for (int y = 0; y < fast.height; ++y) {
            for (int x = 0; x < fast.width; ++x) {
                if (fast.at(x, y) != reference.at(x, y) && differing++ < 5) {
                    ADD_FAILURE() << what << ": at (" << x << "," << y << ") the window shows "
                                  << fast.at(x, y) << ", the literal drawing "
                                  << reference.at(x, y);
                }
            }
        }
        EXPECT_EQ(differing, 0) << what;
    }
};

class WindowShowsUnderState
    : public WindowShows,
      public testing::WithParamInterface<std::tuple<LiteralCase, StateCase>> {};

TEST_P(WindowShowsUnderState, CollectedFrameEqualsTheLiteralDrawing) {
    const auto& [input, state] = GetParam();
    feed(input.block);
    state.set();
    expectWindowEqualsTheLiteralDrawing(input.name);
    state.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Window, WindowShowsUnderState,
    testing::Combine(testing::ValuesIn(windowInputs), testing::ValuesIn(windowStates)),
    [](const testing::TestParamInfo<std::tuple<LiteralCase, StateCase>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// Many more blocks, from faint to far beyond full scale, each frame after the one before as a
// running program shows them.
TEST_F(WindowShows, NoiseOfEveryLoudnessEqualsTheLiteralDrawing) {
    const float amplitudes[] = {0.01f, 0.03f, 0.1f, 0.2f, 0.3f, 0.5f, 0.8f, 1.0f, 1.5f};
    unsigned seed = 1000;
    for (const float amplitude : amplitudes) {
        for (int repeat = 0; repeat < 3; ++repeat) {
            feed(noiseBlock(++seed, amplitude));
            expectWindowEqualsTheLiteralDrawing("noise of amplitude " + std::to_string(amplitude) +
                                                ", seed " + std::to_string(seed));
        }
    }
}

// ---- Circles anywhere: the kit's drawing of a list against the literal one ----

// Draws the circles in order through the kit.
class CirclesApp : public ofBaseApp {
public:
    explicit CirclesApp(std::vector<Circle> circles) : circles_(std::move(circles)) {}
    void draw() override {
        for (const Circle& c : circles_) {
            ofSetColor(c.colour.r, c.colour.g, c.colour.b, alpha_);
            ofCircle(c.x, c.y, c.radius);
        }
    }
    void setAlpha(int alpha) { alpha_ = alpha; }

private:
    const std::vector<Circle> circles_;
    int alpha_ = 255;
};

// The same circles the literal way: a colour, the corners and one triangle fan each.
class LiteralCirclesOfApp : public ofBaseApp {
public:
    LiteralCirclesOfApp(const std::vector<Circle>& circles, int alpha)
        : circles_(circles), alpha_(alpha) {}
    void draw() override {
        ofFlushDrawing();
        for (const Circle& c : circles_) {
            glColor4f(c.colour.r / 255.0f, c.colour.g / 255.0f, c.colour.b / 255.0f,
                      alpha_ / 255.0f);
            ofCircleCorners(c.x, c.y, c.radius, corners_);
            glVertexPointer(2, GL_FLOAT, 0, corners_.data());
            glDrawArrays(GL_TRIANGLE_FAN, 0, OF_CIRCLE_RESOLUTION);
        }
    }

private:
    const std::vector<Circle>& circles_;
    const int alpha_;
    ofCirclePoints corners_{};
};

// A colour of its own for each circle, so a circle missing or drawn in another's place shows.
Rgb colourNumber(int n) { return {(n * 53) % 256, (n * 97 + 40) % 256, (n * 151 + 80) % 256}; }

std::vector<Circle> numbered(std::vector<Circle> circles) {
    for (size_t n = 0; n < circles.size(); ++n) {
        circles[n].colour = colourNumber(static_cast<int>(n));
    }
    return circles;
}

// The centre's distance to a side of a large circle's 22-gon is cos(pi / 22) of its radius,
// 3.8 pixels short of the circle at radius 370. Small circles just inside the circle but
// beyond a side stick out of the polygon, and those a little further in lie inside it; all are
// drawn before it (within the batch's look-ahead, so it is weighed for each of them).
std::vector<Circle> smallCirclesNearALargePolygonsSides() {
    const float cx = 512.0f;
    const float cy = 384.0f;
    const float big = 370.0f;
    std::vector<Circle> circles;
    for (int side = 0; side < OF_CIRCLE_RESOLUTION; ++side) {
        const float angle = static_cast<float>((2 * side + 1) * M_PI / OF_CIRCLE_RESOLUTION);
        const float apart = side % 2 == 0 ? big - 1.6f : big * 0.98f - 2.5f;
        circles.push_back({cx + apart * std::cos(angle), cy + apart * std::sin(angle), 1.4f, {}});
    }
    // At corners, where the polygon reaches the circle.
    for (int corner = 0; corner < OF_CIRCLE_RESOLUTION; corner += 3) {
        const float angle = static_cast<float>(2 * corner * M_PI / OF_CIRCLE_RESOLUTION);
        circles.push_back(
            {cx + (big - 2.0f) * std::cos(angle), cy + (big - 2.0f) * std::sin(angle), 1.4f, {}});
    }
    circles.push_back({cx, cy, big, {}});
    return numbered(circles);
}

// Circles that the large circle drawn after them covers, yet reach past its 22-gon's sides
// (at cos(pi / 22) of its radius, 366.2 pixels) by 1.6 pixels, one at the middle of each side:
// within 0.998 of its radius, so a whole-hiding test that took the polygon to reach nearly
// as far as the circle would leave them out.
std::vector<Circle> circlesJustPastALargePolygonsSides() {
    const float cx = 512.0f;
    const float cy = 384.0f;
    const float big = 370.0f;
    const float small = 3.0f;
    const float apart = 364.8f; // reaching 367.8 from the centre
    std::vector<Circle> circles;
    for (int side = 0; side < OF_CIRCLE_RESOLUTION; ++side) {
        const float angle = static_cast<float>((2 * side + 1) * M_PI / OF_CIRCLE_RESOLUTION);
        circles.push_back({cx + apart * std::cos(angle), cy + apart * std::sin(angle), small, {}});
    }
    circles.push_back({cx, cy, big, {}});
    return numbered(circles);
}

// Circles straight above and below one another: some wholly outside a large circle drawn
// after them in the same column, one across its rim, a column of growing circles each
// hiding the last, and one of shrinking ones.
std::vector<Circle> circlesAboveAndBelowOneAnother() {
    std::vector<Circle> circles = {{300.0f, 90.0f, 40.0f, {}},  {300.0f, 690.0f, 45.0f, {}},
                                   {300.0f, 170.0f, 20.0f, {}}, {300.0f, 600.0f, 12.0f, {}},
                                   {300.0f, 184.0f, 6.0f, {}},  {300.0f, 384.0f, 200.0f, {}}};
    for (int k = 0; k < 12; ++k) {
        circles.push_back({700.0f, 60.0f + 50.0f * k, 10.0f + 6.0f * k, {}});
    }
    for (int k = 0; k < 12; ++k) {
        circles.push_back({900.0f, 60.0f + 55.0f * k, 80.0f - 6.0f * k, {}});
    }
    return numbered(circles);
}

// Along both diagonals, growing and overlapping.
std::vector<Circle> circlesAlongTheDiagonals() {
    std::vector<Circle> circles;
    for (int k = 0; k < 30; ++k) {
        circles.push_back({40.0f + 30.0f * k, 30.0f + 23.0f * k, 8.0f + 2.5f * k, {}});
        circles.push_back({1000.0f - 30.0f * k, 30.0f + 23.0f * k, 70.0f - 2.0f * k, {}});
    }
    return numbered(circles);
}

// Anywhere in the window, of any size, from a fixed seed so a failure repeats.
std::vector<Circle> scatteredCircles() {
    std::mt19937 generator(1618);
    std::uniform_real_distribution<float> x(-40.0f, 1064.0f);
    std::uniform_real_distribution<float> y(-40.0f, 808.0f);
    std::uniform_real_distribution<float> radius(-120.0f, 160.0f);
    std::vector<Circle> circles;
    for (int n = 0; n < 400; ++n) {
        circles.push_back({x(generator), y(generator), radius(generator), {}});
    }
    return numbered(circles);
}

struct CirclesCase {
    const char* name;
    std::vector<Circle> circles;
};

std::ostream& operator<<(std::ostream& out, const CirclesCase& c) { return out << c.name; }

class CirclesAnywhere : public FrameOnScreen, public testing::WithParamInterface<CirclesCase> {
protected:
    // The kit's frame in the window and its capture, against the literal drawing's window.
    void expectKitFrameIsTheLiteralDrawing(CirclesApp& kit, int alpha) {
        ofAttachApp(&kit);
        ofDisplayStep();
        const Frame window = grabWindow();
        const Frame capture = grabFrame();
        LiteralCirclesOfApp literal(GetParam().circles, alpha);
        ofAttachApp(&literal);
        ofDisplayStep();
        const Frame expected = grabWindow();
        ofAttachApp(&app);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_TRUE(samePixels(window, expected)) << "the window";
        EXPECT_TRUE(samePixels(capture, expected)) << "the capture";
    }
};

TEST_P(CirclesAnywhere, FrameEqualsTheLiteralDrawing) {
    CirclesApp kit(GetParam().circles);
    expectKitFrameIsTheLiteralDrawing(kit, 255);
}

// Translucent colours with blending off replace what is under them as opaque ones do; the
// capture, drawing the frame's circles again, must draw them so too, also once the
// application has turned blending back on.
TEST_P(CirclesAnywhere, TranslucentColoursWithBlendingOffCaptureAsTheWindowShows) {
    for (const int alpha : {0, 90, 254}) {
        SCOPED_TRACE("alpha " + std::to_string(alpha));
        CirclesApp kit(GetParam().circles);
        kit.setAlpha(alpha);
        glDisable(GL_BLEND);
        ofAttachApp(&kit);
        ofDisplayStep();
        ASSERT_TRUE(ofLastFrameOfCirclesAlone()) << "the frame was not one of circles alone";
        const Frame window = grabWindow();
        const Frame capture = grabFrame();
        glEnable(GL_BLEND);
        const Frame captureUnderBlending = grabFrame();

        glDisable(GL_BLEND);
        LiteralCirclesOfApp literal(GetParam().circles, alpha);
        ofAttachApp(&literal);
        ofDisplayStep();
        const Frame expected = grabWindow();
        glEnable(GL_BLEND);
        ofAttachApp(&app);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_TRUE(samePixels(window, expected)) << "the window";
        EXPECT_TRUE(samePixels(capture, expected)) << "the capture";
        EXPECT_TRUE(samePixels(captureUnderBlending, expected))
            << "the capture after blending was turned back on";
    }
}

// With the kit's blending, translucent circles blend in the window and in the capture alike.
TEST_P(CirclesAnywhere, TranslucentColoursBlendedCaptureAsTheWindowShows) {
    CirclesApp kit(GetParam().circles);
    kit.setAlpha(120);
    expectKitFrameIsTheLiteralDrawing(kit, 120);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CirclesAnywhere,
    testing::Values(
        CirclesCase{"near_a_large_polygons_sides", smallCirclesNearALargePolygonsSides()},
        CirclesCase{"just_past_a_large_polygons_sides", circlesJustPastALargePolygonsSides()},
        CirclesCase{"above_and_below", circlesAboveAndBelowOneAnother()},
        CirclesCase{"along_the_diagonals", circlesAlongTheDiagonals()},
        CirclesCase{"scattered", scatteredCircles()}),
    [](const testing::TestParamInfo<CirclesCase>& info) { return std::string(info.param.name); });

// ---- Mouse events before the first frame ----
//
// Run by a test of their own (picture.first_frame), in a process that has drawn no frame.

// Counts the mouse hooks the kit calls.
class MouseCountingApp : public ofBaseApp {
public:
    void mouseMoved(int, int) override { ++moved; }
    void mouseDragged(int, int, int) override { ++dragged; }
    void mousePressed(int, int, int) override { ++pressed; }
    void mouseReleased() override { ++releasedPlain; }
    void mouseReleased(int, int, int) override { ++released; }

    int moved = 0;
    int dragged = 0;
    int pressed = 0;
    int released = 0;
    int releasedPlain = 0;
};

struct MouseEvent {
    const char* name;
    void (*send)(int x, int y);
    int MouseCountingApp::*counter;
};

const MouseEvent mouseEvents[] = {
    {"press", [](int x, int y) { ofMouseButtonStep(GLUT_LEFT_BUTTON, GLUT_DOWN, x, y); },
     &MouseCountingApp::pressed},
    {"release", [](int x, int y) { ofMouseButtonStep(GLUT_RIGHT_BUTTON, GLUT_UP, x, y); },
     &MouseCountingApp::released},
    {"release without a position",
     [](int x, int y) { ofMouseButtonStep(GLUT_RIGHT_BUTTON, GLUT_UP, x, y); },
     &MouseCountingApp::releasedPlain},
    {"drag", [](int x, int y) { ofMouseMotionStep(x, y, true); }, &MouseCountingApp::dragged},
    {"move", [](int x, int y) { ofMouseMotionStep(x, y, false); }, &MouseCountingApp::moved},
};

TEST(FirstFrame, MouseEventsBeforeItAreDroppedAndCountAfterIt) {
    ASSERT_EQ(ofGetFrameNum(), 0) << "run this test in a process of its own";
    MouseCountingApp app;
    app.mouseX = -7;
    app.mouseY = -9;
    ofAttachApp(&app);
    for (const MouseEvent& event : mouseEvents) {
        event.send(40, 50);
        EXPECT_EQ(app.*event.counter, 0) << event.name << " before the first frame";
    }
    EXPECT_EQ(app.mouseX, -7) << "the position changed before the first frame";
    EXPECT_EQ(app.mouseY, -9) << "the position changed before the first frame";

    ofDisplayStep();
    ASSERT_EQ(ofGetFrameNum(), 1);
    for (const MouseEvent& event : mouseEvents) {
        const int before = app.*event.counter;
        event.send(60, 70);
        EXPECT_EQ(app.*event.counter, before + 1) << event.name << " after the first frame";
        EXPECT_EQ(app.mouseX, 60) << event.name;
        EXPECT_EQ(app.mouseY, 70) << event.name;
        app.mouseX = app.mouseY = 0;
    }
    ofAttachApp(&idleApp);
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The window as the program makes it; its callbacks let GLUT report resizes.
    static ofAppGlutWindow glutWindow;
    ofSetupOpenGL(&glutWindow, 1024, 768, 0);
    glutWindow.initializeWindow(&idleApp);
    // Wholly on the screen, so that the X server gives back all of what the window shows.
    if (!moveWindowToScreenCorner()) {
        std::cerr << "cannot move the window to the screen's corner\n";
        return 1;
    }
    return RUN_ALL_TESTS();
}
