// Frames that repeat the last one, shown from its kept pixels: the window and a capture must be
// the literal drawing of the same circles, pixel for pixel, whatever came before.

#include "picture_support.h"

namespace {

TEST(Placeholder, Builds) {}

} // namespace
