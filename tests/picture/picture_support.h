#pragma once
// What the picture tests share: frames read back from the kit and from the X server, the
// window's size, the blocks they feed and the app that draws them, and the literal drawing
// they are compared with. The window is made once by main() in picture_test.cpp.

#include "ofCircleGeometry.h"
#include "ofKitInternal.h"
#include "testApp.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

extern ofBaseApp idleApp; // attached between tests, so GLUT never reaches a finished test's app

struct Rgb {
    int r, g, b;
};
inline bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
inline bool operator!=(Rgb a, Rgb b) { return !(a == b); }
std::ostream& operator<<(std::ostream& out, Rgb c);

constexpr Rgb grey{200, 200, 200};
constexpr Rgb cyan{0, 255, 255};

inline Rgb leftColour(int i) { return {255, 0, i}; }
inline Rgb rightColour(int i) { return {0, i, 255}; }

// A frame as read back: rows top first, RGB.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;

    Rgb at(int x, int y) const {
        const unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// A capture of the whole window, as `p` takes it.
Frame grabFrame();
// What the X server shows of the window.
Frame grabWindow();
// A display step, then what the X server shows.
Frame showAndGrabWindow();
testing::AssertionResult samePixels(const Frame& actual, const Frame& expected);

// Resizes the real window and waits until GLUT has reported the size through the kit's
// reshape step (false if it never did).
bool resizeWindow(int width, int height);
// The same, with no frame drawn for it.
bool resizeWindowWithoutDrawing(int width, int height);
// A display callback that draws nothing, for GLUT to call while no frame is wanted.
void displayNothing();

struct Channels {
    std::array<float, channelLength> left{};
    std::array<float, channelLength> right{};
};

struct Circle {
    float x, y, radius;
    Rgb colour;
};

// In drawing order: for each index the left channel's circle, then the right one's. Centres
// step along each half of the width; the radius is the sample scaled by half the height, plus
// 10 (so silence is a row of radius-10 circles).
std::vector<Circle> circlesOf(const Channels& channels, float halfWidth, float halfHeight);

// One block the audio thread delivers: `frames` frames, zero except the samples listed.
struct Block {
    int frames;
    std::vector<std::pair<int, float>> left;
    std::vector<std::pair<int, float>> right;
};

class Picture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(resizeWindow(1024, 768));
        // As setup() leaves the app, without opening the audio stream.
        app.left = std::make_unique<float[]>(channelLength);
        app.right = std::make_unique<float[]>(channelLength);
        app.halfWidth = halfOf(ofGetWidth());
        app.halfHeight = halfOf(ofGetHeight());
        ASSERT_EQ(app.halfWidth, 512.0f);
        ASSERT_EQ(app.halfHeight, 384.0f);
        ofAttachApp(&app);
    }
    void TearDown() override { ofAttachApp(&idleApp); }

    // Delivers the block as the audio thread would, and notes what the channels now hold.
    void feed(const Block& block) {
        std::vector<float> interleaved(2 * static_cast<size_t>(block.frames), 0.0f);
        for (const auto& [frame, value] : block.left) {
            interleaved[2 * frame] = value;
        }
        for (const auto& [frame, value] : block.right) {
            interleaved[2 * frame + 1] = value;
        }
        app.audioReceived(interleaved.data(), block.frames, 2);
        for (int i = 0; i < std::min(block.frames, channelLength); ++i) {
            channels.left[i] = interleaved[2 * i];
            channels.right[i] = interleaved[2 * i + 1];
        }
    }

    Frame drawFrame() {
        ofDisplayStep();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return grabFrame();
    }

    std::vector<Circle> expectedCircles() const {
        return circlesOf(channels, app.halfWidth, app.halfHeight);
    }

    testApp app;
    Channels channels;
};

extern const Block silentBlock;
Block constantBlock(float value);
// Samples over the whole range and beyond, from a fixed seed so a failure repeats.
Block randomBlock();
// Uniform samples in [-amplitude, amplitude].
Block noiseBlock(unsigned seed, float amplitude);

// Each channel from a function of the sample's index.
template <typename Sample> Block blockOf(Sample sample) {
    Block block{256, {}, {}};
    for (int i = 0; i < channelLength; ++i) {
        block.left.emplace_back(i, sample(i, 0));
        block.right.emplace_back(i, sample(i, 1));
    }
    return block;
}

// Draws the same frame the literal way, with nothing collected: for each circle its colour,
// one client-side array of its corners and one triangle fan, blending on as the kit sets it.
// It is drawing of its own, so it tells the kit first.
class LiteralCirclesApp : public ofBaseApp {
public:
    LiteralCirclesApp(const Channels& channels, float halfWidth, float halfHeight)
        : channels_(channels), halfWidth_(halfWidth), halfHeight_(halfHeight) {}

    void draw() override {
        ofFlushDrawing();
        for (int i = 0; i < channelLength; ++i) {
            const float offset = (halfWidth_ * static_cast<float>(i)) / 256.0f;
            drawFan(leftColour(i), offset, channels_.left[i]);
            drawFan(rightColour(i), halfWidth_ + offset, channels_.right[i]);
        }
    }

private:
    void drawFan(Rgb colour, float x, float sample) {
        glColor4f(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, 1.0f);
        ofCircleCorners(x, halfHeight_, sample * halfHeight_ + 10.0f, corners_);
        glVertexPointer(2, GL_FLOAT, 0, corners_.data());
        glDrawArrays(GL_TRIANGLE_FAN, 0, OF_CIRCLE_RESOLUTION);
    }

    const Channels& channels_;
    float halfWidth_;
    float halfHeight_;
    ofCirclePoints corners_{};
};
