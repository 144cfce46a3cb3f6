#include "ofAppRunner.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include "ofGraphics.h"
#include "ofImage.h"
#include "ofLog.h"
#include "ofSoundStream.h"
#include "ofUtils.h"
#include "ofWindowClass.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace {

constexpr int escapeKey = 27;
constexpr int specialKeyOffset = 256;

// GLX leaves the back buffer undefined after a swap, so reading it between frames could show
// anything. Every frame is drawn into this framebuffer instead and copied to the window; the
// framebuffer stays bound for reading, so a capture between frames reads the frame on screen.
class OffscreenFrame {
public:
    // Falls back to the window's own buffers (with a warning) when the driver has no
    // usable framebuffer objects.
    void create(int width, int height) {
        if (!framebufferObjectsAvailable()) {
            ofLog(OF_LOG_WARNING, "no framebuffer objects; screenshots read the back buffer");
            return;
        }
        glGenFramebuffers(1, &framebuffer_);
        glGenRenderbuffers(1, &colour_);
        resize(width, height);
    }

    void resize(int width, int height) {
        if (framebuffer_ == 0) {
            return;
        }
        width_ = std::max(width, 1);
        height_ = std::max(height, 1);
        glBindRenderbuffer(GL_RENDERBUFFER, colour_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width_, height_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            ofLog(OF_LOG_WARNING, "no offscreen framebuffer; screenshots read the back buffer");
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteRenderbuffers(1, &colour_);
            glDeleteFramebuffers(1, &framebuffer_);
            framebuffer_ = 0;
        }
    }

    // Copies the frame to the window's back buffer, ready for the swap, and keeps the frame
    // bound for drawing and reading. A frame that was cleared to the background and drawn in
    // only part of the window is copied as a cleared window plus that part: the copy is a
    // full-screen pass for the driver, a clear is cheap, and the pixels are the same.
    void present(const ofDrawnArea& area, const ofColorF* background) const {
        if (framebuffer_ == 0) {
            return;
        }
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        if (area.whole || background == nullptr) {
            copy(0, 0, width_, height_);
        } else {
            glClearColor(background->r, background->g, background->b, background->a);
            glClear(GL_COLOR_BUFFER_BIT);
            // Window rows from the top become OpenGL rows from the bottom.
            const int x0 = clampTo(std::floor(area.x0), width_);
            const int x1 = clampTo(std::ceil(area.x1), width_);
            const int top = clampTo(std::floor(area.y0), height_);
            const int bottom = clampTo(std::ceil(area.y1), height_);
            if (x0 < x1 && top < bottom) {
                copy(x0, height_ - bottom, x1, height_ - top);
            }
        }
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer_);
    }

private:
    static int clampTo(float value, int limit) {
        return static_cast<int>(std::clamp(value, 0.0f, static_cast<float>(limit)));
    }

    static void copy(int x0, int y0, int x1, int y1) {
        glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }

    static bool framebufferObjectsAvailable() {
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        const GLubyte* extensions = glGetString(GL_EXTENSIONS);
        return (version != nullptr && std::atoi(version) >= 3) ||
               (extensions != nullptr &&
                gluCheckExtension(reinterpret_cast<const GLubyte*>("GL_ARB_framebuffer_object"),
                                  extensions));
    }

    GLuint framebuffer_ = 0;
    GLuint colour_ = 0;
    int width_ = 1;
    int height_ = 1;
};

// The one window and application of the run. Plain data at namespace scope: trivially
// destructible, so it is still intact while the exit handler runs.
struct RunnerState {
    ofAppBaseWindow* window = nullptr;
    ofAppGlutWindow* glutWindow = nullptr;
    ofBaseApp* app = nullptr;
    int width = 0;
    int height = 0;
    int windowedWidth = 0;
    int windowedHeight = 0;
    int frameCount = 0;
    int lastButton = 0;
    OffscreenFrame frame;
};

RunnerState runner;

// GLUT keeps the argument list it is given for the life of the program.
char programName[] = "sonorbit";
char* glutArguments[] = {programName, nullptr};

void onDisplay() { runner.glutWindow->display(); }
void onIdle() { runner.glutWindow->idle(); }
void onReshape(int w, int h) { runner.glutWindow->reshape(w, h); }
void onKeyboard(unsigned char key, int, int) { runner.glutWindow->keyDown(key); }
void onKeyboardUp(unsigned char key, int, int) { runner.glutWindow->keyUp(key); }
void onSpecial(int key, int, int) { runner.glutWindow->keyDown(key + specialKeyOffset); }
void onSpecialUp(int key, int, int) { runner.glutWindow->keyUp(key + specialKeyOffset); }
void onMouse(int button, int state, int x, int y) {
    runner.glutWindow->mouseButton(button, state, x, y);
}
void onMotion(int x, int y) { runner.glutWindow->mouseMotion(x, y, true); }
void onPassiveMotion(int x, int y) { runner.glutWindow->mouseMotion(x, y, false); }

} // namespace

