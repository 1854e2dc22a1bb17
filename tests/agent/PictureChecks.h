#pragma once

// Checks of the agent's picture path, shared by the host tests and a check
// program run on ARM under qemu-arm (tests/agent/picture_check.cpp). Each
// returns the number of failures and prints the first few.
//
// checkPicturesDecodeExactly: the loop's own picture code (capture of a fake
//   DRM framebuffer, touch indicator, change detection, band encoder) over
//   sequences of damage in every format, turned and not, with the indicator
//   on and off: every PNG passes the strict check and decodes to exactly the
//   framebuffer's pixels with the indicator drawn as the picture had it, and
//   a heartbeat comes exactly when that picture equals the last one sent.
// checkBandsAgainstWholeFrame: over random sequences of pictures, the band
//   encoder's file against compress2 of the whole picture: both pass the
//   strict check with the same pixels, and the band file reusing unchanged
//   bands is byte for byte the one compressing every band anew.

int checkPicturesDecodeExactly();
int checkBandsAgainstWholeFrame();
