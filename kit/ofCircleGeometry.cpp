#include "ofCircleGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

struct CircleTable {
    std::array<float, OF_CIRCLE_RESOLUTION> cosines;
    std::array<float, OF_CIRCLE_RESOLUTION> sines;
};

// The angle grows by the single-precision step one corner at a time, so the corners match
// that accumulation rather than an exact k * step.
CircleTable makeCircleTable() {
    CircleTable table{};
    const float step = static_cast<float>(2.0 * M_PI / OF_CIRCLE_RESOLUTION);
    float angle = 0.0f;
    for (int k = 0; k < OF_CIRCLE_RESOLUTION; ++k) {
        table.cosines[k] = std::cos(angle);
        table.sines[k] = std::sin(angle);
        angle += step;
    }
    return table;
}

const CircleTable circleTable = makeCircleTable();

} // namespace

void ofCircleCorners(float x, float y, float radius, ofCirclePoints& corners) {
    for (int k = 0; k < OF_CIRCLE_RESOLUTION; ++k) {
        corners[2 * k] = radius * circleTable.cosines[k] + x;
        corners[2 * k + 1] = radius * circleTable.sines[k] + y;
    }
}

namespace {

constexpr std::uint32_t allCorners = (1u << OF_CIRCLE_RESOLUTION) - 1;

int nextCorner(int corner, int steps = 1) { return (corner + steps) % OF_CIRCLE_RESOLUTION; }

// Every circle's edge k runs the same way (reversed for a negative radius), so the edges'
// inward unit normals are worked out once, for a positive radius.
struct EdgeNormals {
    std::array<float, OF_CIRCLE_RESOLUTION> x;
    std::array<float, OF_CIRCLE_RESOLUTION> y;
};

EdgeNormals makeEdgeNormals() {
    EdgeNormals normals{};
    for (int k = 0; k < OF_CIRCLE_RESOLUTION; ++k) {
        const int next = nextCorner(k);
        const double dx = double(circleTable.cosines[next]) - circleTable.cosines[k];
        const double dy = double(circleTable.sines[next]) - circleTable.sines[k];
        const double length = std::sqrt(dx * dx + dy * dy);
        normals.x[k] = static_cast<float>(-dy / length);
        normals.y[k] = static_cast<float>(dx / length);
    }
    return normals;
}

const EdgeNormals edgeNormals = makeEdgeNormals();

// Beyond this, or for smaller circles, the corners' rounding could outgrow the margin.
constexpr float largestCoordinate = 1e4f;
constexpr float smallestHidingRadius = 1.0f;

bool usableCorner(float x, float y) {
    return std::fabs(x) < largestCoordinate && std::fabs(y) < largestCoordinate;
}

// One value per corner, padded to a multiple of eight lanes so that loops over all corners at
// once vectorise.
constexpr int lanes = (OF_CIRCLE_RESOLUTION + 7) / 8 * 8;
using Lanes = std::array<float, lanes>;

} // namespace

bool ofCircleEdgesOf(const ofCirclePoints& corners, float radius, ofCircleEdges& edges) {
    edges.usable = std::fabs(radius) >= smallestHidingRadius;
    edges.sign = radius < 0.0f ? -1.0f : 1.0f;
    for (int k = 0; k < OF_CIRCLE_RESOLUTION && edges.usable; ++k) {
        const float x = corners[2 * k];
        const float y = corners[2 * k + 1];
        edges.usable = usableCorner(x, y);
        edges.offsets[k] = edges.sign * (edgeNormals.x[k] * x + edgeNormals.y[k] * y);
    }
    // Any point will do as the reach's centre; opposite corners give one near the middle.
    constexpr int opposite = OF_CIRCLE_RESOLUTION / 2;
    edges.reachX = 0.5f * (corners[0] + corners[2 * opposite]);
    edges.reachY = 0.5f * (corners[1] + corners[2 * opposite + 1]);
    edges.reachSquared = 0.0f;
    for (int k = 0; k < OF_CIRCLE_RESOLUTION && edges.usable; ++k) {
        const float dx = corners[2 * k] - edges.reachX;
        const float dy = corners[2 * k + 1] - edges.reachY;
        edges.reachSquared = std::max(edges.reachSquared, dx * dx + dy * dy);
    }
    return edges.usable;
}

