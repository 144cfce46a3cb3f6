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
    return edges.usable;
}

std::uint32_t ofHiddenCorners(const ofCirclePoints& circle, const ofCircleEdges& later) {
    if (!later.usable) {
        return 0;
    }
    // Edge by edge over all corners at once, padded to a multiple of eight lanes so the
    // compiler vectorises the loop: how far inside the nearest edge each corner lies.
    constexpr int n = OF_CIRCLE_RESOLUTION;
    constexpr int lanes = (n + 7) / 8 * 8;
    std::array<float, lanes> xs{};
    std::array<float, lanes> ys{};
    std::array<float, lanes> inside{};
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
