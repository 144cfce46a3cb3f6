// Turning a bottom-up picture into a top-down one.

#include "ofImage.h"
#include "ofKitInternal.h"

#include <gtest/gtest.h>

#include <ostream>

#include <vector>

namespace {

// Each case fills a buffer with bytes that identify their position, flips it in place and checks
// both the new row order and the bytes just past the picture. The shapes cover no rows, a single
// row, and odd and even counts.
struct FlipCase {
    int rowBytes;
    int rows;
};

void PrintTo(const FlipCase& c, std::ostream* out) {
    *out << c.rows << " rows of " << c.rowBytes << " bytes";
}

class FlipRows : public testing::TestWithParam<FlipCase> {};

TEST_P(FlipRows, ReversesTheRowOrderAndNothingElse) {
    const FlipCase c = GetParam();
    const size_t size = static_cast<size_t>(c.rowBytes) * static_cast<size_t>(c.rows);
    constexpr unsigned char guard = 0xA5;
    // The eight extra bytes catch writes past the end, and keep the buffer non-empty when there
    // are no rows.
    std::vector<unsigned char> pixels(size + 8, guard);
    // Every byte tells its row and column.
    for (int row = 0; row < c.rows; ++row) {
        for (int column = 0; column < c.rowBytes; ++column) {
            // Unique while rows have at most 16 bytes and there are at most 16 rows. The largest
            // shape ends at 8 * 16 + 11 = 139, below the guard's 165, so a picture byte can't pass
            // for a guard.
            pixels[static_cast<size_t>(row * c.rowBytes + column)] =
                static_cast<unsigned char>(row * 16 + column);
        }
    }

    ofFlipRows(pixels.data(), c.rowBytes, c.rows);

    // With an odd count the middle row maps onto itself.
    for (int row = 0; row < c.rows; ++row) {
        for (int column = 0; column < c.rowBytes; ++column) {
            // With three rows, row 0 must now hold the values from 32 on, which row 2 had.
            ASSERT_EQ(pixels[static_cast<size_t>(row * c.rowBytes + column)],
                      static_cast<unsigned char>((c.rows - 1 - row) * 16 + column))
                << "row " << row << ", byte " << column;
        }
    }
    for (size_t i = size; i < pixels.size(); ++i) {
        ASSERT_EQ(pixels[i], guard) << "written past the picture at " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, FlipRows,
                         testing::Values(FlipCase{3, 0}, FlipCase{3, 1}, FlipCase{3, 2},
                                         FlipCase{3, 3}, FlipCase{1, 5}, FlipCase{7, 4},
                                         FlipCase{12, 9}));

} // namespace
