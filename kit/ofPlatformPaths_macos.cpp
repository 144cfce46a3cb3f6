/*
 * Asks dyld once, with a fixed stack buffer, for the executable's path.
 */
#include "ofPlatformPaths.h"

#include "ofLog.h"

#include <cstdint>
#include <mach-o/dyld.h>

std::string ofExecutablePath() {
    char buffer[1024];
    std::uint32_t size = sizeof(buffer);
    // On a nonzero result, size holds the length needed instead.
    if (_NSGetExecutablePath(buffer, &size) != 0) {
        ofLog(OF_LOG_FATAL_ERROR, "buffer too small; need size %u\n", size);
        return {};
    }
    return buffer;
}

// The executable sits in Sonorbit.app/Contents/MacOS/.
const char* ofDefaultDataRoot() { return "../../../data/"; }
