#pragma once
// Where the kit meets the window system beyond GLUT; one file per system implements this:
//   ofWindowSystem_x11.cpp: X11 (Linux): the display from DISPLAY, WM_CLASS.
//   ofWindowSystem_none.cpp: systems without X11: there is always a display, and no class.
// Main thread only.

#include <string>

// Whether the display the window will open on answers; `display` is the one tried, as the
// user named it (DISPLAY), empty when none is named.
bool ofDisplayAnswers(std::string& display);

// Sets the class of the current OpenGL window for the desktop (on X11 WM_CLASS, the instance
// and class names by which a task bar names the window and matches it to its menu entry's
// StartupWMClass); a warning when there is no such window. Right after the window is
// created, with its context current; the title is left as it is. GLUT offers no way in
// before it maps the window, so a window manager may meet the window before its class; the
// common ones follow the property when it changes.
void ofSetWindowClass(const char* instanceName, const char* className);
