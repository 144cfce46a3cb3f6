// Frames that repeat the last one are shown from its kept pixels: the window and a capture must
// still be the literal drawing of the frame's circles, pixel for pixel, whatever came before.
// GLX leaves the back buffer undefined after a swap; Mesa's software driver happens to keep
// it, so the tests write over it between frames, as another driver might leave it.

#define GL_GLEXT_PROTOTYPES // before the first OpenGL header, for the framebuffer calls
#include "picture_support.h"
#include "x_server.h"

#include <GL/freeglut.h>
#include <GL/glext.h>

#include <functional>
#include <limits>
#include <string>
#include <tuple>

namespace {

// What GLX may leave in the back buffer after a swap: anything, here magenta.
void scribbleOnTheBackBuffer() {
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(bound));
}

// Unmaps the window and maps it again, as a window manager does when it iconifies and
// restores one; what the X server held of it is gone.
bool hideAndShowWindow() {
    glutDisplayFunc(displayNothing);
    glutHideWindow();
    for (int round = 0; round < 3; ++round) {
        waitForXServer();
        glutMainLoopEvent();
    }
    glutShowWindow();
    for (int round = 0; round < 3; ++round) {
        waitForXServer();
        glutMainLoopEvent();
    }
    glutDisplayFunc(ofDisplayStep);
    return moveWindowToScreenCorner();
}

class RepeatedFrame : public Picture {
protected:
    void TearDown() override {
        ofSetBackgroundAuto(true);
        ofBackground(200, 200, 200);
        Picture::TearDown();
    }

    // A display step of the attached app with the back buffer written over first; whether
    // it repeated the frame before.
    bool display() {
        scribbleOnTheBackBuffer();
        ofDisplayStep();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return ofLastFrameRepeated();
    }

    // The window after a frame of the latest channels drawn the literal way.
    Frame literalWindow() {
        LiteralCirclesApp literal(channels, app.halfWidth, app.halfHeight);
        ofAttachApp(&literal);
        const Frame window = showAndGrabWindow();
        ofAttachApp(&app);
        return window;
    }

    // Shows the latest channels again, which must repeat; the window, its capture, and the
    // window after one more repeat are the literal drawing.
    void expectRepeatIsTheLiteralDrawing(const std::string& what) {
        EXPECT_TRUE(display()) << what << ": the frame was drawn again";
        const Frame window = grabWindow();
        const Frame capture = grabFrame();
        EXPECT_TRUE(display()) << what << ": the second repeat was drawn again";
        const Frame again = grabWindow();
        const Frame expected = literalWindow();
        EXPECT_TRUE(samePixels(window, expected)) << what << ": the window";
        EXPECT_TRUE(samePixels(capture, expected)) << what << ": its capture";
        EXPECT_TRUE(samePixels(again, expected)) << what << ": the window after another repeat";
    }
};

struct InputCase {
    const char* name;
    Block block;
};

std::ostream& operator<<(std::ostream& out, const InputCase& c) { return out << c.name; }

// Band-shaped frames (silence, loud), one reaching past every edge (random) and one whose
// drawn part cannot be told (infinite radii): each kept and shown another way.
const InputCase inputs[] = {
    {"silence", silentBlock},
    {"loud", constantBlock(0.5f)},
    {"random", randomBlock()},
    {"infinite", constantBlock(std::numeric_limits<float>::infinity())},
};

class RepeatedInputs : public RepeatedFrame, public testing::WithParamInterface<InputCase> {};

// A repeat right after a change shows the new circles, not the frame before them.
TEST_P(RepeatedInputs, RepeatAfterAChangeShowsTheNewFrame) {
    feed(noiseBlock(3, 0.4f));
    display();
    EXPECT_TRUE(display()) << "the same block twice was drawn again";
    feed(GetParam().block);
    EXPECT_FALSE(display()) << "a new block was not drawn";
    expectRepeatIsTheLiteralDrawing("after a change");
}

// Whatever happens to the window or the kept frame between two frames of the same circles,
// the repeat shows them as the literal drawing does.
struct Between {
    const char* name;
    std::function<bool()> happen; // false when it could not be done
};

std::ostream& operator<<(std::ostream& out, const Between& b) { return out << b.name; }

const Between betweens[] = {
    {"nothing", [] { return true; }},
    {"a_capture", [] { return grabFrame().width == 1024; }},
    {"hidden_and_shown_again", [] { return hideAndShowWindow(); }},
    {"resized_and_back",
     [] { return resizeWindowWithoutDrawing(700, 500) && resizeWindowWithoutDrawing(1024, 768); }},
};