std::uint32_t ofHiddenCorners(const ofCirclePoints& circle, const ofCircleEdges& later) {
    if (!later.usable) {
        return 0;
    }
    // Edge by edge over all corners at once: how far inside the nearest edge each corner lies.
    constexpr int n = OF_CIRCLE_RESOLUTION;
    Lanes xs{};
    Lanes ys{};
    Lanes inside{};
    for (int corner = 0; corner < n; ++corner) {
        xs[corner] = circle[2 * corner];
        ys[corner] = circle[2 * corner + 1];
    }
    inside.fill(std::numeric_limits<float>::max());
    for (int k = 0; k < n; ++k) {
        const float nx = later.sign * edgeNormals.x[k];
        const float ny = later.sign * edgeNormals.y[k];
        const float offset = later.offsets[k];
        for (int corner = 0; corner < lanes; ++corner) {
            inside[corner] = std::min(inside[corner], nx * xs[corner] + ny * ys[corner] - offset);
        }
    }
    std::uint32_t hidden = 0;
    for (int corner = 0; corner < n; ++corner) {
        // A corner that is not a number, infinite or far out is never hidden.
        if (inside[corner] > ofHiddenMargin && usableCorner(xs[corner], ys[corner])) {
            hidden |= 1u << corner;
        }
    }
    return hidden;
}

std::uint32_t ofHiddenCorners(const ofCirclePoints& circle, const ofCirclePoints& later,
                              float laterRadius) {
    ofCircleEdges edges{};
    ofCircleEdgesOf(later, laterRadius, edges);
    return ofHiddenCorners(circle, edges);
}

// A hidden corner is at least the margin from every edge, so that far inside the reach; the
// rounding of corners, edges and distances stays below a hundredth of a pixel where edges are
// usable, far less than the margin, so none is missed.
int ofCornersWithinReach(const ofCirclePoints& circle, const ofCircleEdges& later) {
    if (!later.usable) {
        return 0;
    }
    int count = 0;
    for (int corner = 0; corner < OF_CIRCLE_RESOLUTION; ++corner) {
        const float dx = circle[2 * corner] - later.reachX;
        const float dy = circle[2 * corner + 1] - later.reachY;
        count += dx * dx + dy * dy < later.reachSquared ? 1 : 0; // false for a value not a number
    }
    return count;
}

bool ofCircleInsideLater(float x, float y, float radius, float laterX, float laterY,
                         float laterRadius, const ofCircleEdges& later) {
    // Just below cos(pi / 22), the inscribed circle's share of the radius.
    constexpr float inscribed = 0.9898f;
    // How far the centres may lie apart; every comparison is false for a value that is not a
    // number.
    const float room = std::fabs(laterRadius) * inscribed - 1.0f - std::fabs(radius);
    const float dx = x - laterX;
    const float dy = y - laterY;
    return later.usable && room > 0.0f && dx * dx + dy * dy < room * room;
}

namespace {

struct CornerRun {
    int first = 0;
    int length = 0;
};

// The longest run of consecutive set corners going round (of equally long ones, the first
// from corner 0).
CornerRun longestRunOf(std::uint32_t corners) {
    corners &= allCorners;
    if (corners == allCorners) {
        return {0, OF_CIRCLE_RESOLUTION};
    }
    CornerRun longest;
    for (int start = 0; start < OF_CIRCLE_RESOLUTION; ++start) {
        const bool startsRun = (corners >> start & 1u) != 0 &&
                               (corners >> nextCorner(start, OF_CIRCLE_RESOLUTION - 1) & 1u) == 0;
        if (!startsRun) {
            continue;
        }
        int length = 0;
        while ((corners >> nextCorner(start, length) & 1u) != 0) {
            ++length;
        }
        if (length > longest.length) {
            longest = {start, length};
        }
    }
    return longest;
}

} // namespace

int ofLongestCornerRun(std::uint32_t corners) { return longestRunOf(corners).length; }

