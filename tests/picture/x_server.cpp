#include "x_server.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

void waitForXServer() {
    if (Display* display = glXGetCurrentDisplay()) {
        XSync(display, False);
    }
}
