#include "ofAppRunner.h"

#include <GL/freeglut.h>
#include <GL/gl.h>

#include "ofConsole.h"
#include "ofGraphics.h"
#include "ofKitInternal.h"
#include "ofLog.h"
#include "ofOffscreenFrame.h"
#include "ofPlatformPaths.h"
#include "ofSoundStream.h"
#include "ofStopSignals.h"
#include "ofUtils.h"
#include "ofWindowSize.h"
#include "ofWindowSystem.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr int escapeKey = 27;
constexpr int specialKeyOffset = 256;
// While nothing is shown the main thread sleeps on window events and stop signals, waking this
// often (ms) only to pass on a failure of the capture, so the input is reopened meanwhile.
constexpr int hiddenWakeInterval = 500;

// The one window and application of the run. Plain data at namespace scope: trivially
// destructible, so it is still intact while the exit handler runs.
struct RunnerState {
    ofAppBaseWindow* window = nullptr;
    ofBaseApp* app = nullptr;
    int windowedWidth = 0;
    int windowedHeight = 0;
    // 64 bits: at thousands of frames a second it would take millions of years to wrap, so
    // "no frame yet" never comes back.
    std::uint64_t frameCount = 0;
    int lastButton = 0;
    bool hidden = false; // iconified or unmapped: no frame can be seen
    ofOffscreenFrame frame;
};

RunnerState runner;

// How long a stop signal waits for the main thread to end the run in order; a main thread
// blocked longer (an X server that stopped answering, a console nobody reads) does not keep
// the process from ending.
constexpr auto stopPatience = std::chrono::seconds(1);

// The sound stream is closed once: by the exit sequence, or by the stop deadline's thread when
// the main thread is stuck. Whoever comes second waits until that close is done, so the
// application object is not deleted while a block may still reach it.
enum StreamCloseState : int { streamOpen, streamClosing, streamClosed };
std::atomic<int> streamCloseState{streamOpen};

// GLUT keeps the argument list it is given for the life of the program.
char programName[] = "sonorbit";
char* glutArguments[] = {programName, nullptr};

// GLUT would end the program with a terse message of its own; say what is missing first.
void exitUnlessDisplayAnswers() {
    std::string display;
    if (ofDisplayAnswers(display)) {
        return;
    }
    if (display.empty()) {
        std::cerr
            << "Sonorbit needs a graphical session: no X display is set (DISPLAY is empty).\n";
    } else {
        std::cerr << "Sonorbit needs a graphical session: cannot open the X display \"" << display
                  << "\" (from DISPLAY).\n";
    }
    std::exit(1);
}

