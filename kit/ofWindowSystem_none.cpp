#include "ofWindowSystem.h"

bool ofDisplayAnswers(std::string& display) {
    display.clear();
    return true;
}

// Without X11 there is no WM_CLASS to set.
void ofSetWindowClass(const char* /*instanceName*/, const char* /*className*/) {}
