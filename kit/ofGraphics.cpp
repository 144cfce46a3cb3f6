#include "ofGraphics.h"

#include "ofCircleGeometry.h"
#include "ofKitInternal.h"
#include "ofWindowSize.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using Rgba = std::array<std::uint8_t, 4>;

// Filled circles are collected and drawn together: one upload into buffers the kit owns and
// one draw of the triangles each fan is made of, in the same order and colours, instead of a
// draw call and a client-side array per circle (the driver then allocates and copies for each
// one). Anything that needs the picture flushes first.
struct CircleBatch {
    static constexpr int capacity = 1024; // circles; a fuller frame flushes on the way
    static constexpr int verticesPerCircle = OF_CIRCLE_RESOLUTION;

    // Slots of 22 vertices, two floats each, uploaded back to back: the circles' corners, one
    // slot a circle, then, written at the flush, the inner points of the circles drawn as
    // strips (ofPlanCircle), one slot each. Every slot has its circle's colour.
    static constexpr int slots = 2 * capacity;
    std::array<ofCirclePoints, slots> positions;
    static_assert(sizeof(ofCirclePoints) == 2 * verticesPerCircle * sizeof(float),
                  "slots lie back to back, two floats a vertex");
    std::array<Rgba, verticesPerCircle * slots> colours;
    // Each circle's triangles, remade at every flush: parts later circles paint over are left
    // out (see ofPlanCircle).
    static constexpr int indicesPerCircle = 3 * ofMaxCircleTriangles;
    static_assert(verticesPerCircle * slots <= 65536, "indices are 16-bit");
    std::array<std::uint16_t, indicesPerCircle * capacity> indices;
    struct Disc {
        float x, y, radius;
    };
    std::array<Disc, capacity> discs;
    std::array<Rgba, capacity> circleColours; // one a circle, for comparing frames
    std::array<ofCircleEdges, capacity> edges;
    int circles = 0;
    bool opaque = true; // every colour so far has alpha 255
    GLuint positionBuffer = 0;
    GLuint colourBuffer = 0;
    GLuint indexBuffer = 0;
};

struct GraphicsState {
    bool fill = true;
    bool clearEveryFrame = true;
    ofColorF background = {200 / 255.0f, 200 / 255.0f, 200 / 255.0f, 1.0f};
    ofColorF colour = {1.0f, 1.0f, 1.0f, 1.0f};
    Rgba colourBytes = {255, 255, 255, 255};
    ofCirclePoints corners{};
};

GraphicsState graphics;
CircleBatch batch;

// The circles of a frame kept to tell whether a later frame's are the same (inputs of
// ofCircle, bit for bit: the same inputs give the same corners and the same pixels).
struct KeptCircles {
    bool valid = false;
    int circles = 0;
    std::array<CircleBatch::Disc, CircleBatch::capacity> discs;
    std::array<Rgba, CircleBatch::capacity> colours;
};
KeptCircles keptCircles;

ofFrameHooks frameHooks;

void beforeCollecting() {
    if (frameHooks.firstCircleComing != nullptr) {
        frameHooks.firstCircleComing();
    }
}

void beforeDrawing() {
    if (frameHooks.drawingComing != nullptr) {
        frameHooks.drawingComing();
    }
}

ofDrawnArea drawnArea = {0.0f, 0.0f, 0.0f, 0.0f, true};

// Widens the drawn area by a circle's bounding square; a rasterised polygon never leaves the
// square of its corners, and the margin covers the projection's rounding.
void includeInDrawnArea(float x, float y, float radius) {
    constexpr float margin = 2.0f;
    const float reach = std::fabs(radius) + margin;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(reach)) {
        drawnArea.whole = true;
        return;
    }
    drawnArea.x0 = std::min(drawnArea.x0, x - reach);
    drawnArea.y0 = std::min(drawnArea.y0, y - reach);
    drawnArea.x1 = std::max(drawnArea.x1, x + reach);
    drawnArea.y1 = std::max(drawnArea.y1, y + reach);
}

