#pragma once
// Small utilities of the kit: the local clock, number formatting and the data folder.
// Main thread only.

#include <ctime>
#include <string>

// One reading of the local clock (time once, broken down in the local time zone).
std::tm ofGetLocalTime();

// Each reads the clock by itself; take ofGetLocalTime() when several fields must agree.
int ofGetSeconds();
int ofGetMinutes();
int ofGetHours();
int ofGetDay();   // day of the month, 1-31
int ofGetMonth(); // 1-12
int ofGetYear();  // the full year

std::string ofToString(int value);

// Fixes the data folder root: the executable's folder followed by root (which ends in "/"),
// and makes the executable's folder the working directory. Called once, at start-up.
void ofSetDataPathRoot(const std::string& root);
const std::string& ofGetDataPathRoot();

// Prefixes the data root to relative names; with makeAbsolute, a relative result is also
// put behind the working directory.
std::string ofToDataPath(const std::string& path, bool makeAbsolute = false);

// The folder text of an executable's path: "/" and every piece but the last, each followed
// by "/" (empty pieces dropped), so "/opt//demo/Sonorbit" gives "/opt/demo/".
std::string ofFolderOfExecutable(const std::string& executablePath);

// Makes large buffers (a screenshot's take several megabytes) come straight from the system
// and go back to it when freed. glibc otherwise raises its threshold for that after the first
// such buffer is freed, later ones stay in the heap, and a long run never gives them back.
void ofKeepLargeBuffersOffTheHeap();

// The data root that puts "data/" beside the application: the executable itself on Linux,
// the application bundle (three folders up from the executable) on macOS.
const char* ofDefaultDataRoot();
