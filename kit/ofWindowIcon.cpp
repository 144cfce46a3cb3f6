#include "ofWindowIcon.h"

#include "ofKitInternal.h"

#include <algorithm>

namespace {

constexpr int circlesPerRow = 4;
constexpr int samplesPerSide = 4; // per pixel, each way
// Radii as parts of the icon's size, one per circle, alike for both rows: a sound's swell.
constexpr float radiusShares[circlesPerRow] = {0.08f, 0.13f, 0.17f, 0.11f};

struct Circle {
    float x, y, radius;
    float red, green, blue; // 0..1
};

// Left row from red to magenta, right row from blue to cyan, each across its half.
std::vector<Circle> iconCircles(int size) {
    const float side = static_cast<float>(size);
    const float half = side / 2.0f;
    const float spacing = half / static_cast<float>(circlesPerRow);
    std::vector<Circle> circles;
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < circlesPerRow; ++i) {
            const float shade = static_cast<float>(i) / static_cast<float>(circlesPerRow - 1);
            Circle circle{};
            circle.x = static_cast<float>(row) * half + spacing * (static_cast<float>(i) + 0.5f);
            circle.y = half;
            circle.radius = radiusShares[i] * side;
            if (row == 0) {
                circle.red = 1.0f;
                circle.blue = shade;
            } else {
                circle.green = shade;
                circle.blue = 1.0f;
            }
            circles.push_back(circle);
        }
    }
    return circles;
}

// The share of the pixel (px, py) that circle covers.
float coverage(const Circle& circle, int px, int py) {
    int inside = 0;
    for (int sy = 0; sy < samplesPerSide; ++sy) {
        for (int sx = 0; sx < samplesPerSide; ++sx) {
            const float x =
                static_cast<float>(px) + (static_cast<float>(sx) + 0.5f) / samplesPerSide;
            const float y =
                static_cast<float>(py) + (static_cast<float>(sy) + 0.5f) / samplesPerSide;
            const float dx = x - circle.x;
            const float dy = y - circle.y;
            inside += dx * dx + dy * dy <= circle.radius * circle.radius ? 1 : 0;
        }
    }
    return static_cast<float>(inside) / (samplesPerSide * samplesPerSide);
}

// Widened for its place in a 32-bit pixel.
std::uint32_t channelByte(float value) { return ofByteFromUnit(value); }

} // namespace

ofIconImage ofDrawIcon(int size) {
    ofIconImage icon;
    icon.size = std::max(size, 1);
    const std::vector<Circle> circles = iconCircles(icon.size);
    icon.argb.reserve(static_cast<size_t>(icon.size) * static_cast<size_t>(icon.size));
    for (int py = 0; py < icon.size; ++py) {
        for (int px = 0; px < icon.size; ++px) {
            // Later circles over earlier ones, premultiplied while compositing.
            float alpha = 0.0f, red = 0.0f, green = 0.0f, blue = 0.0f;
            for (const Circle& circle : circles) {
                const float a = coverage(circle, px, py);
                red = circle.red * a + red * (1.0f - a);
                green = circle.green * a + green * (1.0f - a);
                blue = circle.blue * a + blue * (1.0f - a);
                alpha = a + alpha * (1.0f - a);
            }
            const float straight = alpha > 0.0f ? 1.0f / alpha : 0.0f;
            icon.argb.push_back(channelByte(alpha) << 24 | channelByte(red * straight) << 16 |
                                channelByte(green * straight) << 8 | channelByte(blue * straight));
        }
    }
    return icon;
}
