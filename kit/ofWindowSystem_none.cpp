#include "ofWindowSystem.h"

bool ofDisplayAnswers(std::string& display) {
    display.clear();
    return true;
}

void ofEndDisplayCheck() {}

// Without X11 there is no class, process or icon property to set.
void ofDescribeWindowBeforeMapping(const char* /*instanceName*/, const char* /*className*/) {}
void ofFinishWindowDescription() {}

int ofWindowEventDescriptor() { return -1; }
bool ofWindowEventsWaiting() { return false; }

// The window system says itself when it goes away.
void ofOnDisplayLoss(ofDisplayLostHandler /*lost*/) {}
