/* The picture checks (PictureChecks.h) on the machine the agent runs on: ARM, under qemu-arm. */
#include "PictureChecks.h"

#include "zlib_binding.h"

#include <stdio.h>

int main()
{
    if (!zlib_has_bands()) {
        fprintf(stderr, "no zlib with what the band encoder needs\n");
        return 1;
    }
    int failures = checkPicturesDecodeExactly();
    failures += checkBandsAgainstWholeFrame();
    printf("picture checks %s\n", failures ? "failed" : "ok");
    return failures ? 1 : 0;
}
