#pragma once
// The geometry of the circles the kit draws: their corners, and which parts of a circle a
// circle drawn later paints over. Pure functions on numbers, no OpenGL: any thread.
//
// Leaving out what a later circle hides keeps every pixel: any split of a convex polygon into
// triangles along its own corners covers exactly the same pixels (OpenGL gives a pixel on an
// edge two triangles share to exactly one of them), so a circle is drawn as the part a later
// circle covers, which is dropped, and the rest. The part dropped must lie inside the later
// circle by a margin that outgrows the rasteriser's rounding of corners (a fraction of a
// pixel), in window pixels as ofSetupScreen sets them.

#include <array>
#include <cstdint>

// Corners of every circle the kit draws.
constexpr int OF_CIRCLE_RESOLUTION = 22;

// The corners ofCircle sends for a circle, (x, y) pairs starting at (x + radius, y); the angle
// grows by the single-precision step one corner at a time.
using ofCirclePoints = std::array<float, 2 * OF_CIRCLE_RESOLUTION>;
void ofCircleCorners(float x, float y, float radius, ofCirclePoints& corners);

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