void createBatchBuffers() {
    glGenBuffers(1, &batch.positionBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, batch.positionBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(batch.positions), nullptr, GL_STREAM_DRAW);
    glGenBuffers(1, &batch.colourBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, batch.colourBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(batch.colours), nullptr, GL_STREAM_DRAW);
    glGenBuffers(1, &batch.indexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, batch.indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(batch.indices), nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// With the kit's blending an opaque colour replaces what is under it, as with none.
bool blendingKeepsOpaqueColours() {
    GLint equation = 0;
    GLint functions[4] = {};
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &equation);
    glGetIntegerv(GL_BLEND_SRC_RGB, &functions[0]);
    glGetIntegerv(GL_BLEND_DST_RGB, &functions[1]);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &functions[2]);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &functions[3]);
    return equation == GL_FUNC_ADD && functions[0] == GL_SRC_ALPHA &&
           functions[1] == GL_ONE_MINUS_SRC_ALPHA && functions[2] == GL_SRC_ALPHA &&
           functions[3] == GL_ONE_MINUS_SRC_ALPHA;
}

// Leaving out what a later circle paints over is only invisible when every circle simply
// replaces the pixels it covers, and when that later circle is really drawn.
bool laterCirclesReplacePixels(bool coloursReplace) {
    GLint polygonModes[2] = {GL_FILL, GL_FILL};
    glGetIntegerv(GL_POLYGON_MODE, polygonModes);
    return coloursReplace && polygonModes[0] == GL_FILL && polygonModes[1] == GL_FILL &&
           !glIsEnabled(GL_DEPTH_TEST) && !glIsEnabled(GL_STENCIL_TEST) &&
           !glIsEnabled(GL_ALPHA_TEST) && !glIsEnabled(GL_COLOR_LOGIC_OP) &&
           !glIsEnabled(GL_CULL_FACE) && !glIsEnabled(GL_POLYGON_SMOOTH);
}

// How deep two discs overlap, along the line between their centres at most, and 0 where they
// do not: a quick measure of how much the later one may hide, to choose which circles are
// worked out corner by corner.
float overlapDepth(const CircleBatch::Disc& a, const CircleBatch::Disc& b) {
    const float ra = std::fabs(a.radius);
    const float rb = std::fabs(b.radius);
    const float apart = std::max(std::fabs(a.x - b.x), std::fabs(a.y - b.y));
    const float depth = std::min(ra + rb - apart, 2.0f * std::min(ra, rb));
    return depth > 0.0f ? depth : 0.0f; // 0 for values that are not numbers too
}

// This circle's triangles: none when one of the next circles hides it whole (told from the
// discs), else leaving out what the one that hides most paints over (any circle drawn later
// replaces the pixels it covers), of the two of them that overlap it deepest. Inner points go
// into `inner`.
int trianglesLeftVisible(int circle, ofCirclePoints& inner, ofCircleTriangles& triangles) {
    constexpr int lookAhead = 32; // the next circles, both rows together
    constexpr int workedOut = 2;  // of them, worked out corner by corner
    const CircleBatch::Disc& disc = batch.discs[circle];
    std::array<int, workedOut> deepest{};
    std::array<float, workedOut> depths{};
    const int last = std::min(batch.circles - 1, circle + lookAhead);
    for (int next = circle + 1; next <= last; ++next) {
        const CircleBatch::Disc& later = batch.discs[next];
        if (ofCircleInsideLater(disc.x, disc.y, disc.radius, later.x, later.y, later.radius,
                                batch.edges[next])) {
            return 0;
        }
        // Kept deepest first; of equally deep ones the nearer.
        float depth = overlapDepth(disc, later);
        for (int slot = 0, candidate = next; slot < workedOut && depth > 0.0f; ++slot) {
            if (depth > depths[slot]) {
                std::swap(depth, depths[slot]);
                std::swap(candidate, deepest[slot]);
            }
        }
    }
    std::array<const ofCircleEdges*, workedOut> chosen{};
    int count = 0;
    for (int slot = 0; slot < workedOut; ++slot) {
        if (depths[slot] > 0.0f) {
            chosen[count++] = &batch.edges[deepest[slot]];
        }
    }
    // Nearest first, as ofPlanCircle takes them.
    if (count == 2 && deepest[1] < deepest[0]) {
        std::swap(chosen[0], chosen[1]);
    }
    return ofPlanCircle(batch.positions[circle], disc.x, disc.y, disc.radius, chosen.data(), count,
                        inner, triangles);
}

