/*
 * Copies an icon's pixels out of a table built into the program, after a compile-time check has
 * matched that table to ofWindowIconSizes.
 */
#include "ofWindowIcon.h"

#include <algorithm>
#include <iterator>

namespace {

struct ofIconPixels {
    int size;
    const std::uint32_t* argb;
};

#include "ofWindowIcon.inc"

constexpr bool tableHoldsTheOfferedSizes() {
    // Equal lengths let one index walk both arrays; order counts too, so 24 before 16 fails the
    // build.
    if (std::size(iconPixels) != std::size(ofWindowIconSizes)) {
        return false;
    }
    for (size_t i = 0; i < std::size(iconPixels); ++i) {
        if (iconPixels[i].size != ofWindowIconSizes[i]) {
            return false;
        }
    }
    return true;
}
static_assert(tableHoldsTheOfferedSizes(),
              "ofWindowIcon.inc holds other sizes than the window offers: run scripts/make-icons");

} // namespace

ofIconImage ofWindowIcon(int size) {
    ofIconImage icon;
    const auto found =
        std::find_if(std::begin(iconPixels), std::end(iconPixels),
                     [size](const ofIconPixels& pixels) { return pixels.size == size; });
    if (found != std::end(iconPixels)) {
        icon.size = size;
        // Size 16 copies 16 * 16 = 256 values, so argb must point at size * size pixels.
        const size_t count = static_cast<size_t>(size) * static_cast<size_t>(size);
        icon.argb.assign(found->argb, found->argb + count);
    }
    return icon;
}
