#include "testApp.h"

#include <algorithm>

namespace {

constexpr int screenshotKey = 'p';
constexpr float positionDivisor = 256.0f;
constexpr float radiusOffset = 10.0f;

} // namespace

float halfOf(int pixels) { return static_cast<float>(pixels / 2); }

bool isScreenshotKey(int key) { return key == screenshotKey; }

std::string screenshotName(const std::tm& localTime) {
    const std::string stamp =
        "_" + ofToString(localTime.tm_year + 1900) + "-" + ofToString(localTime.tm_mon + 1) + "-" +
        ofToString(localTime.tm_mday) + "_" + ofToString(localTime.tm_hour) + "-" +
        ofToString(localTime.tm_min) + "_" + ofToString(localTime.tm_sec);
    return "screenshot" + stamp + ".png";
}

void deinterleave(const float* input, int frames, float* left, float* right) {
    const int n = std::min(frames, channelLength);
    for (int i = 0; i < n; ++i) {
        left[i] = input[2 * i];
        right[i] = input[2 * i + 1];
    }
}

void testApp::setup() {
    // The buffers exist before the stream opens: its first block may arrive at once.
    left = std::make_unique<float[]>(channelLength);
    right = std::make_unique<float[]>(channelLength);
    ofSoundStreamSetup(0, 2, this, 44100, channelLength, 4);
    halfWidth = halfOf(ofGetWidth());
    halfHeight = halfOf(ofGetHeight());
}

void testApp::update() {}

void testApp::draw() {
    const ChannelBlock& block = exchange.latest();
    for (int i = 0; i < channelLength; ++i) {
        const float offset = (halfWidth * static_cast<float>(i)) / positionDivisor;

        ofSetColor(255, 0, i);
        ofFill();
        ofCircle(offset, halfHeight, block.left[i] * halfHeight + radiusOffset);

        ofSetColor(0, i, 255);
        ofFill();
        ofCircle(halfWidth + offset, halfHeight, block.right[i] * halfHeight + radiusOffset);
    }
}

void testApp::windowResized(int /*w*/, int /*h*/) {}

void testApp::keyPressed(int key) {
    if (!isScreenshotKey(key)) {
        return;
    }
    // One clock reading, so a press at the turn of a second never mixes two readings.
    ofSaveScreen(screenshotName(ofGetLocalTime()));
}

void testApp::keyReleased(int /*key*/) {}
void testApp::mouseMoved(int /*x*/, int /*y*/) {}
void testApp::mouseDragged(int /*x*/, int /*y*/, int /*button*/) {}
void testApp::mousePressed(int /*x*/, int /*y*/, int /*button*/) {}
void testApp::mouseReleased(int /*x*/, int /*y*/, int /*button*/) {}

void testApp::audioReceived(float* input, int bufferSize, int /*nChannels*/) {
    deinterleave(input, bufferSize, left.get(), right.get());
    // Entries past a short block keep their values, so the whole buffers are handed over.
    ChannelBlock& slot = exchange.writeSlot();
    std::copy_n(left.get(), channelLength, slot.left.begin());
    std::copy_n(right.get(), channelLength, slot.right.begin());
    exchange.publish();
}