// Fills the index list for this flush and the slots of inner points it uses; returns the
// index list's length and sets how many slots the upload takes.
int indexCollectedCircles(bool coloursReplace, int& slotsUsed) {
    const bool leaveOutHidden = laterCirclesReplacePixels(coloursReplace);
    for (int circle = 0; leaveOutHidden && circle < batch.circles; ++circle) {
        ofCircleEdgesOf(batch.positions[circle], batch.discs[circle].radius, batch.edges[circle]);
    }
    constexpr int n = CircleBatch::verticesPerCircle;
    ofCircleTriangles triangles{};
    int index = 0;
    slotsUsed = batch.circles;
    for (int circle = 0; circle < batch.circles; ++circle) {
        const int count = leaveOutHidden
                              ? trianglesLeftVisible(circle, batch.positions[slotsUsed], triangles)
                              : ofVisibleTriangles(0, triangles);
        bool innerUsed = false;
        for (int corner = 0; corner < 3 * count; ++corner) {
            const int vertex = triangles[corner];
            innerUsed = innerUsed || vertex >= n;
            const int slot = vertex < n ? circle : slotsUsed;
            batch.indices[index++] = static_cast<std::uint16_t>(slot * n + vertex % n);
        }
        if (innerUsed) {
            std::copy_n(batch.colours.begin() + circle * n, n,
                        batch.colours.begin() + slotsUsed * n);
            ++slotsUsed;
        }
    }
    return index;
}

void uploadBatch(GLuint buffer, const void* data, size_t bytes) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data);
}

void drawBatch() {
    if (batch.positionBuffer == 0) {
        createBatchBuffers();
    }
    // Every circle has one colour, so flat shading gives exactly it. With alpha 255 the kit's
    // blending leaves the source colour as it is; turning it off lets the rasteriser treat
    // covered areas as overwritten rather than read and blend every layer.
    glEnableClientState(GL_COLOR_ARRAY);
    glShadeModel(GL_FLAT);
    const bool blending = glIsEnabled(GL_BLEND) == GL_TRUE;
    const bool coloursReplace = batch.opaque && (!blending || blendingKeepsOpaqueColours());
    const bool blendingTurnedOff = coloursReplace && blending;
    if (blendingTurnedOff) {
        glDisable(GL_BLEND);
    }
    // Indexing first: it writes the inner points the upload takes along.
    int slots = 0;
    const int indices = indexCollectedCircles(coloursReplace, slots);
    uploadBatch(batch.positionBuffer, batch.positions.data(),
                sizeof(ofCirclePoints) * static_cast<size_t>(slots));
    glVertexPointer(2, GL_FLOAT, 0, nullptr);
    uploadBatch(batch.colourBuffer, batch.colours.data(),
                sizeof(Rgba) * CircleBatch::verticesPerCircle * static_cast<size_t>(slots));
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, batch.indexBuffer);
    glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0,
                    static_cast<GLsizeiptr>(sizeof(std::uint16_t) * static_cast<size_t>(indices)),
                    batch.indices.data());
    glDrawElements(GL_TRIANGLES, indices, GL_UNSIGNED_SHORT, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (blendingTurnedOff) {
        glEnable(GL_BLEND);
    }
    glShadeModel(GL_SMOOTH);
    glDisableClientState(GL_COLOR_ARRAY);
    // The current colour is undefined after drawing from a colour array.
    glColor4f(graphics.colour.r, graphics.colour.g, graphics.colour.b, graphics.colour.a);
}

void addToBatch(float x, float y, float radius) {
    if (batch.circles == CircleBatch::capacity) {
        ofFlushCollectedCircles();
    }
    if (batch.circles == 0) {
        beforeCollecting();
    }
    ofCircleCorners(x, y, radius, batch.positions[batch.circles]);
    batch.discs[batch.circles] = {x, y, radius};
    batch.circleColours[batch.circles] = graphics.colourBytes;
    const int first = batch.circles * CircleBatch::verticesPerCircle;
    std::fill_n(batch.colours.begin() + first, CircleBatch::verticesPerCircle,
                graphics.colourBytes);
    batch.opaque = batch.opaque && graphics.colourBytes[3] == 255;
    ++batch.circles;
}

float componentFromInt(int value) { return std::clamp(value / 255.0f, 0.0f, 1.0f); }

} // namespace

void ofSetFrameHooks(ofFrameHooks hooks) { frameHooks = hooks; }

