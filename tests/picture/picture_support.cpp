#include "picture_support.h"

#include "x_server.h"

#include <GL/freeglut.h>

#include <random>
#include <sstream>

ofBaseApp idleApp;

std::ostream& operator<<(std::ostream& out, Rgb c) {
    return out << "(" << c.r << "," << c.g << "," << c.b << ")";
}

Frame grabFrame() {
    ofImage image;
    image.grabScreen(0, 0, ofGetWidth(), ofGetHeight());
    Frame frame;
    frame.width = image.getWidth();
    frame.height = image.getHeight();
    frame.rgb.assign(image.getPixels(),
                     image.getPixels() + static_cast<size_t>(frame.width) * frame.height * 3);
    return frame;
}

// Resizes the real window and waits until GLUT has reported the size through the kit's
// reshape step. Each round sends what is pending, waits for the X server to handle it, and
// dispatches the events that came of it; there is no window manager to refuse or delay it.
bool resizeWindow(int width, int height) {
    if (ofGetWidth() == width && ofGetHeight() == height) {
        return true;
    }
    glutReshapeWindow(width, height);
    for (int round = 0; round < 20; ++round) {
        glutMainLoopEvent();
        if (ofGetWidth() == width && ofGetHeight() == height) {
            return true;
        }
        waitForXServer();
    }
    return false;
}

void displayNothing() {}

bool resizeWindowWithoutDrawing(int width, int height) {
    glutDisplayFunc(displayNothing);
    const bool resized = resizeWindow(width, height);
    glutDisplayFunc(ofDisplayStep);
    return resized;
}

std::vector<Circle> circlesOf(const Channels& channels, float halfWidth, float halfHeight) {
    std::vector<Circle> circles;
    for (int i = 0; i < channelLength; ++i) {
        const float offset = halfWidth * static_cast<float>(i) / 256.0f;
        circles.push_back(
            {offset, halfHeight, channels.left[i] * halfHeight + 10.0f, leftColour(i)});
        circles.push_back({halfWidth + offset, halfHeight, channels.right[i] * halfHeight + 10.0f,
                           rightColour(i)});
    }
    return circles;
}

const Block silentBlock{256, {}, {}};

Block constantBlock(float value) {
    Block block{256, {}, {}};
    for (int i = 0; i < channelLength; ++i) {
        block.left.emplace_back(i, value);
        block.right.emplace_back(i, value);
    }
    return block;
}

// Samples over the whole range and beyond, from a fixed seed so a failure repeats.
Block randomBlock() {
    std::mt19937 generator(20261222);
    std::uniform_real_distribution<float> sample(-1.2f, 1.2f);
    Block block{256, {}, {}};
    for (int i = 0; i < channelLength; ++i) {
        block.left.emplace_back(i, sample(generator));
        block.right.emplace_back(i, sample(generator));
    }
    return block;
}

// What the X server shows of the window.
Frame grabWindow() {
    Frame frame;
    frame.width = ofGetWidth();
    frame.height = ofGetHeight();
    EXPECT_TRUE(grabWindowPixels(frame.width, frame.height, frame.rgb))
        << "the X server would not give the window's pixels";
    return frame;
}

testing::AssertionResult samePixels(const Frame& actual, const Frame& expected) {
    if (actual.width != expected.width || actual.height != expected.height) {
        return testing::AssertionFailure()
               << actual.width << "x" << actual.height << " where " << expected.width << "x"
               << expected.height << " was expected";
    }
    long differing = 0;
    std::ostringstream examples;
    for (int y = 0; y < actual.height; ++y) {
        for (int x = 0; x < actual.width; ++x) {
            if (actual.at(x, y) != expected.at(x, y) && ++differing <= 5) {
                examples << "  (" << x << "," << y << ") is " << actual.at(x, y) << ", must be "
                         << expected.at(x, y) << "\n";
            }
        }
    }
    if (differing == 0) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << differing << " pixels differ:\n" << examples.str();
}

Frame showAndGrabWindow() {
    ofDisplayStep();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return grabWindow();
}

// Uniform samples in [-amplitude, amplitude].
Block noiseBlock(unsigned seed, float amplitude) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> sample(-amplitude, amplitude);
    return blockOf([&](int, int) { return sample(generator); });
}
