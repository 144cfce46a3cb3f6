#pragma once
// Where the program lives, as each system tells it: one file per system implements this.
//   ofPlatformPaths_linux.cpp: /proc/self/exe, any length; data/ beside the executable.
//   ofPlatformPaths_macos.cpp: _NSGetExecutablePath with a 1024-byte buffer; data/ beside
//   the application bundle. Compiled by no build here: untested.
// Main thread only.

#include <string>

// The executable's path, or an empty text (with one console line) when it cannot be read.
std::string ofExecutablePath();

// The data root that puts "data/" beside the application, relative to the executable's folder.
const char* ofDefaultDataRoot();
