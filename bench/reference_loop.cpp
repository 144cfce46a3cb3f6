// Reference frame loops for the frame-rate benchmark: a bare GLUT program that draws the same
// picture as Sonorbit for a constant input, either the literal way (one client-side array and
// one draw call per circle) or batched (every circle in one multi-draw with a colour array).
//
//   reference_loop literal|batched SAMPLE

#define GL_GLEXT_PROTOTYPES
#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glu.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int corners = 22;
constexpr int circlesPerRow = 256;
constexpr int circles = 2 * circlesPerRow;
constexpr int width = 1024;
constexpr int height = 768;

struct Picture {
    bool batched = false;
    std::array<float, 2 * corners> unitCircle{};
    std::array<float, 2 * corners * circles> positions{};
    std::array<unsigned char, 4 * corners * circles> colours{};
    std::array<GLint, circles> firsts{};
    std::array<GLsizei, circles> counts{};
};

Picture picture;

void makePicture(float sample) {
    const float step = static_cast<float>(2.0 * M_PI / corners);
    float angle = 0.0f;
    for (int k = 0; k < corners; ++k) {
        picture.unitCircle[2 * k] = std::cos(angle);
        picture.unitCircle[2 * k + 1] = std::sin(angle);
        angle += step;
    }
    const float half = width / 2, middle = height / 2;
    const float radius = sample * middle + 10.0f;
    for (int i = 0; i < circlesPerRow; ++i) {
        for (int side = 0; side < 2; ++side) {
            const int circle = 2 * i + side;
            const float x = side * half + (half * static_cast<float>(i)) / 256.0f;
            const unsigned char colour[4] = {static_cast<unsigned char>(side == 0 ? 255 : 0),
                                             static_cast<unsigned char>(side == 0 ? 0 : i),
                                             static_cast<unsigned char>(side == 0 ? i : 255), 255};
            for (int k = 0; k < corners; ++k) {
                const int vertex = circle * corners + k;
                picture.positions[2 * vertex] = radius * picture.unitCircle[2 * k] + x;
                picture.positions[2 * vertex + 1] = radius * picture.unitCircle[2 * k + 1] + middle;
                std::memcpy(&picture.colours[4 * vertex], colour, 4);
            }
            picture.firsts[circle] = circle * corners;
            picture.counts[circle] = corners;
        }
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
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    setupScreen();
    if (picture.batched) {
        drawBatched();
    } else {
        drawLiteral();
    }
    glutSwapBuffers();
}

void idle() { glutPostRedisplay(); }

void keyboard(unsigned char key, int, int) {
    if (key == 27) {
        std::exit(0);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 ||
        (std::strcmp(argv[1], "literal") != 0 && std::strcmp(argv[1], "batched") != 0)) {
        std::fprintf(stderr, "usage: %s literal|batched SAMPLE\n", argv[0]);
        return 2;
    }
    picture.batched = std::strcmp(argv[1], "batched") == 0;
    makePicture(std::strtof(argv[2], nullptr));

    int one = 1;
    char name[] = "reference";
    char* arguments[] = {name, nullptr};
    glutInit(&one, arguments);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);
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
