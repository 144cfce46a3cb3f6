#pragma once
// The frame the runner draws into. GLX leaves the back buffer undefined after a swap, so
// reading it between frames could show anything. Every frame is drawn into this framebuffer
// instead and copied to the window; the framebuffer stays bound for reading, so a capture
// between frames reads the frame on screen. Main thread, with the window's context current.
//
// Falls back to the window's own buffers, saying so once on the console, when the driver has
// no usable framebuffer objects.

#include "ofKitInternal.h"

class ofOffscreenFrame {
public:
    void create(int width, int height);
    void setSize(int width, int height);

    // Copies the frame to the window's back buffer, ready for the swap, and keeps the frame
    // bound for drawing and reading. A frame that was cleared to `background` (null when it
    // was not) and drawn in only part of the window is copied as a cleared window plus that
    // part: the copy is a full-screen pass for the driver, a clear is cheap, and the pixels
    // are the same.
    void present(const ofDrawnArea& area, const ofColorF* background) const;

private:
    void fallBack(const char* why);

    unsigned framebuffer_ = 0; // OpenGL names (GLuint)
    unsigned colour_ = 0;
    int width_ = 1;
    int height_ = 1;
};
