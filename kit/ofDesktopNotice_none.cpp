#include "ofDesktopNotice.h"

// No session bus here: the console line is all a failure gets.
void ofShowDesktopNotice(const std::string&, const std::string&, const std::string&) {}
