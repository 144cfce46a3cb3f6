#pragma once
// Where the runner's frames are drawn, and where a capture between frames finds the frame on
// screen. GLX leaves the back buffer undefined after a swap, so that frame cannot simply be
// read from the window afterwards. Main thread, with the window's context current.
//
// Every frame is drawn into the window's back buffer, and kept in one of two ways:
// - A frame of nothing but the kit's collected circles, cleared first and drawn under the
//   kit's own drawing state, is kept as those circles: they stay collected after the swap, and
//   when its pixels are needed (a capture, a next frame drawn onto it) they are drawn again
//   into an offscreen framebuffer with the same pixels. Nothing is copied per frame.
// - Any other frame (drawing of the application's own, a frame drawn onto the last one) is
//   copied into that offscreen framebuffer before the swap.
// The offscreen framebuffer holds its rows top first, as Mesa's software rasteriser stores
// the window's: drawn the other way up, a few edge pixels come out differently.
//
// A capture after the window has changed size, before the next frame, shows the last frame
// at the top-left corner of the new size and the background elsewhere. Without usable
// framebuffer objects (said once on the console) nothing is kept: a capture reads the back
// buffer as the swap left it.

#include "ofGraphics.h"
#include "ofKitInternal.h"

class ofOffscreenFrame {
public:
    void create(int width, int height);

    // One display step, in this order: beginFrame, the application's drawing (the graphics
    // service calls beforeCollecting and beforeDrawing), finishDrawing, the final flush of
    // collected circles, present, the swap.
    void beginFrame(bool cleared, const ofColorF& background);
    void finishDrawing();
    void present(const ofDrawnArea& area);

    // Before the first circle is collected into an empty batch, and before anything is drawn
    // with OpenGL (see ofKitInternal.h).
    void beforeCollecting();
    void beforeDrawing();

    // Binds for reading a framebuffer that holds the frame on screen at the window's size;
    // true when its rows run from the top.
    bool bindForReading();

    bool lastFrameCopied() const { return lastFrame_ == Kept::copy; }

private:
    // How a frame is kept for reading it back later.
    enum class Kept { undecided, nothing, circles, copy };

    // What a frame kept as circles was drawn with.
    struct Circles {
        int width, height;
        ofColorF background;
        float projection[16];
        float modelView[16];
        int viewport[4];
        bool blending;
        bool any;
    };

    // An offscreen framebuffer with one colour renderbuffer (OpenGL names, GLuint), its rows
    // top first.
    struct Buffer {
        unsigned framebuffer = 0;
        unsigned colour = 0;
        int width = 0;
        int height = 0;
    };

    // Gives a buffer storage of that size (names too, the first time); false if the driver
    // cannot draw into it.
    static bool allocate(Buffer& buffer, int width, int height);
    static void release(Buffer& buffer);
    // Sizes the buffer to the window (false, fallen back, if the driver cannot draw into it).
    bool fitToWindow(Buffer& buffer);

    void keepAsCircles();
    void keepAsCopy();
    void holdLastFrameAsCopy();
    void drawLastFrameIntoWindow();
    void bindWindow() const;
    // The window during a frame, nowhere between frames.
    void bindForThePhase() const;
    // Makes capture_ the last frame at the top-left corner of width x height, the background
    // elsewhere; false if the driver cannot read from it.
    bool composeCapture(int width, int height);
    void releaseCapture();
    void fallBack(const char* why);

    bool available_ = false;                // framebuffer objects work
    bool circlesDrawnAgainExactly_ = false; // the clip origin can be put at the upper left
    Buffer copy_;                           // the last frame when it is kept as a copy
    Buffer nowhere_;                        // bound between frames, 1 x 1

    // The last frame at a new window size, until the next frame: a texture filled from memory
    // and a framebuffer to read it through (OpenGL names, GLuint), its rows top first.
    struct Composed {
        unsigned framebuffer = 0;
        unsigned texture = 0;
    };
    Composed capture_;

    bool inFrame_ = false;
    bool cleared_ = true;
    bool collectedThisFrame_ = false;
    ofColorF background_{};
    Kept frame_ = Kept::undecided; // the frame being drawn
    Kept lastFrame_ = Kept::nothing;
    Circles circles_{};
};
