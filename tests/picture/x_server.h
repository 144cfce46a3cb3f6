#pragma once
// Kept apart from the tests: the X headers define macros (None, Bool, Status) that clash with
// other code.

#include <vector>

// Waits until the X server has handled every request sent so far, so the events they cause
// are queued for GLUT to dispatch.
void waitForXServer();

// Whether the current GL window is viewable and lies wholly on the screen: X reads a window
// without backing store only then.
bool windowCanBeRead();

// What the current GL window shows, as the X server holds it: width x height RGB, rows top
// first. Call after the swap; it waits for the server to have handled the swap's drawing.
// Empty when the window cannot be read.
std::vector<unsigned char> grabWindowFromXServer(int width, int height);
