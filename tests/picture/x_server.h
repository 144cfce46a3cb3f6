#pragma once
// Kept apart from the tests: the X headers define macros (None, Bool, Status) that clash with
// other code.

#include <vector>

// Waits until the X server has handled every request sent so far, so the events they cause
// are queued for GLUT to dispatch.
void waitForXServer();

// Moves the current GL window to the top-left corner of the screen and waits until it is
// there, so that all of it can be read back from the screen.
bool moveWindowToScreenCorner();

// What the X server shows of the current GL window, width x height pixels from its top-left
// corner: rows top first, RGB. False (and nothing read) when the X server refuses, as it does
// for a window not wholly on the screen.
bool grabWindowPixels(int width, int height, std::vector<unsigned char>& rgb);
