#pragma once
// Small utilities of the kit: the local clock, number formatting and the data folder.
// Main thread only.

#include <ctime>
#include <string>

// One reading of the real-time clock (CLOCK_REALTIME, whole seconds), broken down in the local
// time zone.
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
