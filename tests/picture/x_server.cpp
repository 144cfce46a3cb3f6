/*
 * Synchronises with the X server, positions the current GLX window and reads its pixels back as
 * packed RGB. The display and window come from the GLX context current on the calling thread, so
 * one must be current first. The grab counts X errors in a file-wide counter through a temporarily
 * installed handler.
 */
#include "x_server.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>

namespace {

int errors = 0;

int countError(Display*, XErrorEvent*) {
    ++errors;
    return 0;
}

// Bits of one colour component in a pixel of a true-colour image, as 0-255.
int componentOf(unsigned long pixel, unsigned long mask) {
    // An empty mask has no set bit for the loop below to stop at.
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    // For mask 0xF800 the shift is 11 and the maximum 31, so a stored 16 becomes 16 * 255 / 31 =
    // 131.
    const unsigned long maximum = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255 / maximum);
}

} // namespace

void waitForXServer() {
    if (Display* display = glXGetCurrentDisplay()) {
        XSync(display, False);
    }
}

bool moveWindowToScreenCorner() {
    Display* display = glXGetCurrentDisplay();
    const Window window = glXGetCurrentDrawable();
    if (display == nullptr || window == 0) {
        return false;
    }
    XMoveWindow(display, window, 0, 0);
    XSync(display, False);
    int x = -1;
    int y = -1;
    Window child = 0;
    // XMoveWindow works relative to the parent, which may be a window manager's frame, so the
    // position is measured against the root.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return x == 0 && y == 0;
}

bool grabWindowPixels(int width, int height, std::vector<unsigned char>& rgb) {
    Display* display = glXGetCurrentDisplay();
    const Window window = glXGetCurrentDrawable();
    if (display == nullptr || window == 0 || width <= 0 || height <= 0) {
        return false;
    }
    // The default handler would end the test program on a refusal.
    XSync(display, False);
    errors = 0;
    const auto previous = XSetErrorHandler(countError);
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // Errors must arrive while countError is still installed.
    XSync(display, False);
    XSetErrorHandler(previous);
    if (image == nullptr || errors != 0) {
        if (image != nullptr) {
            XDestroyImage(image);
        }
        return false;
    }
    // Resized only after success, so a failed grab leaves the caller's vector untouched.
    rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    unsigned char* out = rgb.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            *out++ = static_cast<unsigned char>(componentOf(pixel, image->red_mask));
            *out++ = static_cast<unsigned char>(componentOf(pixel, image->green_mask));
            *out++ = static_cast<unsigned char>(componentOf(pixel, image->blue_mask));
        }
    }
    XDestroyImage(image);
    return true;
}
