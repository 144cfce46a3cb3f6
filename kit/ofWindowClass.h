#pragma once
// The window's class for the desktop: on X11 the WM_CLASS property (instance and class name),
// by which a task bar or dock names the window and matches it to its menu entry's
// StartupWMClass. Main thread only, right after the window is created, with its OpenGL
// context current. The title is left as it is. Where there is no X11 this does nothing.
//
// GLUT offers no way in before it maps the window, so a window manager may meet the window
// before its class; the common ones follow the property when it changes.

// Sets WM_CLASS of the current OpenGL window; a warning when there is no such window.
void ofSetWindowClass(const char* instanceName, const char* className);
