#pragma once
// Where the kit meets the window system beyond GLUT; one file per system implements this:
//   ofWindowSystem_x11.cpp: X11 (Linux): the display from DISPLAY, the window's class, process
//     and icon for the desktop, its event connection.
//   ofWindowSystem_none.cpp: systems without X11: there is always a display, nothing to
//     describe and no event connection to wait on.
// Main thread only.

#include <string>

// Whether the display the window will open on answers; `display` is the one tried, as the
// user named it (DISPLAY), empty when none is named. The connection that answered stays open
// until ofEndDisplayCheck(): an X server whose last client leaves resets, dropping the
// connections still being set up, so closing it before GLUT has connected could make GLUT's
// own connection fail on a server with no other client.
bool ofDisplayAnswers(std::string& display);

// Closes the display check's connection; once GLUT holds its own.
void ofEndDisplayCheck();

// Makes the next window the process maps carry, already when it asks to be mapped, what the
// desktop reads then: its class (on X11 WM_CLASS, the instance and class names by which a
// window manager applies its rules and a task bar matches the window to its menu entry's
// StartupWMClass), the process (_NET_WM_PID with WM_CLIENT_MACHINE, for force-quit and hang
// detection) and the program's icon (_NET_WM_ICON). The title is left as it is. Before the
// window is created: GLUT maps its window inside glutCreateWindow and offers no hook before,
// so the kit takes the mapping call itself on its way to the window system.
void ofDescribeWindowBeforeMapping(const char* instanceName, const char* className);

// Right after the window is created, with its context current: describes the window now if
// its mapping went past ofDescribeWindowBeforeMapping (a warning when there is no window).
void ofFinishWindowDescription();

// The descriptor on which the window's events arrive, for a wait while nothing is shown; -1
// when there is none to wait on.
int ofWindowEventDescriptor();

// Whether window events are already waiting to be handled (read from the connection, or
// requests not yet sent); a wait on the descriptor would miss them. Sends pending requests.
bool ofWindowEventsWaiting();

// From now on, when a connection to the X server breaks (the server ended, or the connection
// to it did), calls lost with the display's name, in place of Xlib's own message and exit;
// lost must not return. Before the first connection is opened.
using ofDisplayLostHandler = void (*)(const char* displayName);
void ofOnDisplayLoss(ofDisplayLostHandler lost);