void ofAppGlutWindow::setupOpenGL(int width, int height, int /*screenMode*/) {
    int argumentCount = 1;
    glutInit(&argumentCount, glutArguments);
    if (displayString[0] != '\0') {
        glutInitDisplayString(displayString);
    } else {
        glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);
    }
    glutInitWindowSize(width, height);
    glutCreateWindow("");
    ofSetWindowClass("sonorbit", "Sonorbit");
    ofSetupGraphicDefaults();

    runner.glutWindow = this;
    runner.width = runner.windowedWidth = glutGet(GLUT_WINDOW_WIDTH);
    runner.height = runner.windowedHeight = glutGet(GLUT_WINDOW_HEIGHT);
    runner.frame.create(runner.width, runner.height);
}

void ofAppGlutWindow::initializeWindow(ofBaseApp* app) {
    attachApp(app);
    glutMouseFunc(onMouse);
    glutMotionFunc(onMotion);
    glutPassiveMotionFunc(onPassiveMotion);
    glutIdleFunc(onIdle);
    glutDisplayFunc(onDisplay);
    glutKeyboardFunc(onKeyboard);
    glutKeyboardUpFunc(onKeyboardUp);
    glutSpecialFunc(onSpecial);
    glutSpecialUpFunc(onSpecialUp);
    glutReshapeFunc(onReshape);
}

void ofAppGlutWindow::runAppViaInfiniteLoop(ofBaseApp* app) {
    attachApp(app);
    glutMainLoop();
    // freeglut returns only when told to; the process ends as on ESC.
    std::exit(0);
}

void ofAppGlutWindow::exitApp() {
    ofLog(OF_LOG_VERBOSE, "GLUT OF app is being terminated!");
    std::exit(0);
}

int ofAppGlutWindow::getWidth() const { return runner.width; }
int ofAppGlutWindow::getHeight() const { return runner.height; }
int ofAppGlutWindow::getFrameNum() const { return runner.frameCount; }

void ofAppGlutWindow::attachApp(ofBaseApp* app) { runner.app = app; }

void ofAppGlutWindow::idle() {
    // No pacing and no vertical sync: frames come as fast as the swap allows.
    ofSoundStreamReportFailure();
    runner.app->update();
    glutPostRedisplay();
}

void ofAppGlutWindow::display() {
    if (runner.frameCount == 0) {
        glutReshapeWindow(runner.windowedWidth, runner.windowedHeight);
    }
    glViewport(0, 0, runner.width, std::max(runner.height, 1));
    const bool cleared = ofGetBackgroundAuto() || runner.frameCount < 3;
    const ofColorF background = ofGetBackground();
    if (cleared) {
        glClearColor(background.r, background.g, background.b, background.a);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    ofSetupScreen();
    ofResetDrawnArea();
    runner.app->draw();
    ofFlushCollectedCircles();
    runner.frame.present(ofGetDrawnArea(), cleared ? &background : nullptr);
    glutSwapBuffers();
    ++runner.frameCount;
}

void ofAppGlutWindow::reshape(int width, int height) {
    runner.width = width;
    runner.height = height;
    runner.frame.resize(width, height);
    runner.app->windowResized(width, height);
}

void ofAppGlutWindow::keyDown(int key) {
    runner.app->keyPressed(key);
    if (key == escapeKey) {
        exitApp();
    }
}

void ofAppGlutWindow::keyUp(int key) { runner.app->keyReleased(key); }

void ofAppGlutWindow::mouseButton(int button, int state, int x, int y) {
    if (runner.frameCount == 0) {
        return;
    }
    ofBaseApp& app = *runner.app;
    app.mouseX = x;
    app.mouseY = y;
    runner.lastButton = button;
    if (state == GLUT_DOWN) {
        app.mousePressed(x, y, button);
    } else {
        app.mouseReleased(x, y, button);
        app.mouseReleased();
    }
}

void ofAppGlutWindow::mouseMotion(int x, int y, bool buttonHeld) {
    if (runner.frameCount == 0) {
        return;
    }
    ofBaseApp& app = *runner.app;
    app.mouseX = x;
    app.mouseY = y;
    if (buttonHeld) {
        app.mouseDragged(x, y, runner.lastButton);
    } else {
        app.mouseMoved(x, y);
    }
}

void ofSetupOpenGL(ofAppBaseWindow* window, int width, int height, int screenMode) {
    runner.window = window;
    window->setupOpenGL(width, height, screenMode);
}

void ofRunApp(ofBaseApp* app) {
    runner.app = app;
    app->mouseX = 0;
    app->mouseY = 0;
    ofSetDataPathRoot(ofDefaultDataRoot());
    ofKeepLargeBuffersOffTheHeap();
    std::atexit(ofExitCallback);
    runner.window->initializeWindow(app);
    app->setup();
    app->update();
    runner.window->runAppViaInfiniteLoop(app);
    // A window whose loop comes back ends the run as ESC does.
    std::exit(0);
}

int ofGetWidth() { return runner.width; }
int ofGetHeight() { return runner.height; }
int ofGetFrameNum() { return runner.frameCount; }

void ofExitCallback() {
    // An exception escaping an exit handler would abort the process; report it instead.
    try {
        ofSoundStreamClose();
        ofImageShutdownLibrary();
        if (runner.app != nullptr) {
            runner.app->exit();
            delete runner.app;
            runner.app = nullptr;
        }
    } catch (const std::exception& error) {
        ofLog(OF_LOG_ERROR, "exit: %s", error.what());
    } catch (...) {
        ofLog(OF_LOG_ERROR, "exit: unknown failure");
    }
}
