#include "ofGraphics.h"

#include "ofAppRunner.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

using Rgba = std::array<std::uint8_t, 4>;

// Filled circles are collected and drawn together: one upload into buffers the kit owns and
// one draw of the triangles each fan is made of, in the same order and colours, instead of a
// draw call and a client-side array per circle (the driver then allocates and copies for each
// one). Anything that needs the picture flushes first.
struct CircleBatch {
    static constexpr int capacity = 1024; // circles; a fuller frame flushes on the way
    static constexpr int verticesPerCircle = OF_CIRCLE_RESOLUTION;

    std::array<ofCirclePoints, capacity> positions;
    static_assert(sizeof(ofCirclePoints) == 2 * verticesPerCircle * sizeof(float),
                  "circles lie back to back, two floats a vertex");
    std::array<Rgba, verticesPerCircle * capacity> colours;
    // Each fan as the triangles OpenGL makes of it: (corner 0, corner k, corner k + 1).
    static constexpr int indicesPerCircle = 3 * (verticesPerCircle - 2);
    static_assert(verticesPerCircle * capacity <= 65536, "indices are 16-bit");
    std::array<std::uint16_t, indicesPerCircle * capacity> indices;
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

const CircleTable circleTable = makeCircleTable();
GraphicsState graphics;
CircleBatch batch;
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
    size_t index = 0;
    for (int circle = 0; circle < CircleBatch::capacity; ++circle) {
        const int first = circle * CircleBatch::verticesPerCircle;
        for (int corner = 1; corner + 1 < CircleBatch::verticesPerCircle; ++corner) {
            batch.indices[index++] = static_cast<std::uint16_t>(first);
            batch.indices[index++] = static_cast<std::uint16_t>(first + corner);
            batch.indices[index++] = static_cast<std::uint16_t>(first + corner + 1);
        }
    }
    glGenBuffers(1, &batch.indexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, batch.indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(batch.indices), batch.indices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void uploadBatch(GLuint buffer, const void* data, size_t bytes) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data);
}

void drawBatch() {
    if (batch.positionBuffer == 0) {
        createBatchBuffers();
    }
    const int vertices = batch.circles * CircleBatch::verticesPerCircle;
    uploadBatch(batch.positionBuffer, batch.positions.data(),
                sizeof(ofCirclePoints) * static_cast<size_t>(batch.circles));
    glVertexPointer(2, GL_FLOAT, 0, nullptr);
    uploadBatch(batch.colourBuffer, batch.colours.data(), sizeof(Rgba) * vertices);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    // Every circle has one colour, so flat shading gives exactly it. With alpha 255 blending
    // leaves the source colour as it is; turning it off lets the rasteriser treat covered
    // areas as overwritten rather than read and blend every layer.
    glEnableClientState(GL_COLOR_ARRAY);
    glShadeModel(GL_FLAT);
    const bool blending = glIsEnabled(GL_BLEND) == GL_TRUE;
    if (batch.opaque && blending) {
        glDisable(GL_BLEND);
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, batch.indexBuffer);
    glDrawElements(GL_TRIANGLES, batch.circles * CircleBatch::indicesPerCircle, GL_UNSIGNED_SHORT,
                   nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (batch.opaque && blending) {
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
    ofCircleCorners(x, y, radius, batch.positions[batch.circles]);
    const int first = batch.circles * CircleBatch::verticesPerCircle;
    std::fill_n(batch.colours.begin() + first, CircleBatch::verticesPerCircle,
                graphics.colourBytes);
    batch.opaque = batch.opaque && graphics.colourBytes[3] == 255;
    ++batch.circles;
}

float componentFromInt(int value) { return std::clamp(value / 255.0f, 0.0f, 1.0f); }

} // namespace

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

void ofCircleCorners(float x, float y, float radius, ofCirclePoints& corners) {
    for (int k = 0; k < OF_CIRCLE_RESOLUTION; ++k) {
        corners[2 * k] = radius * circleTable.cosines[k] + x;
        corners[2 * k + 1] = radius * circleTable.sines[k] + y;
    }
}

void ofCircle(float x, float y, float radius) {
    includeInDrawnArea(x, y, radius);
    if (graphics.fill) {
        addToBatch(x, y, radius);
        return;
    }
    ofFlushCollectedCircles();
    ofCircleCorners(x, y, radius, graphics.corners);
    glVertexPointer(2, GL_FLOAT, 0, graphics.corners.data());
    glDrawArrays(GL_LINE_LOOP, 0, OF_CIRCLE_RESOLUTION);
}

void ofFlushCollectedCircles() {
    if (batch.circles == 0) {
        return;
    }
    drawBatch();
    batch.circles = 0;
    batch.opaque = true;
}

void ofFlushDrawing() {
    ofFlushCollectedCircles();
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