void closeSoundStreamOnce(void (*close)() = ofSoundStreamClose) {
    int expected = streamOpen;
    if (streamCloseState.compare_exchange_strong(expected, streamClosing)) {
        close();
        streamCloseState.store(streamClosed);
        return;
    }
    while (streamCloseState.load() != streamClosed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// On the stop deadline's thread, the main thread being blocked: the stream is closed from
// here (the sound connection does the closing on a thread of its own), with one line on why
// the run does not end in order. Nothing here needs what the main thread holds.
void endStuckRun(int signalNumber, bool secondSignal) {
    const std::string name = ofStopSignalName(signalNumber);
    ofWriteToStderr("Sonorbit could not end in order " +
                    (secondSignal ? "before a second " + name : "within a second of " + name) +
                    " (it waits for something that does not answer, such as a stopped X "
                    "server); it closes the sound input and ends now.\n");
    closeSoundStreamOnce(ofSoundStreamCloseForStuckRun);
}

// Xlib's own handling would print its line and exit, and the exit hooks of the OpenGL driver
// would then use the dead connection and print a misleading line of their own. Ends as
// Xlib does, with status 1, after the exit sequence and nothing else.
[[noreturn]] void endRunForLostDisplay(const char* displayName) {
    ofWriteToStderr(std::string("Sonorbit lost its X display \"") + displayName +
                    "\": the X server ended, or the connection to it broke.\n");
    ofExitCallback();
    std::cout.flush();
    std::fflush(nullptr);
    _exit(1);
}

void onKeyboard(unsigned char key, int, int) { ofKeyDownStep(key); }
void onKeyboardUp(unsigned char key, int, int) { ofKeyUpStep(key); }
void onSpecial(int key, int, int) { ofKeyDownStep(key + specialKeyOffset); }
void onSpecialUp(int key, int, int) { ofKeyUpStep(key + specialKeyOffset); }
void onWindowStatus(int state) { runner.hidden = state == GLUT_HIDDEN; }
void onMotion(int x, int y) { ofMouseMotionStep(x, y, true); }
void onPassiveMotion(int x, int y) { ofMouseMotionStep(x, y, false); }

// Until a window event or a stop signal comes (or the wake interval passes); GLUT's loop then
// handles the events.
void waitForWindowEvents() {
    if (ofWindowEventsWaiting()) {
        return;
    }
    pollfd waitedOn[] = {{ofWindowEventDescriptor(), POLLIN, 0},
                         {ofStopSignalDescriptor(), POLLIN, 0}};
    // Negative descriptors are left out by poll itself.
    poll(waitedOn, 2, hiddenWakeInterval);
}

void endRunIfStopSignalCame() {
    if (const int signalNumber = ofPendingStopSignal()) {
        ofEndRunForSignal(signalNumber);
    }
}

#ifdef __GLIBC__
// Runs right after the exit sequence (it is registered just before it), with the status exit
// was given. When the sound connection's thread was left inside the audio library, the
// process ends here, before the static destructors: the audio library's own tables are among
// them, and that thread, woken by a server that answers late, would go on using them while
// they are destroyed and crash the exit. Skipping them is safe: the exit sequence has run in full
// (the app's exit hook and its delete), no static of the program writes anything as it is
// destroyed, every screenshot is complete and in place before its save returns, and the console is
// flushed here, so status and output are those of a clean exit. The system takes back the memory
// and closes the connections, as at any exit.
void endBeforeStaticDestructorsIfAThreadIsLeftBehind(int status, void*) {
    if (!ofSoundThreadLeftBehind()) {
        return;
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(status);
}
#endif

// The exit's end that keeps a thread left behind from meeting destroyed statics, then the exit
// sequence; they run in the reverse order. Elsewhere than glibc the status exit was given is
// not at hand, and the exit keeps its destructors.
void registerExitHandlers() {
#ifdef __GLIBC__
    on_exit(endBeforeStaticDestructorsIfAThreadIsLeftBehind, nullptr);
#endif
    std::atexit(ofExitCallback);
}

} // namespace

void ofAppGlutWindow::setupOpenGL(int width, int height, int /*screenMode*/) {
    ofOnDisplayLoss(endRunForLostDisplay);
    exitUnlessDisplayAnswers();
    int argumentCount = 1;
    glutInit(&argumentCount, glutArguments);
    if (displayString[0] != '\0') {
        glutInitDisplayString(displayString);
    } else {
        glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);
    }
    glutInitWindowSize(width, height);
    ofDescribeWindowBeforeMapping("sonorbit", "Sonorbit");
    glutCreateWindow("");
    ofFinishWindowDescription();
    ofEndDisplayCheck(); // GLUT's own connection keeps the server from resetting now
    ofSetupGraphicDefaults();

    runner.windowedWidth = glutGet(GLUT_WINDOW_WIDTH);
    runner.windowedHeight = glutGet(GLUT_WINDOW_HEIGHT);
    ofSetWindowSize(runner.windowedWidth, runner.windowedHeight);
    runner.frame.create(runner.windowedWidth, runner.windowedHeight);
    ofSetFrameHooks({nullptr, [] { runner.frame.beforeDrawing(); },
                     [] { return runner.frame.bindForReading(); }});
}

void ofAppGlutWindow::initializeWindow(ofBaseApp* app) {
    ofAttachApp(app);
    glutMouseFunc(ofMouseButtonStep);
    glutMotionFunc(onMotion);
    glutPassiveMotionFunc(onPassiveMotion);
    glutIdleFunc(ofIdleStep);
    glutDisplayFunc(ofDisplayStep);
    glutKeyboardFunc(onKeyboard);
    glutKeyboardUpFunc(onKeyboardUp);
    glutSpecialFunc(onSpecial);
    glutSpecialUpFunc(onSpecialUp);
    glutReshapeFunc(ofReshapeStep);
    glutWindowStatusFunc(onWindowStatus);
}

void ofAppGlutWindow::runAppViaInfiniteLoop(ofBaseApp* app) {
    ofAttachApp(app);
    glutMainLoop();
    // freeglut returns only when told to; the process ends as on ESC.
    std::exit(0);
}

void ofAppGlutWindow::exitApp() {
    ofLog(OF_LOG_VERBOSE, "GLUT OF app is being terminated!");
    std::exit(0);
}

int ofAppGlutWindow::getWidth() const { return ofGetWidth(); }
int ofAppGlutWindow::getHeight() const { return ofGetHeight(); }
int ofAppGlutWindow::getFrameNum() const { return ofGetFrameNum(); }

void ofAttachApp(ofBaseApp* app) { runner.app = app; }

bool ofFrameIsCleared(bool clearEveryFrame, std::uint64_t framesDisplayed) {
    return clearEveryFrame || framesDisplayed < 3;
}

bool ofIsFirstFrame(std::uint64_t framesDisplayed) { return framesDisplayed == 0; }

std::uint64_t ofFramesDisplayed() { return runner.frameCount; }

void ofSetFramesDisplayed(std::uint64_t frames) { runner.frameCount = frames; }

int ofFrameNumFrom(std::uint64_t framesDisplayed) {
    return static_cast<int>(std::min<std::uint64_t>(framesDisplayed, INT_MAX));
}

void ofIdleStep() {
    endRunIfStopSignalCame();
    ofSoundStreamReportFailure();
    ofLogSayDropped();
    if (runner.hidden) {
        // Capture goes on meanwhile; the first frame shown again draws the newest block.
        waitForWindowEvents();
        return;
    }
    // No pacing and no vertical sync: frames come as fast as the swap allows.
    runner.app->update();
    glutPostRedisplay();
}

void ofDisplayStep() {
    if (ofIsFirstFrame(runner.frameCount)) {
        glutReshapeWindow(runner.windowedWidth, runner.windowedHeight);
    }
    glViewport(0, 0, ofGetWidth(), std::max(ofGetHeight(), 1));
    // The frame is cleared once it is known how it is kept for a capture: at the first
    // drawing of the application's own, else at the end of draw.
    runner.frame.beginFrame(ofFrameIsCleared(ofGetBackgroundAuto(), runner.frameCount),
                            ofGetBackground());
    ofSetupScreen();
    runner.frame.screenSetUp();
    ofResetDrawnArea();
    runner.app->draw();
    runner.frame.finishDrawing();
    ofFlushCollectedCircles();
    runner.frame.present(ofGetDrawnArea());
    glutSwapBuffers();
    ++runner.frameCount;
}

void ofReshapeStep(int width, int height) {
    // The last frame stays kept as it was until the next one: a capture in between shows it
    // as the resized window does.
    ofSetWindowSize(width, height);
    runner.app->windowResized(width, height);
}

bool ofLastFrameOfCirclesAlone() { return runner.frame.lastFrameOfCirclesAlone(); }

bool ofLastFrameRepeated() { return runner.frame.lastFrameRepeated(); }

void ofKeyDownStep(int key) {
    // GLUT hands over every key already queued before its loop comes back to the idle step; a
    // held key's repeats (each a screenshot) must not keep a stop signal waiting.
    endRunIfStopSignalCame();
    runner.app->keyPressed(key);
    if (key == escapeKey) {
        runner.window->exitApp();
    }
}

void ofKeyUpStep(int key) { runner.app->keyReleased(key); }

void ofMouseButtonStep(int button, int state, int x, int y) {
    if (ofIsFirstFrame(runner.frameCount)) {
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

void ofMouseMotionStep(int x, int y, bool buttonHeld) {
    if (ofIsFirstFrame(runner.frameCount)) {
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
    registerExitHandlers();
    ofCatchStopSignals();
    runner.window->initializeWindow(app);
    app->setup();
    app->update();
    // Only now: the stream's close from another thread must not meet the setup still opening
    // it. A signal that came meanwhile starts the deadline at once.
    ofEndStuckRunAfter(stopPatience, endStuckRun);
    runner.window->runAppViaInfiniteLoop(app);
    // A window whose loop comes back ends the run as ESC does.
    std::exit(0);
}

int ofGetFrameNum() { return ofFrameNumFrom(runner.frameCount); }

void ofEndRunForSignal(int signalNumber) {
    // The exit sequence as at ESC; a save under way finished before the idle step came here.
    ofExitCallback();
    // Dying of the signal skips the static destructors (so a connection thread left inside the
    // audio library meets none) and the stdio flush at exit; the console is flushed here.
    std::cout.flush();
    std::fflush(nullptr);
    ofDieOfSignal(signalNumber);
}

void ofExitCallback() {
    // An exception escaping an exit handler would abort the process; report it instead.
    try {
        closeSoundStreamOnce();
        ofImageShutdownLibrary();
        if (runner.app != nullptr) {
            runner.app->exit();
            delete runner.app;
            runner.app = nullptr;
        }
        ofLogSayDropped();
    } catch (const std::exception& error) {
        ofLog(OF_LOG_ERROR, "exit: %s", error.what());
    } catch (...) {
        ofLog(OF_LOG_ERROR, "exit: unknown failure");
    }
}
