#pragma once
// The geometry of the circles the kit draws: their corners, and which parts of a circle a
// circle drawn later paints over. Pure functions on numbers, no OpenGL: any thread.
//
// Leaving out what a later circle hides keeps every pixel: any split of a convex polygon into
// triangles along its own corners covers exactly the same pixels (OpenGL gives a pixel on an
// edge two triangles share to exactly one of them), so a circle is drawn as the part a later
// circle covers, which is dropped, and the rest. The part dropped must lie inside the later
// circle by a margin that outgrows the rasteriser's rounding of corners (a fraction of a
// pixel), in window pixels as ofSetupScreen sets them. The last fan that covers a pixel then
// still draws it (a circle leaves out only what a later one covers) and nothing after it does,
// so every pixel ends as in the literal drawing, however the circles hide one another.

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
// well inside the margin. The disc around (`reachX`, `reachY`) of radius squared `reachSquared`
// holds every corner, so the whole polygon.
struct ofCircleEdges {
    std::array<float, OF_CIRCLE_RESOLUTION> offsets;
    float sign;
    bool usable;
    float reachX, reachY, reachSquared;
};
bool ofCircleEdgesOf(const ofCirclePoints& corners, float radius, ofCircleEdges& edges);

// Bit k set: corner k of `circle` lies inside the polygon `later` by more than the margin.
std::uint32_t ofHiddenCorners(const ofCirclePoints& circle, const ofCircleEdges& later);
std::uint32_t ofHiddenCorners(const ofCirclePoints& circle, const ofCirclePoints& later,
                              float laterRadius);

// At least as many as ofHiddenCorners finds, told from the later polygon's reach alone: a
// corner inside the polygon by the margin lies inside that disc by more than any rounding.
// Cheap, so a later circle that could hide no more than one already found is passed over.
int ofCornersWithinReach(const ofCirclePoints& circle, const ofCircleEdges& later);

// Whether a later circle hides this one whole, told from the discs alone: this circle's disc
// lies inside the later polygon's inscribed circle by more than a pixel. Only a later circle
// whose `edges` are usable hides anything.
bool ofCircleInsideLater(float x, float y, float radius, float laterX, float laterY,
                         float laterRadius, const ofCircleEdges& later);

// The longest run of consecutive set corners, going round (all of them: the resolution).
int ofLongestCornerRun(std::uint32_t corners);

// Triangles of one circle as vertex numbers, three a triangle: corner k is vertex k, inner
// point k (see ofStripTriangles) is vertex OF_CIRCLE_RESOLUTION + k. At most two a corner.
constexpr int ofMaxCircleTriangles = 2 * OF_CIRCLE_RESOLUTION;
using ofCircleTriangles = std::array<std::uint8_t, 3 * ofMaxCircleTriangles>;

// The triangles still to draw of a circle whose `hidden` corners lie inside a later circle:
// the part spanned by the longest hidden run (three corners or more) is left out, the rest
// drawn as a fan of corners; returns how many triangles.
int ofVisibleTriangles(std::uint32_t hidden, ofCircleTriangles& triangles);

// A circle whose centre a later circle covers drawn as the strip between its rim and inner
// points on its corners' rays that lie inside the later circle by the margin: inner point k is
// corner k itself where that is `hidden` (inside the later circle by the margin), else at least
// ofStripDepth in from it, towards the centre. The polygon of inner points is left out. Returns
// how many triangles, 0 when the circle cannot be drawn so (too small or far out, the centre
// not inside the later circle, or a piece too thin to keep its winding when rounded).
constexpr float ofStripDepth = 0.5f;
int ofStripTriangles(const ofCirclePoints& corners, float x, float y, float radius,
                     const ofCircleEdges& later, std::uint32_t hidden, ofCirclePoints& inner,
                     ofCircleTriangles& triangles);

// How a circle is drawn when the circles drawn after it are `later` (nearest first; the caller
// passes those that may overlap it): of leaving out the part spanned by a run of corners one of
// them hides, or drawing the strip inside one of them, the way that leaves the least to draw,
// counting a triangle as much as a few pixels. Fills `inner` when it uses inner points; returns
// how many triangles (0: a later circle hides it whole).
int ofPlanCircle(const ofCirclePoints& corners, float x, float y, float radius,
                 const ofCircleEdges* const* later, int laterCount, ofCirclePoints& inner,
                 ofCircleTriangles& triangles);