int ofVisibleTriangles(std::uint32_t hidden, ofCircleTriangles& triangles) {
    constexpr int n = OF_CIRCLE_RESOLUTION;
    const CornerRun run = longestRunOf(hidden);
    if (run.length == n) {
        return 0;
    }
    // The last corner of the longest hidden run is the pivot of the fan that draws the rest.
    const bool partHidden = run.length >= 3;
    // No hidden part with an area: the fan from corner 0, as OpenGL makes it.
    const int pivot = partHidden ? nextCorner(run.first, run.length - 1) : 0;
    const int visibleCorners = partHidden ? n - run.length + 2 : n;
    int count = 0;
    for (int k = 1; k + 1 < visibleCorners; ++k) {
        triangles[3 * count] = static_cast<std::uint8_t>(pivot);
        triangles[3 * count + 1] = static_cast<std::uint8_t>(nextCorner(pivot, k));
        triangles[3 * count + 2] = static_cast<std::uint8_t>(nextCorner(pivot, k + 1));
        ++count;
    }
    return count;
}

// ---- Strips

// Why a strip draws the same pixels as the fan. With p_k the inner points, the strip's pieces
// (the quads c_k c_k+1 p_k+1 p_k, cut in two, or a triangle where a corner is its own inner
// point) and the triangles O p_k p_k+1 from the centre O together tile the polygon edge to
// edge: counted with their windings, they cover each point as often as its rim does. Rounding
// moves every vertex by far less than ofFoldMargin and the margin, and a shared vertex the same
// way each time; each drawn piece winds like the fan by more than that, so it still does, and
// a pixel of the fan that no drawn piece takes lies in some O p_k p_k+1, inside the later
// circle by the margin: that circle (or one drawn after it) paints it. The pieces add no pixel
// outside the fan but such ones. The outer edges are the fan's own, vertex for vertex.

namespace {

constexpr int n = OF_CIRCLE_RESOLUTION;

// Every drawn piece's smallest height, in pixels: far above what rounding moves a vertex.
constexpr float foldMargin = 1.0f / 16.0f;
// Inner points are aimed this far inside the later circle, so that after their own rounding
// they still lie inside by the margin (they are checked).
constexpr float stripKeep = ofHiddenMargin + 1.0f / 16.0f;
// Smaller circles gain nothing from strips.
constexpr float smallestStripRadius = 4.0f;
// A triangle costs the rasteriser about as much as this many pixels do.
constexpr float pixelsPerTriangle = 32.0f;
constexpr float never = 1e30f; // beyond any reach

// 1 / how fast a point moving out along ray k approaches edge j of a later circle, per unit
// of the circle's radius (`never` where it moves away); for a circle whose radius has the
// sign of the later circle's, and for one of the opposite sign (both rays and edges turn round).
struct ReachTables {
    std::array<Lanes, n> sameSign;
    std::array<Lanes, n> oppositeSign;
};

ReachTables makeReachTables() {
    ReachTables tables{};
    for (int edge = 0; edge < n; ++edge) {
        tables.sameSign[edge].fill(never);
        tables.oppositeSign[edge].fill(never);
        for (int ray = 0; ray < n; ++ray) {
            const double approach = -(double(edgeNormals.x[edge]) * circleTable.cosines[ray] +
                                      double(edgeNormals.y[edge]) * circleTable.sines[ray]);
            if (approach > 1e-6) {
                tables.sameSign[edge][ray] = static_cast<float>(1.0 / approach);
            } else if (approach < -1e-6) {
                tables.oppositeSign[edge][ray] = static_cast<float>(-1.0 / approach);
            }
        }
    }
    return tables;
}

const ReachTables reachTables = makeReachTables();

// How far out along each corner's ray, as a fraction of the radius, a point stays inside
// `later` by `keep`; false when the centre does not.
bool reachInside(float x, float y, float radius, const ofCircleEdges& later, float keep,
                 Lanes& reach) {
    const bool sameSign = (radius < 0.0f) == (later.sign < 0.0f);
    const std::array<Lanes, n>& table = sameSign ? reachTables.sameSign : reachTables.oppositeSign;
    reach.fill(never);
    for (int edge = 0; edge < n; ++edge) {
        const float room = later.sign * (edgeNormals.x[edge] * x + edgeNormals.y[edge] * y) -
                           later.offsets[edge] - keep;
        if (!(room > 0.0f)) {
            return false;
        }
        for (int ray = 0; ray < lanes; ++ray) {
            reach[ray] = std::min(reach[ray], room * table[edge][ray]);
        }
    }
    const float perRadius = 1.0f / std::fabs(radius);
    for (float& ray : reach) {
        ray *= perRadius;
    }
    return true;
}

bool cornerHidden(std::uint32_t hidden, int corner) { return (hidden >> corner & 1u) != 0; }

// Where inner point k lies along its ray: the corner itself when hidden, else as far out as
// the later circle allows but at least ofStripDepth in from the corner.
float innerFraction(const Lanes& reach, std::uint32_t hidden, float radius, int corner) {
    if (cornerHidden(hidden, corner)) {
        return 1.0f;
    }
    return std::min(reach[corner], 1.0f - ofStripDepth / std::fabs(radius));
}

// Large enough to gain, and well inside the range where rounding stays small.
bool stripSized(const ofCirclePoints& corners, float radius) {
    if (!(std::fabs(radius) >= smallestStripRadius)) {
        return false;
    }
    for (int k = 0; k < n; ++k) {
        if (!usableCorner(corners[2 * k], corners[2 * k + 1])) {
            return false;
        }
    }
    return true;
}

// The polygon of inner points, per unit of the radius squared.
float innerArea(const Lanes& reach, std::uint32_t hidden, float radius) {
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) {
        sum += innerFraction(reach, hidden, radius, k) *
               innerFraction(reach, hidden, radius, nextCorner(k));
    }
    return 0.5f * std::sin(static_cast<float>(2.0 * M_PI / n)) * sum;
}

