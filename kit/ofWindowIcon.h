#pragma once
// The program's icon for the window system: the very picture an install puts in the desktop's
// menu, drawn once by scripts/make-icons, which writes its pixels into ofWindowIcon.inc, so the
// window needs no file and the task bar shows what the menu shows. Pure data, no window system.

#include <cstdint>
#include <vector>

// A square icon, its pixels row by row from the top-left corner, each as 0xAARRGGBB with
// straight (not premultiplied) alpha.
struct ofIconImage {
    int size = 0;
    std::vector<std::uint32_t> argb;
};

// The sizes the window offers the desktop, smallest first: a task bar or switcher picks the
// nearest. Each is also an installed icon's size.
constexpr int ofWindowIconSizes[] = {16, 24, 32, 48, 64, 128};

// The icon at one of those sizes; an empty image (size 0) for any other.
ofIconImage ofWindowIcon(int size);