class RepeatedBetween : public RepeatedFrame,
                        public testing::WithParamInterface<std::tuple<InputCase, Between>> {};

TEST_P(RepeatedBetween, RepeatIsTheLiteralDrawing) {
    const auto& [input, between] = GetParam();
    feed(input.block);
    display();
    ASSERT_TRUE(between.happen()) << between.name;
    expectRepeatIsTheLiteralDrawing(between.name);
}

INSTANTIATE_TEST_SUITE_P(Inputs, RepeatedInputs, testing::ValuesIn(inputs),
                         [](const testing::TestParamInfo<InputCase>& info) {
                             return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Inputs, RepeatedBetween,
                         testing::Combine(testing::ValuesIn(inputs), testing::ValuesIn(betweens)),
                         [](const testing::TestParamInfo<std::tuple<InputCase, Between>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// After a resize to another size the first frame is drawn in full and the next repeats it at
// that size; back at the first size, the same.
TEST_F(RepeatedFrame, RepeatAfterAResizeShowsTheFrameAtTheNewSize) {
    feed(constantBlock(0.5f));
    display();
    EXPECT_TRUE(display());
    for (const auto& [width, height] : {std::pair{800, 600}, {1280, 1000}, {1024, 768}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        ASSERT_TRUE(resizeWindowWithoutDrawing(width, height)) << size;
        EXPECT_FALSE(display()) << size << ": the first frame at a new size repeated";
        expectRepeatIsTheLiteralDrawing("at " + size);
    }
}

// ---- The rule: a frame repeats only when everything that makes its pixels is the same ----

struct Disc {
    float x, y, radius;
    int r, g, b, a;
    bool outlined;
};

// Overlapping circles, one translucent so that blending shows.
const std::vector<Disc> baseDiscs = {
    {300.0f, 300.0f, 120.0f, 200, 30, 30, 255, false},
    {380.0f, 330.0f, 90.0f, 30, 200, 30, 128, false},
    {700.0f, 500.0f, 150.0f, 30, 30, 200, 255, false},
    {720.0f, 480.0f, 40.0f, 250, 250, 0, 255, false},
};

// What a frame draws: its discs, with a translation and viewport of the application's own,
// and drawing of its own before them.
struct Drawing {
    std::vector<Disc> discs = baseDiscs;
    float shift = 0.0f; // the model-view matrix moved this far right
    bool halfViewport = false;
    bool ownDrawing = false; // an ofFlushDrawing() before the circles
};

// Draws a Drawing through the kit's collection.
class DiscsApp : public ofBaseApp {
public:
    explicit DiscsApp(const Drawing& drawing) : drawing_(drawing) {}
    void draw() override {
        if (drawing_.ownDrawing) {
            ofFlushDrawing();
        }
        prepare(drawing_);
        for (const Disc& d : drawing_.discs) {
            ofSetColor(d.r, d.g, d.b, d.a);
            if (d.outlined) {
                ofNoFill();
            }
            ofCircle(d.x, d.y, d.radius);
            ofFill();
        }
    }
    static void prepare(const Drawing& drawing) {
        if (drawing.shift != 0.0f) {
            glTranslatef(drawing.shift, 0.0f, 0.0f);
        }
        if (drawing.halfViewport) {
            glViewport(0, 0, ofGetWidth() / 2, ofGetHeight() / 2);
        }
    }

private:
    const Drawing& drawing_;
};

// The same the literal way: a colour, the corners and one fan (or line loop) each.
class LiteralDiscsApp : public ofBaseApp {
public:
    explicit LiteralDiscsApp(const Drawing& drawing) : drawing_(drawing) {}
    void draw() override {
        ofFlushDrawing();
        DiscsApp::prepare(drawing_);
        for (const Disc& d : drawing_.discs) {
            glColor4f(d.r / 255.0f, d.g / 255.0f, d.b / 255.0f, d.a / 255.0f);
            ofCircleCorners(d.x, d.y, d.radius, corners_);
            glVertexPointer(2, GL_FLOAT, 0, corners_.data());
            glDrawArrays(d.outlined ? GL_LINE_LOOP : GL_TRIANGLE_FAN, 0, OF_CIRCLE_RESOLUTION);
        }
    }

private:
    const Drawing& drawing_;
    ofCirclePoints corners_{};
};

// A second frame after one of baseDiscs: what it changes, and whether it repeats the first
// (and whether a third like it repeats the second).
struct RuleCase {
    const char* name;
    std::function<void(Drawing&)> change;
    std::function<void()> set;   // drawing state for the second and third frames
    std::function<void()> reset; // and back
    bool secondRepeats;
    bool thirdRepeats;
};

std::ostream& operator<<(std::ostream& out, const RuleCase& c) { return out << c.name; }

void noChange(Drawing&) {}
void noState() {}

const RuleCase ruleCases[] = {
    {"nothing", noChange, noState, noState, true, true},
    {"a_centre", [](Drawing& d) { d.discs[2].x += 0.25f; }, noState, noState, false, true},
    {"a_radius", [](Drawing& d) { d.discs[0].radius += 0.25f; }, noState, noState, false, true},
    {"a_colour", [](Drawing& d) { d.discs[3].g -= 1; }, noState, noState, false, true},
    {"an_alpha", [](Drawing& d) { d.discs[1].a = 129; }, noState, noState, false, true},
    {"the_order", [](Drawing& d) { std::swap(d.discs[2], d.discs[3]); }, noState, noState, false,
     true},
    {"one_circle_fewer", [](Drawing& d) { d.discs.pop_back(); }, noState, noState, false, true},
    {"one_circle_more",
     [](Drawing& d) {
         d.discs.push_back({100.0f, 600.0f, 30.0f, 0, 0, 0, 255, false});
     },
     noState, noState, false, true},
    {"an_outlined_circle", [](Drawing& d) { d.discs[0].outlined = true; }, noState, noState, false,
     false},
    {"the_model_view", [](Drawing& d) { d.shift = 3.0f; }, noState, noState, false, true},
    {"the_viewport", [](Drawing& d) { d.halfViewport = true; }, noState, noState, false, true},
    {"drawing_of_its_own", [](Drawing& d) { d.ownDrawing = true; }, noState, noState, false, false},
    {"the_background", noChange, [] { ofBackground(201, 200, 200); },
     [] { ofBackground(200, 200, 200); }, false, true},
    {"no_clearing", noChange, [] { ofSetBackgroundAuto(false); }, [] { ofSetBackgroundAuto(true); },
     false, false},
    {"blending_off", noChange, [] { glDisable(GL_BLEND); }, [] { glEnable(GL_BLEND); }, false,
     true},
    {"additive_blending", noChange, [] { glBlendFunc(GL_ONE, GL_ONE); },
     [] { glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); }, false, false},
    {"srgb_writes", noChange, [] { glEnable(GL_FRAMEBUFFER_SRGB); },
     [] { glDisable(GL_FRAMEBUFFER_SRGB); }, false, false},
};

class RepeatRule : public RepeatedFrame, public testing::WithParamInterface<RuleCase> {
protected:
    // Three frames (the base drawing, then the changed one twice) of `app`'s kind, after the
    // window's first frames; the windows after the second and third, and which repeated.
    template <typename App>
    void showThreeFrames(std::array<Frame, 2>& windows, std::array<bool, 2>& repeated) {
        const RuleCase& c = GetParam();
        while (ofGetFrameNum() < 3) {
            ofDisplayStep(); // cleared whatever the setting
        }
        Drawing drawing;
        App drawer(drawing);
        ofAttachApp(&drawer);
        display();
        c.change(drawing);
        c.set();
        for (int frame = 0; frame < 2; ++frame) {
            repeated[frame] = display();
            windows[frame] = grabWindow();
        }
        c.reset();
        ofAttachApp(&app);
    }
};

TEST_P(RepeatRule, OnlyAFrameThatDrawsTheSamePixelsRepeats) {
    const RuleCase& c = GetParam();
    std::array<Frame, 2> kit;
    std::array<bool, 2> repeated{};
    showThreeFrames<DiscsApp>(kit, repeated);
    std::array<Frame, 2> literal;
    std::array<bool, 2> literalRepeated{};
    showThreeFrames<LiteralDiscsApp>(literal, literalRepeated);
    EXPECT_EQ(repeated[0], c.secondRepeats) << "the second frame";
    EXPECT_EQ(repeated[1], c.thirdRepeats) << "the third frame";
    EXPECT_FALSE(literalRepeated[0] || literalRepeated[1]) << "drawing of its own repeated";
    EXPECT_TRUE(samePixels(kit[0], literal[0])) << "the window after the second frame";
    EXPECT_TRUE(samePixels(kit[1], literal[1])) << "the window after the third frame";
}

INSTANTIATE_TEST_SUITE_P(Changes, RepeatRule, testing::ValuesIn(ruleCases),
                         [](const testing::TestParamInfo<RuleCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
