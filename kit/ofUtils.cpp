#include "ofUtils.h"

#include "ofKitInternal.h"
#include "ofLog.h"
#include "ofPlatformPaths.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <time.h>
#include <unistd.h>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Built during static initialisation, before the exit handler is registered, so it is destroyed
// only after that handler has run.
std::string dataPathRoot = "../../../data/";

// The precise clock: time() reads a coarse copy of it that can lag by a few milliseconds at the
// turn of a second, so a name could be a second behind every other clock on the machine.
timespec readRealTimeClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

ofClockSource clockSource = readRealTimeClock;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::uint8_t ofByteFromUnit(float value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

std::tm ofGetLocalTime() {
    const std::time_t now = clockSource().tv_sec;
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

void ofSetClockSource(ofClockSource source) {
    clockSource = source != nullptr ? source : readRealTimeClock;
}

int ofGetSeconds() { return ofGetLocalTime().tm_sec; }
int ofGetMinutes() { return ofGetLocalTime().tm_min; }
int ofGetHours() { return ofGetLocalTime().tm_hour; }
int ofGetDay() { return ofGetLocalTime().tm_mday; }
int ofGetMonth() { return ofGetLocalTime().tm_mon + 1; }
int ofGetYear() { return ofGetLocalTime().tm_year + 1900; }

std::string ofToString(int value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string ofFolderOfExecutable(const std::string& executablePath) {
    std::string folder = "/";
    std::string piece;
    std::istringstream pieces(executablePath);
    std::vector<std::string> kept;
    while (std::getline(pieces, piece, '/')) {
        if (!piece.empty()) {
            kept.push_back(piece);
        }
    }
    for (size_t i = 0; i + 1 < kept.size(); ++i) {
        folder += kept[i] + "/";
    }
    return folder;
}

void ofKeepLargeBuffersOffTheHeap() {
#ifdef __GLIBC__
    // glibc's own starting value; setting it keeps it there.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void ofSetDataPathRoot(const std::string& root) {
    std::string folder;
    const std::string path = ofExecutablePath();
    if (!path.empty()) {
        folder = ofFolderOfExecutable(path);
        if (chdir(folder.c_str()) != 0) {
            ofLog(OF_LOG_WARNING, "cannot change into the executable's folder %s: %s",
                  folder.c_str(), std::strerror(errno));
        }
    }
    dataPathRoot = folder + root;
}

const std::string& ofGetDataPathRoot() { return dataPathRoot; }

std::string ofToDataPath(const std::string& path, bool makeAbsolute) {
    std::string result = path;
    const bool isRelative =
        path.empty() ||
        (path[0] != '/' && (path.size() < 2 || path[1] != ':') && !startsWith(path, dataPathRoot));
    if (isRelative) {
        result = dataPathRoot + path;
    }
    if (makeAbsolute && (result.empty() || result[0] != '/')) {
        std::vector<char> cwd(4096);
        while (getcwd(cwd.data(), cwd.size()) == nullptr && errno == ERANGE) {
            cwd.resize(cwd.size() * 2);
        }
        result = std::string(cwd.data()) + "/" + result;
    }
    return result;
}
