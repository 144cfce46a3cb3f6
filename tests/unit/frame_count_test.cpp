// The runner's frame count over a long run: past 2^31 frames (about 66 days at 373 frames a
// second) and past 2^32, where a 32-bit count would be back at 0, the rules that look at the
// count stay as they are after the first frames, and ofGetFrameNum stays at INT_MAX.

#include "ofAppRunner.h"
#include "ofBaseApp.h"
#include "ofKitInternal.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>

namespace {

// Counts the mouse reports the runner passes on.
class MouseCounter : public ofBaseApp {
public:
    void mousePressed(int, int, int) override { ++presses; }
    void mouseMoved(int, int) override { ++moves; }
    int presses = 0;
    int moves = 0;
};

struct CountCase {
    std::uint64_t framesDisplayed;
    int frameNum;       // what ofGetFrameNum gives
    bool firstFrame;    // the window gets its size again, the mouse is not reported
    bool clearedAnyway; // cleared without automatic clearing
};

void PrintTo(const CountCase& c, std::ostream* out) {
    *out << c.framesDisplayed << " frames displayed";
}

constexpr std::uint64_t twoTo31 = std::uint64_t{1} << 31;
constexpr std::uint64_t twoTo32 = std::uint64_t{1} << 32;

class FrameCount : public testing::TestWithParam<CountCase> {
protected:
    void SetUp() override {
        ofAttachApp(&app);
        ofSetFramesDisplayed(GetParam().framesDisplayed);
    }
    void TearDown() override {
        ofSetFramesDisplayed(0);
        ofAttachApp(nullptr);
    }
    MouseCounter app;
};

TEST_P(FrameCount, KeepsTheRulesOfALongRun) {
    const CountCase c = GetParam();
    EXPECT_EQ(ofFramesDisplayed(), c.framesDisplayed);
    EXPECT_EQ(ofGetFrameNum(), c.frameNum);
    EXPECT_EQ(ofAppGlutWindow().getFrameNum(), c.frameNum);
    EXPECT_EQ(ofIsFirstFrame(ofFramesDisplayed()), c.firstFrame);
    EXPECT_EQ(ofFrameIsCleared(false, ofFramesDisplayed()), c.clearedAnyway);
    EXPECT_TRUE(ofFrameIsCleared(true, ofFramesDisplayed()));

    ofMouseButtonStep(GLUT_LEFT_BUTTON, GLUT_DOWN, 10, 20);
    ofMouseMotionStep(30, 40, false);
    const int reported = c.firstFrame ? 0 : 1;
    EXPECT_EQ(app.presses, reported);
    EXPECT_EQ(app.moves, reported);
    EXPECT_EQ(app.mouseX, c.firstFrame ? 0 : 30);
}

INSTANTIATE_TEST_SUITE_P(Counts, FrameCount,
                         testing::Values(CountCase{0, 0, true, true}, CountCase{1, 1, false, true},
                                         CountCase{3, 3, false, false},
                                         CountCase{INT_MAX - 1, INT_MAX - 1, false, false},
                                         CountCase{INT_MAX, INT_MAX, false, false},
                                         CountCase{twoTo31, INT_MAX, false, false},
                                         CountCase{twoTo31 + 1, INT_MAX, false, false},
                                         CountCase{twoTo32 - 1, INT_MAX, false, false},
                                         CountCase{twoTo32, INT_MAX, false, false},
                                         CountCase{twoTo32 + 2, INT_MAX, false, false},
                                         CountCase{UINT64_MAX, INT_MAX, false, false}));

} // namespace
