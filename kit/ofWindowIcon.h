#pragma once
// The program's icon for the window system, drawn in code so the window needs no file: two
// rows of filled circles on a transparent square, as the window draws the sound, the left row
// red to magenta, the right row blue to cyan. Pure numbers, no window system.

#include <cstdint>
#include <vector>

// A square icon, its pixels row by row from the top-left corner, each as 0xAARRGGBB with
// straight (not premultiplied) alpha.
struct ofIconImage {
    int size = 0;
    std::vector<std::uint32_t> argb;
};

// The icon at size x size pixels (size >= 1); edges are smoothed by sampling each pixel.
ofIconImage ofDrawIcon(int size);

// The sizes the window offers the desktop: a task bar or switcher picks the nearest.
constexpr int ofWindowIconSizes[] = {32, 48, 64};
