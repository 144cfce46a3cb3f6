#pragma once
// Where the runner's frames are drawn, where a capture between frames finds the frame on
// screen, and how a frame that repeats the last one is shown. GLX leaves the back buffer
// undefined after a swap, so the frame on screen cannot simply be read from the window
// afterwards, nor shown again from it. Main thread, with the window's context current.
//
// Every frame ends up kept in an offscreen framebuffer of the window's size, its rows top first
// (the window's bottom first, as OpenGL counts them: each copy between the two turns the rows
// over); a capture reads the frame from it. A frame of circles alone (below) is drawn straight
// into it, with the clip origin at the upper left so that it rasterises exactly as into the
// window, and then copied whole into the back buffer: nothing is read back from the window.
// Any other frame, and every frame where the clip origin cannot be moved, is drawn into the
// window's back buffer (with its depth buffer) and copied out before its swap. For a cleared
// frame only the part drawn in is copied out (the background elsewhere).
//
// A frame of nothing but the kit's collected circles, cleared first and drawn under the kit's
// own drawing state, is one of circles alone. When the next frame is one too, with the same
// circles in the same order and colours and drawn the same way (ofSameDrawing), it repeats the
// last one: its circles are dropped unrasterised and the kept frame is copied into the back
// buffer instead. Anything else draws the full way.
//
// A capture after the window has changed size, before the next frame, shows the last frame
// at the top-left corner of the new size and the background elsewhere. Without usable
// framebuffer objects (said once on the console) nothing is kept: every frame is drawn in
// full, and a capture reads the back buffer as the swap left it.

#include "ofGraphics.h"
#include "ofKitInternal.h"

#include <array>

// What a frame of circles alone was drawn with, beside its circles.
struct ofFrameDrawing {
    int width, height;
    ofColorF background;
    std::array<float, 16> projection;
    std::array<float, 16> modelView;
    std::array<int, 4> viewport;
    bool blending;
};

// Whether two frames of circles alone with the same circles give the same pixels: every field
// equal, bit for bit.
bool ofSameDrawing(const ofFrameDrawing& a, const ofFrameDrawing& b);

class ofOffscreenFrame {
public:
    void create(int width, int height);

    // One display step, in this order: beginFrame, the application's drawing (the graphics
    // service calls beforeDrawing), finishDrawing, the final flush of
    // collected circles, present, the swap.
    void beginFrame(bool cleared, const ofColorF& background);
    // Right after the runner has set the screen projection and the viewport for the frame.
    void screenSetUp();
    void finishDrawing();
    void present(const ofDrawnArea& area);

    // Before anything is drawn with OpenGL (see ofKitInternal.h).
    void beforeDrawing();

    // Binds for reading a framebuffer that holds the frame on screen at the window's size;
    // true when its rows run from the top.
    bool bindForReading();

    // Whether the last frame was of circles alone (so the next may repeat it).
    bool lastFrameOfCirclesAlone() const { return lastFrame_ == Kept::circles; }
    // Whether the last display step showed the kept frame again instead of drawing.
    bool lastFrameRepeated() const { return lastRepeated_; }

private:
    // What a frame was: circles alone, more (drawing of the application's own, or under its
    // state, or onto the last frame), or a repeat of the last one.
    enum class Kept { undecided, nothing, circles, copy, repeat };

    // An offscreen framebuffer with a colour texture and a depth renderbuffer (OpenGL names,
    // GLuint).
    struct Buffer {
        unsigned framebuffer = 0;
        unsigned colour = 0;
        unsigned depth = 0;
        int width = 0;
        int height = 0;
    };

    // Where the kept frame differs from its background, [x0, x1) x [y0, y1) in copy_'s
    // coordinates: rows from the top of the window.
    struct Band {
        int x0, y0, x1, y1;
        bool whole;
        bool coversNothing() const { return x0 >= x1 || y0 >= y1; }
    };

    // Gives a buffer storage of that size (names too, the first time); false if the driver
    // cannot draw into it.
    static bool allocate(Buffer& buffer, int width, int height);
    static void release(Buffer& buffer);
    // Sizes the buffer to the window (false, fallen back, if the driver cannot draw into it).
    bool fitToWindow(Buffer& buffer);

    // Notes whether the drawing so far was placed as the screen projection places it.
    void checkPlacement();
    void keepAsCircles();
    void keepAsCopy();
    // Clears copy_ to that background, only where it may differ from it.
    void clearKeptTo(const ofColorF& background);
    // Where a frame with that drawn area differs from its background, in copy_.
    Band bandOf(const ofDrawnArea& area) const;
    void copyIntoKept(const Band& band);
    // Copies the band from the window into copy_, or back, turning its rows over.
    void blitBand(const Band& band, bool intoWindow) const;
    // Whether this frame of circles alone can be drawn straight into copy_ (notes the clip
    // depth mode to keep).
    bool canDrawOffscreen();
    // The whole kept frame into the window.
    void showKeptFrame();
    void holdLastFrame();
    void drawLastFrameIntoWindow();
    void bindWindow() const;
    // The window during a frame, nowhere between frames.
    void bindForThePhase() const;
    // Makes capture_ the last frame at the top-left corner of width x height, the background
    // elsewhere; false if the driver cannot read from it.
    bool composeCapture(int width, int height);
    void releaseCapture();
    void fallBack(const char* why);

    bool available_ = false;       // framebuffer objects work
    bool clipControl_ = false;     // and the clip origin can be moved
    bool srgbWritesKnown_ = false; // the driver has sRGB writes to turn on
    bool drawnOffscreen_ = false;  // the frame being drawn goes into copy_
    int clipDepthMode_ = 0;        // GLenum, the application's
    Buffer copy_;                  // the last frame
    Buffer nowhere_;               // bound between frames, 1 x 1
    // What copy_ holds: the last frame (else nothing of use), and where it differs from
    // keptBackground_ (the rest of it is that colour).
    bool held_ = false;
    Band keptBand_{0, 0, 0, 0, true};
    ofColorF keptBackground_{};

    // The last frame at a new window size, until the next frame: a texture filled from memory
    // and a framebuffer to read it through (OpenGL names, GLuint), top row first.
    struct Composed {
        unsigned framebuffer = 0;
        unsigned texture = 0;
    };
    Composed capture_;

    bool inFrame_ = false;
    bool cleared_ = true;
    ofColorF background_{};
    Kept frame_ = Kept::undecided; // the frame being drawn
    Kept lastFrame_ = Kept::nothing;
    bool lastRepeated_ = false;
    ofFrameDrawing drawing_{};       // of the frame being drawn, when of circles alone
    ofFrameDrawing lastDrawing_{};   // of the last frame, when of circles alone
    ofFrameDrawing screen_{};        // the screen projection and viewport the frame began with
    bool areaInScreenPixels_ = true; // all drawing so far placed by them
};
