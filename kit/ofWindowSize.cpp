/*
 * Keeps one width and height pair for the whole process, both zero until the setter first runs.
 */
#include "ofWindowSize.h"

#include "ofKitInternal.h"

namespace {

struct WindowSize {
    int width = 0;
    int height = 0;
};

WindowSize windowSize;

} // namespace

void ofSetWindowSize(int width, int height) { windowSize = {width, height}; }

int ofGetWidth() { return windowSize.width; }
int ofGetHeight() { return windowSize.height; }