bool ofBindFrameForReading() {
    return frameHooks.bindFrameOnScreen != nullptr && frameHooks.bindFrameOnScreen();
}

ofColorF ofColorFromComponents(int r, int g, int b, int a) {
    return {componentFromInt(r), componentFromInt(g), componentFromInt(b), componentFromInt(a)};
}

void ofSetColor(int r, int g, int b) { ofSetColor(r, g, b, 255); }

void ofSetColor(int r, int g, int b, int a) {
    graphics.colour = ofColorFromComponents(r, g, b, a);
    graphics.colourBytes = {static_cast<std::uint8_t>(std::clamp(r, 0, 255)),
                            static_cast<std::uint8_t>(std::clamp(g, 0, 255)),
                            static_cast<std::uint8_t>(std::clamp(b, 0, 255)),
                            static_cast<std::uint8_t>(std::clamp(a, 0, 255))};
    glColor4f(graphics.colour.r, graphics.colour.g, graphics.colour.b, graphics.colour.a);
}

void ofFill() { graphics.fill = true; }

void ofNoFill() { graphics.fill = false; }

void ofCircle(float x, float y, float radius) {
    includeInDrawnArea(x, y, radius);
    if (graphics.fill) {
        addToBatch(x, y, radius);
        return;
    }
    ofFlushCollectedCircles();
    beforeDrawing();
    ofCircleCorners(x, y, radius, graphics.corners);
    glVertexPointer(2, GL_FLOAT, 0, graphics.corners.data());
    glDrawArrays(GL_LINE_LOOP, 0, OF_CIRCLE_RESOLUTION);
}

void ofFlushCollectedCircles() {
    if (batch.circles == 0) {
        return;
    }
    beforeDrawing();
    drawBatch();
    batch.circles = 0;
    batch.opaque = true;
}

void ofKeepCollectedCircles() {
    keptCircles.valid = true;
    keptCircles.circles = batch.circles;
    std::copy_n(batch.discs.begin(), batch.circles, keptCircles.discs.begin());
    std::copy_n(batch.circleColours.begin(), batch.circles, keptCircles.colours.begin());
}

bool ofCollectedCirclesAreKept() {
    const size_t n = static_cast<size_t>(batch.circles);
    return keptCircles.valid && keptCircles.circles == batch.circles &&
           std::memcmp(keptCircles.discs.data(), batch.discs.data(),
                       n * sizeof(CircleBatch::Disc)) == 0 &&
           std::memcmp(keptCircles.colours.data(), batch.circleColours.data(), n * sizeof(Rgba)) ==
               0;
}

void ofDiscardCollectedCircles() {
    batch.circles = 0;
    batch.opaque = true;
}

void ofFlushDrawing() {
    ofFlushCollectedCircles();
    beforeDrawing();
    drawnArea.whole = true;
}

void ofResetDrawnArea() {
    drawnArea = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                 std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(), false};
}

ofDrawnArea ofGetDrawnArea() { return drawnArea; }

void ofBackground(int r, int g, int b) {
    graphics.background = ofColorFromComponents(r, g, b, 255);
}

ofColorF ofGetBackground() { return graphics.background; }

void ofSetBackgroundAuto(bool clearEveryFrame) { graphics.clearEveryFrame = clearEveryFrame; }

bool ofGetBackgroundAuto() { return graphics.clearEveryFrame; }

void ofSetupScreen() {
    ofFlushCollectedCircles();
    const float width = static_cast<float>(ofGetWidth());
    // A window of no height still gets a finite projection.
    const float height = static_cast<float>(std::max(ofGetHeight(), 1));
    const float fieldOfView = 60.0f;
    const float eyeX = width / 2.0f;
    const float eyeY = height / 2.0f;
    const float distance = eyeY / std::tan(static_cast<float>(M_PI) * fieldOfView / 360.0f);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(fieldOfView, width / height, distance / 10.0f, distance * 10.0f);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(eyeX, eyeY, distance, eyeX, eyeY, 0.0, 0.0, 1.0, 0.0);
    glScalef(1.0f, -1.0f, 1.0f);
    glTranslatef(0.0f, -height, 0.0f);
}

void ofSetupGraphicDefaults() {
    glEnableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_DEPTH_TEST);
    ofSetColor(255, 255, 255);
    graphics.background = ofColorFromComponents(200, 200, 200, 255);
}