struct Point {
    double x, y;
};

Point vertexAt(const ofCirclePoints& corners, const ofCirclePoints& inner, int vertex) {
    const ofCirclePoints& points = vertex < n ? corners : inner;
    const int k = vertex % n;
    return {points[2 * k], points[2 * k + 1]};
}

// Winds like the fan (counter-clockwise in these coordinates, for either sign of the radius)
// with every height at least foldMargin.
bool windsLikeTheFan(Point a, Point b, Point c) {
    const double cross = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    auto squared = [](Point p, Point q) {
        return (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y);
    };
    const double longest = std::max({squared(a, b), squared(b, c), squared(c, a)});
    return cross > 0.0 && cross * cross >= double(foldMargin) * foldMargin * longest;
}

int stripFrom(const ofCirclePoints& corners, float x, float y, float radius,
              const ofCircleEdges& later, std::uint32_t hidden, const Lanes& reach,
              ofCirclePoints& inner, ofCircleTriangles& triangles) {
    Lanes fraction{};
    for (int k = 0; k < n; ++k) {
        fraction[k] = innerFraction(reach, hidden, radius, k);
        if (cornerHidden(hidden, k)) {
            inner[2 * k] = corners[2 * k];
            inner[2 * k + 1] = corners[2 * k + 1];
        } else {
            const float along = fraction[k] * radius;
            inner[2 * k] = along * circleTable.cosines[k] + x;
            inner[2 * k + 1] = along * circleTable.sines[k] + y;
        }
    }
    if (ofHiddenCorners(inner, later) != allCorners) {
        return 0;
    }
    int count = 0;
    auto add = [&](int a, int b, int c) {
        triangles[3 * count] = static_cast<std::uint8_t>(a);
        triangles[3 * count + 1] = static_cast<std::uint8_t>(b);
        triangles[3 * count + 2] = static_cast<std::uint8_t>(c);
        ++count;
    };
    for (int k = 0; k < n; ++k) {
        const int next = nextCorner(k);
        const bool here = cornerHidden(hidden, k);
        const bool there = cornerHidden(hidden, next);
        if (here && there) {
            continue; // the edge lies inside the later circle
        }
        if (here) {
            add(k, next, n + next);
        } else if (there) {
            add(k, next, n + k);
        } else if (fraction[k] >= fraction[next]) {
            // The quad is cut from its shallower inner point, so neither half gets thin.
            add(k, next, n + k);
            add(next, n + next, n + k);
        } else {
            add(k, next, n + next);
            add(k, n + next, n + k);
        }
    }
    for (int t = 0; t < count; ++t) {
        if (!windsLikeTheFan(vertexAt(corners, inner, triangles[3 * t]),
                             vertexAt(corners, inner, triangles[3 * t + 1]),
                             vertexAt(corners, inner, triangles[3 * t + 2]))) {
            return 0;
        }
    }
    return count;
}

