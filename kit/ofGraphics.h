#pragma once
// Drawing in window pixels: colour, fill mode, circles, the background and the screen
// projection. Main thread only, with the window's OpenGL context current.

#include <array>
#include <cstdint>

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

// Parts of a filled circle that a circle drawn later in the same batch paints over are left
// out. Any split of a convex polygon into triangles along its own corners covers exactly the
// same pixels (OpenGL gives a pixel on an edge two triangles share to exactly one of them), so
// a circle is drawn as the part a later circle covers, which is dropped, and the rest. The
// part dropped must lie inside the later circle by a margin that outgrows the rasteriser's
// rounding of corners (a fraction of a pixel), in window pixels as ofSetupScreen sets them.
constexpr float ofHiddenMargin = 0.125f;
// A circle's edges as lines: edge k's inward unit normal is the same for every circle (times
// `sign`), its offset from the origin is the circle's own. Not `usable` for hiding (nothing is
// then hidden) when the circle is too small or too far out for its corners' rounding to stay
// well inside the margin.
struct ofCircleEdges {
    std::array<float, OF_CIRCLE_RESOLUTION> offsets;
    float sign;
    bool usable;
};
bool ofCircleEdgesOf(const ofCirclePoints& corners, float radius, ofCircleEdges& edges);
// Bit k set: corner k of `circle` lies inside the polygon `later` by more than the margin.
std::uint32_t ofHiddenCorners(const ofCirclePoints& circle, const ofCircleEdges& later);
std::uint32_t ofHiddenCorners(const ofCirclePoints& circle, const ofCirclePoints& later,
                              float laterRadius);
// The longest run of consecutive set corners, going round (all of them: the resolution).
int ofLongestCornerRun(std::uint32_t corners);
// The triangles still to draw of a circle whose `hidden` corners lie inside a later circle,
// as corner numbers, three a triangle: the part spanned by the longest hidden run (three
// corners or more) is left out, the rest drawn as a fan; returns how many triangles.
using ofCircleTriangles = std::array<std::uint8_t, 3 * (OF_CIRCLE_RESOLUTION - 2)>;
int ofVisibleTriangles(std::uint32_t hidden, ofCircleTriangles& triangles);

// Background colour and whether every frame starts cleared to it.
void ofBackground(int r, int g, int b);
ofColorF ofGetBackground();
void ofSetBackgroundAuto(bool clearEveryFrame);
bool ofGetBackgroundAuto();

// Pixel projection for the current window size: origin top-left, y downwards, 1 unit 1 pixel.
void ofSetupScreen();

// Drawing state every window starts with: vertex arrays, alpha blending, white, grey background.
void ofSetupGraphicDefaults();
