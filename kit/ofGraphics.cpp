#include "ofGraphics.h"

#include "ofAppRunner.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <algorithm>
#include <cmath>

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

struct GraphicsState {
    bool fill = true;
    bool clearEveryFrame = true;
    ofColorF background = {200 / 255.0f, 200 / 255.0f, 200 / 255.0f, 1.0f};
    ofCirclePoints corners{};
};

const CircleTable circleTable = makeCircleTable();
GraphicsState graphics;

float componentFromInt(int value) {
    return std::clamp(value / 255.0f, 0.0f, 1.0f);
}

} // namespace

ofColorF ofColorFromComponents(int r, int g, int b, int a) {
    return {componentFromInt(r), componentFromInt(g), componentFromInt(b), componentFromInt(a)};
}

void ofSetColor(int r, int g, int b) {
    ofSetColor(r, g, b, 255);
}

void ofSetColor(int r, int g, int b, int a) {
    const ofColorF colour = ofColorFromComponents(r, g, b, a);
    glColor4f(colour.r, colour.g, colour.b, colour.a);
}

void ofFill() {
    graphics.fill = true;
}

void ofNoFill() {
    graphics.fill = false;
}

void ofCircleCorners(float x, float y, float radius, ofCirclePoints& corners) {
    for (int k = 0; k < OF_CIRCLE_RESOLUTION; ++k) {
        corners[2 * k] = radius * circleTable.cosines[k] + x;
        corners[2 * k + 1] = radius * circleTable.sines[k] + y;
    }
}

void ofCircle(float x, float y, float radius) {
    ofCircleCorners(x, y, radius, graphics.corners);
    glVertexPointer(2, GL_FLOAT, 0, graphics.corners.data());
    glDrawArrays(graphics.fill ? GL_TRIANGLE_FAN : GL_LINE_LOOP, 0, OF_CIRCLE_RESOLUTION);
}

void ofBackground(int r, int g, int b) {
    graphics.background = ofColorFromComponents(r, g, b, 255);
}

ofColorF ofGetBackground() {
    return graphics.background;
}

void ofSetBackgroundAuto(bool clearEveryFrame) {
    graphics.clearEveryFrame = clearEveryFrame;
}

bool ofGetBackgroundAuto() {
    return graphics.clearEveryFrame;
}

void ofSetupScreen() {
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
