#pragma once
// The window's size as GLUT last reported it: the size right after creation until the first
// reshape, then that of the latest one. The runner sets it; drawing and capture read it.
// Main thread only.

int ofGetWidth();
int ofGetHeight();
