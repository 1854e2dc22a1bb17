// Pixel conversion, SIMD rounds and scalar tails, against the format table.
#include "pixels_reference.h"

#include <gtest/gtest.h>

TEST(Pixels, EveryFormatLengthAndStepMatchesTheFormatTable)
{
    EXPECT_EQ(check_pixels(), 0);
}
