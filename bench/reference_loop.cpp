// Reference frame loops for the frame-rate benchmark: a bare GLUT program that draws the
// picture Sonorbit draws for an input, either the literal way (one client-side array and one
// draw call per circle) or batched (every circle in one multi-draw with a colour array), or
// only clears and swaps (empty), which bounds what any drawing of the picture can reach.
//
//   reference_loop literal|batched|empty SAMPLE|noise|music
//
// A number is a constant input, the same block every frame. For noise and music every frame
// draws a new block of 256 stereo frames from the generator the feeder plays (signals.h), so
// the picture costs what a changing input costs Sonorbit. Corners are worked out every frame
// in every case, as a plain drawing does.

#define GL_GLEXT_PROTOTYPES
#include "signals.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glu.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int corners = 22;
constexpr int circlesPerRow = 256;
constexpr int circles = 2 * circlesPerRow;
constexpr int width = 1024;
constexpr int height = 768;

enum class Drawing { literal, batched, empty };

struct Input {
    float constant = 0.0f;
    std::unique_ptr<signals::Generator> changing; // null for a constant
};

struct Picture {
    Drawing drawing = Drawing::batched;
    Input input;
    std::array<signals::StereoFrame, circlesPerRow> block{};
    std::array<float, 2 * corners> unitCircle{};
    std::array<float, 2 * corners * circles> positions{};
    std::array<unsigned char, 4 * corners * circles> colours{};
    std::array<GLint, circles> firsts{};
    std::array<GLsizei, circles> counts{};
};

Picture picture;

void makeLayout() {
    const float step = static_cast<float>(2.0 * M_PI / corners);
    float angle = 0.0f;
    for (int k = 0; k < corners; ++k) {
        picture.unitCircle[2 * k] = std::cos(angle);
        picture.unitCircle[2 * k + 1] = std::sin(angle);
        angle += step;
    }
    for (int i = 0; i < circlesPerRow; ++i) {
        for (int side = 0; side < 2; ++side) {
            const int circle = 2 * i + side;
            const unsigned char colour[4] = {static_cast<unsigned char>(side == 0 ? 255 : 0),
                                             static_cast<unsigned char>(side == 0 ? 0 : i),
                                             static_cast<unsigned char>(side == 0 ? i : 255), 255};
            for (int k = 0; k < corners; ++k) {
                std::memcpy(&picture.colours[4 * (circle * corners + k)], colour, 4);
            }
            picture.firsts[circle] = circle * corners;
            picture.counts[circle] = corners;
        }
    }
    for (signals::StereoFrame& frame : picture.block) {
        frame = {picture.input.constant, picture.input.constant};
    }
}

void nextBlock() {
    if (picture.input.changing) {
        for (signals::StereoFrame& frame : picture.block) {
            frame = picture.input.changing->next();
        }
    }
}

void placeCircle(int circle, float x, float radius) {
    const float middle = height / 2;
    for (int k = 0; k < corners; ++k) {
        const int vertex = circle * corners + k;
        picture.positions[2 * vertex] = radius * picture.unitCircle[2 * k] + x;
        picture.positions[2 * vertex + 1] = radius * picture.unitCircle[2 * k + 1] + middle;
    }
}

void placeCircles() {
    const float half = width / 2, middle = height / 2;
    for (int i = 0; i < circlesPerRow; ++i) {
        const float offset = (half * static_cast<float>(i)) / 256.0f;
        placeCircle(2 * i, offset, picture.block[i].left * middle + 10.0f);
        placeCircle(2 * i + 1, half + offset, picture.block[i].right * middle + 10.0f);
    }
}

void setupScreen() {
    const float distance = (height / 2.0f) / std::tan(static_cast<float>(M_PI) * 60.0f / 360.0f);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60.0f, static_cast<float>(width) / height, distance / 10.0f, distance * 10.0f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(width / 2.0f, height / 2.0f, distance, width / 2.0f, height / 2.0f, 0, 0, 1, 0);
    glScalef(1, -1, 1);
    glTranslatef(0, -height, 0);
}

void drawLiteral() {
    std::array<float, 2 * corners> fan{};
    for (int circle = 0; circle < circles; ++circle) {
        const unsigned char* colour = &picture.colours[4 * circle * corners];
        glColor4f(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, 1.0f);
        std::memcpy(fan.data(), &picture.positions[2 * circle * corners], sizeof(fan));
        glVertexPointer(2, GL_FLOAT, 0, fan.data());
        glDrawArrays(GL_TRIANGLE_FAN, 0, corners);
    }
}

void drawBatched() {
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, picture.positions.data());
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, picture.colours.data());
    glMultiDrawArrays(GL_TRIANGLE_FAN, picture.firsts.data(), picture.counts.data(), circles);
    glDisableClientState(GL_COLOR_ARRAY);
}

void display() {
    glViewport(0, 0, width, height);
    glClearColor(200 / 255.0f, 200 / 255.0f, 200 / 255.0f, 1.0f);
    // The colour buffer is the only one there is.
    glClear(GL_COLOR_BUFFER_BIT);
    if (picture.drawing != Drawing::empty) {
        setupScreen();
        nextBlock();
        placeCircles();
        if (picture.drawing == Drawing::batched) {
            drawBatched();
        } else {
            drawLiteral();
        }
    }
    glutSwapBuffers();
}

void idle() { glutPostRedisplay(); }

void keyboard(unsigned char key, int, int) {
    if (key == 27) {
        std::exit(0);
    }
}

bool parseDrawing(const std::string& name, Drawing& drawing) {
    if (name == "literal") {
        drawing = Drawing::literal;
    } else if (name == "batched") {
        drawing = Drawing::batched;
    } else if (name == "empty") {
        drawing = Drawing::empty;
    } else {
        return false;
    }
    return true;
}

bool parseInput(const char* text, Input& input) {
    if (signals::Generator::known(text)) {
        // Another seed than the feeder's: the same statistics, not the same blocks.
        input.changing = std::make_unique<signals::Generator>(text, 2);
        return true;
    }
    char* end = nullptr;
    input.constant = std::strtof(text, &end);
    return end != text && *end == '\0';
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || !parseDrawing(argv[1], picture.drawing) ||
        !parseInput(argv[2], picture.input)) {
        std::fprintf(stderr, "usage: %s literal|batched|empty SAMPLE|noise|music\n", argv[0]);
        return 2;
    }
    makeLayout();

    int one = 1;
    char name[] = "reference";
    char* arguments[] = {name, nullptr};
    glutInit(&one, arguments);
    // No depth buffer: the picture needs none, and Sonorbit draws into a frame without one.
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA);
    glutInitWindowSize(width, height);
    glutCreateWindow("");
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glutDisplayFunc(display);
    glutIdleFunc(idle);
    glutKeyboardFunc(keyboard);
    glutMainLoop();
}
