#pragma once
// The application runner and its GLUT window: window creation, the frame cycle (idle step,
// display step), input dispatch and the exit sequence. Main thread only.
//
// Frames are drawn into the window's back buffer and kept, as their collected circles or as
// an offscreen copy, so the last frame shown can always be read back (ofOffscreenFrame.h).
// While the window is iconified or unmapped no frame is drawn: the main thread sleeps on window
// events and stop signals. A stop signal (ofStopSignals.h) ends the run at the next idle step
// with the exit sequence, as ESC does, and the process then dies of that signal.
// Left out: full-screen mode, frame-rate limits and event listeners.

#include "ofBaseApp.h"
#include "ofWindowSize.h"

class ofAppBaseWindow {
public:
    virtual ~ofAppBaseWindow() = default;

    virtual void setupOpenGL(int width, int height, int screenMode) = 0;
    // Installs the event callbacks for app.
    virtual void initializeWindow(ofBaseApp* app) = 0;
    // Enters the event loop; does not return.
    [[noreturn]] virtual void runAppViaInfiniteLoop(ofBaseApp* app) = 0;
    [[noreturn]] virtual void exitApp() = 0;

    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    virtual int getFrameNum() const = 0;
};

class ofAppGlutWindow : public ofAppBaseWindow {
public:
    void setupOpenGL(int width, int height, int screenMode) override;
    void initializeWindow(ofBaseApp* app) override;
    [[noreturn]] void runAppViaInfiniteLoop(ofBaseApp* app) override;
    [[noreturn]] void exitApp() override;

    int getWidth() const override;
    int getHeight() const override;
    int getFrameNum() const override;

    // GLUT display-mode words; empty selects RGBA, alpha, double buffering and depth.
    const char* displayString = "";
};

// Creates the window (and its OpenGL context, made current) and makes it the kit's window.
void ofSetupOpenGL(ofAppBaseWindow* window, int width, int height, int screenMode);

// Takes app (the kit deletes it at exit), runs setup and the event loop; never returns.
[[noreturn]] void ofRunApp(ofBaseApp* app);

// Frames displayed so far, up to INT_MAX: a longer run stays there.
int ofGetFrameNum();
