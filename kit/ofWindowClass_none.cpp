#include "ofWindowClass.h"

// Without X11 there is no WM_CLASS to set.
void ofSetWindowClass(const char* /*instanceName*/, const char* /*className*/) {}
