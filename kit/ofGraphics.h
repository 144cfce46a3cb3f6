#pragma once
// Drawing in window pixels: colour, fill mode, circles, the background and the screen
// projection. Main thread only, with the window's OpenGL context current.
//
// Filled circles are collected and drawn together, which the kit does before the picture is
// shown, read or its projection changed. Left out: every shape but the circle, textures,
// transforms of one's own and a circle resolution other than 22.

struct ofColorF {
    float r, g, b, a;
};

// The current drawing colour from components 0-255, each clamped to 0.0-1.0 after scaling.
void ofSetColor(int r, int g, int b);
void ofSetColor(int r, int g, int b, int a);

void ofFill();
void ofNoFill();

// A 22-sided polygon inscribed in the circle, filled or outlined as the fill mode says.
// OpenGL drawing of one's own between circles must call ofFlushDrawing() first.
void ofCircle(float x, float y, float radius);

// Draws every collected circle now, in the order they came. Call it before OpenGL drawing of
// one's own; the kit then also shows the whole frame, not only the circles' part of it.
void ofFlushDrawing();

// Background colour and whether every frame starts cleared to it.
void ofBackground(int r, int g, int b);
void ofSetBackgroundAuto(bool clearEveryFrame);
bool ofGetBackgroundAuto();

// Pixel projection for the current window size: origin top-left, y downwards, 1 unit 1 pixel.
void ofSetupScreen();
