#pragma once
// Images in memory and screen capture, written to files through the image library.
// Main thread only, with the window's OpenGL context current for grabScreen.
//
// A save replaces a file only with a complete one (it writes a temporary file in the same
// folder and renames it), and a failed save is reported on the console.
// Left out: loading, drawing and textures.

#include <string>
#include <vector>

enum ofImageType {
    OF_IMAGE_GRAYSCALE = 0,
    OF_IMAGE_COLOR = 1,
    OF_IMAGE_COLOR_ALPHA = 2,
};

class ofImage {
public:
    // Pixels of width x height, rows top first, 1, 3 or 4 bytes a pixel by type.
    void allocate(int width, int height, ofImageType type);

    // Reads the window's current read buffer, from the window's top-left corner at (x, y)
    // measured in pixels from the top-left, into this image; allocates to fit.
    void grabScreen(int x, int y, int width, int height);

    // Writes the image to ofToDataPath(fileName) in the format of an existing image file of
    // that name, else the one the name's extension gives. Failures go to the console.
    void saveImage(const std::string& fileName) const;

    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    int getBytesPerPixel() const { return bytesPerPixel_; }
    const unsigned char* getPixels() const { return pixels_.data(); }
    unsigned char* getPixels() { return pixels_.data(); }

private:
    std::vector<unsigned char> pixels_;
    int width_ = 0;
    int height_ = 0;
    int bytesPerPixel_ = 0;
    ofImageType type_ = OF_IMAGE_COLOR;
};

// Captures the whole window (ofGetWidth() x ofGetHeight()) and saves it as fileName.
void ofSaveScreen(const std::string& fileName);
