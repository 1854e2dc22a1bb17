// The loop's picture path and the band encoder, against a fake framebuffer and
// touchscreen; the same checks run on ARM (ArmhfTest).
#include "PictureChecks.h"

#include "zlib_binding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>

TEST(Pictures, EveryPictureDecodesToExactlyTheCapturedPixelsAndHeartbeatsComeExactlyWhenNothingChanged)
{
    EXPECT_EQ(checkPicturesDecodeExactly(), 0);
}

TEST(Pictures, BandFilesAreCompress2sPixelsAndReusingBandsChangesNoByte)
{
    EXPECT_EQ(checkBandsAgainstWholeFrame(), 0);
}

TEST(Pictures, TheAgentsZStreamIsZlibs)
{
    static_assert(sizeof(zlib_stream) == sizeof(z_stream));
    static_assert(offsetof(zlib_stream, avail_out) == offsetof(z_stream, avail_out));
    static_assert(offsetof(zlib_stream, state) == offsetof(z_stream, state));
    static_assert(offsetof(zlib_stream, adler) == offsetof(z_stream, adler));
    EXPECT_EQ(ZLIB_FULL_FLUSH, Z_FULL_FLUSH);
    EXPECT_EQ(ZLIB_FINISH, Z_FINISH);
    EXPECT_EQ(ZLIB_STREAM_END, Z_STREAM_END);
    EXPECT_TRUE(zlib_has_bands());
}
