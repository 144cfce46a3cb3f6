#include "x_server.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

void waitForXServer() {
    if (Display* display = glXGetCurrentDisplay()) {
        XSync(display, False);
    }
}

bool windowCanBeRead() {
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable window = glXGetCurrentDrawable();
    XWindowAttributes attributes{};
    if (display == nullptr || window == 0 ||
        XGetWindowAttributes(display, window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
        return false;
    }
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
    const Screen* screen = attributes.screen;
    return x >= 0 && y >= 0 && x + attributes.width <= WidthOfScreen(screen) &&
           y + attributes.height <= HeightOfScreen(screen);
}

namespace {

// The 8-bit component a pixel holds under `mask` (the visual's red, green or blue bits).
unsigned char component(unsigned long pixel, unsigned long mask) {
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) {
        ++shift;
    }
    const unsigned long bits = mask >> shift;
    return static_cast<unsigned char>(((pixel & mask) >> shift) * 255 / bits);
}

} // namespace

std::vector<unsigned char> grabWindowFromXServer(int width, int height) {
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable window = glXGetCurrentDrawable();
    std::vector<unsigned char> rgb;
    if (display == nullptr || window == 0) {
        return rgb;
    }
    XSync(display, False);
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return rgb;
    }
    rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            unsigned char* out = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            out[0] = component(pixel, image->red_mask);
            out[1] = component(pixel, image->green_mask);
            out[2] = component(pixel, image->blue_mask);
        }
    }
    XDestroyImage(image);
    return rgb;
}
