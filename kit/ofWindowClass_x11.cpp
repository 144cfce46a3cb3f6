#include "ofWindowClass.h"

#include "ofLog.h"

#include <GL/glx.h>
#include <X11/Xutil.h>

void ofSetWindowClass(const char* instanceName, const char* className) {
    // GLUT made its new window's context current on its own display connection.
    Display* const display = glXGetCurrentDisplay();
    const GLXDrawable window = glXGetCurrentDrawable();
    if (display == nullptr || window == None) {
        ofLog(OF_LOG_WARNING, "no current X window; its WM_CLASS stays unset");
        return;
    }
    // XSetClassHint only reads the two texts.
    XClassHint hint;
    hint.res_name = const_cast<char*>(instanceName);
    hint.res_class = const_cast<char*>(className);
    XSetClassHint(display, window, &hint);
    XFlush(display);
}