// The whole polygon's area, per unit of the radius squared.
const float polygonArea = 0.5f * n * std::sin(static_cast<float>(2.0 * M_PI / n));

// Area of the polygon spanned by a run of this many corners, per unit of the radius squared.
float runArea(int run) {
    const float step = static_cast<float>(2.0 * M_PI / n);
    return 0.5f * (static_cast<float>(run - 1) * std::sin(step) -
                   std::sin(static_cast<float>(run - 1) * step));
}

int popCount(std::uint32_t bits) {
    int count = 0;
    for (; bits != 0; bits &= bits - 1) {
        ++count;
    }
    return count;
}

} // namespace

int ofStripTriangles(const ofCirclePoints& corners, float x, float y, float radius,
                     const ofCircleEdges& later, std::uint32_t hidden, ofCirclePoints& inner,
                     ofCircleTriangles& triangles) {
    Lanes reach{};
    if (!stripSized(corners, radius) || !later.usable ||
        !reachInside(x, y, radius, later, stripKeep, reach)) {
        return 0;
    }
    return stripFrom(corners, x, y, radius, later, hidden & allCorners, reach, inner, triangles);
}

int ofPlanCircle(const ofCirclePoints& corners, float x, float y, float radius,
                 const ofCircleEdges* const* later, int laterCount, ofCirclePoints& inner,
                 ofCircleTriangles& triangles) {
    // Each way scores the pixels it leaves out less the triangles it draws.
    struct Way {
        float score;
        int later;
        std::uint32_t hidden;
    };
    const float area = radius * radius;
    Way bestRun{-pixelsPerTriangle * (n - 2), -1, 0};
    Way bestStrip = bestRun;
    Lanes bestReach{};
    const bool sized = stripSized(corners, radius);
    for (int i = 0; i < laterCount; ++i) {
        // Both ways score more the more corners are hidden: a circle that could not beat the
        // best so far even hiding every corner within its reach is passed over, exactly as the
        // comparisons below would pass it over (it cannot hide this one whole either).
        const int reachable = ofCornersWithinReach(corners, *later[i]);
        const float bestRunReachable =
            reachable >= 3 ? runArea(reachable) * area - pixelsPerTriangle * (n - reachable)
                           : bestRun.score;
        const float bestStripReachable =
            polygonArea * area - pixelsPerTriangle * (2 * n - 2 * reachable);
        if (reachable < n && !(bestRunReachable > bestRun.score) &&
            !(bestStripReachable > std::max(bestRun.score, bestStrip.score))) {
            continue;
        }
        const std::uint32_t hidden = ofHiddenCorners(corners, *later[i]);
        const int run = ofLongestCornerRun(hidden);
        if (run == n) {
            return 0;
        }
        if (run >= 3) {
            const float score = runArea(run) * area - pixelsPerTriangle * (n - run);
            if (score > bestRun.score) {
                bestRun = {score, i, hidden};
            }
        }
        // A strip leaves out less than the whole polygon: when even that would not beat the
        // best so far, its inner points need not be worked out.
        const float stripTriangles = pixelsPerTriangle * (2 * n - 2 * popCount(hidden));
        const bool stripMayWin =
            polygonArea * area - stripTriangles > std::max(bestRun.score, bestStrip.score);
        Lanes reach{};
        if (sized && stripMayWin && later[i]->usable &&
            reachInside(x, y, radius, *later[i], stripKeep, reach)) {
            const float score = innerArea(reach, hidden, radius) * area - stripTriangles;
            if (score > bestStrip.score) {
                bestStrip = {score, i, hidden};
                bestReach = reach;
            }
        }
    }
    if (bestStrip.score > bestRun.score) {
        const int count = stripFrom(corners, x, y, radius, *later[bestStrip.later],
                                    bestStrip.hidden, bestReach, inner, triangles);
        if (count > 0) {
            return count;
        }
    }
    return ofVisibleTriangles(bestRun.hidden, triangles);
}
