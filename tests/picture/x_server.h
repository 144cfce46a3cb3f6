#pragma once
// Kept apart from the tests: the X headers define macros (None, Bool, Status) that clash with
// other code.

// Waits until the X server has handled every request sent so far, so the events they cause
// are queued for GLUT to dispatch.
void waitForXServer();
