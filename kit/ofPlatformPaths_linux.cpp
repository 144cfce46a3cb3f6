/*
 * Reads the /proc/self/exe link into a buffer that doubles until the target fits; a failed read
 * ends the search with an empty text.
 */
#include "ofPlatformPaths.h"

#include "ofLog.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

std::string ofExecutablePath() {
    // /proc/self/exe has no length of its own to ask for: grow until the link fits.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            ofLog(OF_LOG_WARNING,
                  "cannot read the executable's path (/proc/self/exe: %s); the data folder stays "
                  "relative to the working directory",
                  std::strerror(errno));
            return {};
        }
        // readlink cuts a long target short without an error, so a full buffer (256 of 256) may
        // hold only part.
        if (static_cast<size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

const char* ofDefaultDataRoot() { return "data/"; }
