#pragma once
// Sonorbit: the live sound of the default input as two rows of circles.

#include "ofMain.h"

#include "channelExchange.h"

#include <ctime>
#include <memory>
#include <string>

class testApp : public ofBaseApp {
public:
    void setup() override;
    void update() override;
    void draw() override;

    void windowResized(int w, int h) override;
    void keyPressed(int key) override;
    void keyReleased(int key) override;

    using ofBaseApp::mouseReleased;
    void mouseMoved(int x, int y) override;
    void mouseDragged(int x, int y, int button) override;
    void mousePressed(int x, int y, int button) override;
    void mouseReleased(int x, int y, int button) override;

    // Audio thread.
    void audioReceived(float* input, int bufferSize, int nChannels) override;

    // Channel buffers: the latest block of each input channel, zeros until one arrives.
    std::unique_ptr<float[]> left;
    std::unique_ptr<float[]> right;
    float halfWidth = 0.0f;
    float halfHeight = 0.0f;

private:
    ChannelExchange exchange;
};

// The layout value for a window dimension: its half in whole pixels.
float halfOf(int pixels);

// Only `p` saves a screenshot.
bool isScreenshotKey(int key);

// "screenshot_2010-3-7_9-5_3.png" for 09:05:03 on 7 March 2010: unpadded local time.
std::string screenshotName(const std::tm& localTime);

// Copies frames of an interleaved stereo block into the channel buffers: the first
// min(frames, 256), channel 1 from even positions, channel 2 from odd ones.
void deinterleave(const float* input, int frames, float* left, float* right);
