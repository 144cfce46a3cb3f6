#pragma once
// Drawing in window pixels: colour, fill mode, circles, the background and the screen
// projection. Main thread only, with the window's OpenGL context current.

#include <array>

// Corners of every circle the kit draws.
constexpr int OF_CIRCLE_RESOLUTION = 22;

struct ofColorF {
    float r, g, b, a;
};

// The current drawing colour from components 0-255, each clamped to 0.0-1.0 after scaling.
void ofSetColor(int r, int g, int b);
void ofSetColor(int r, int g, int b, int a);
ofColorF ofColorFromComponents(int r, int g, int b, int a);

void ofFill();
void ofNoFill();

// A 22-sided polygon inscribed in the circle, filled or outlined as the fill mode says.
// Filled circles are collected and drawn together, which the kit does before the picture is
// shown, read or its projection changed; OpenGL drawing of one's own between circles must call
// ofFlushDrawing() first.
void ofCircle(float x, float y, float radius);

// Draws every collected circle now, in the order they came. Call it before OpenGL drawing of
// one's own; the kit then also copies the whole frame to the window (see ofGetDrawnArea).
void ofFlushDrawing();

// The kit's own flush, which leaves the drawn area as it is.
void ofFlushCollectedCircles();

// The part of the window drawn since ofResetDrawnArea(), in whole window pixels from the
// top-left corner, [x0, x1) x [y0, y1), with a margin; `whole` when it cannot be told (drawing
// of one's own, coordinates that are not finite).
struct ofDrawnArea {
    float x0, y0, x1, y1;
    bool whole;
};
void ofResetDrawnArea();
ofDrawnArea ofGetDrawnArea();

// The corners ofCircle sends for a circle, (x, y) pairs starting at (x + radius, y).
using ofCirclePoints = std::array<float, 2 * OF_CIRCLE_RESOLUTION>;
void ofCircleCorners(float x, float y, float radius, ofCirclePoints& corners);

// Background colour and whether every frame starts cleared to it.
void ofBackground(int r, int g, int b);
ofColorF ofGetBackground();
void ofSetBackgroundAuto(bool clearEveryFrame);
bool ofGetBackgroundAuto();

// Pixel projection for the current window size: origin top-left, y downwards, 1 unit 1 pixel.
void ofSetupScreen();

// Drawing state every window starts with: vertex arrays, alpha blending, white, grey background.
void ofSetupGraphicDefaults();
