#include "ofWindowSystem.h"

#include "ofLog.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

bool ofDisplayAnswers(std::string& display) {
    const char* const named = XDisplayName(nullptr); // DISPLAY, or "" when unset
    display = named != nullptr ? named : "";
    Display* const connection = XOpenDisplay(nullptr);
    if (connection == nullptr) {
        return false;
    }
    XCloseDisplay(connection);
    return true;
}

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
