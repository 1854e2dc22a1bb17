/* Checks the agent's pixel conversion on the machine it runs on (ARM, under qemu-user). */
#include "pixels_reference.h"

#if defined(__arm__)
#include <sys/auxv.h>
#endif

int main(void)
{
#if defined(__arm__)
    const char *path = (getauxval(AT_HWCAP) & (1ul << 12)) ? "NEON" : "scalar"; /* HWCAP_NEON */
#else
    const char *path = "this processor's";
#endif
    int failures = check_pixels();
    printf("%s pixel conversion %s\n", path, failures ? "differs" : "ok");
    return failures ? 1 : 0;
}
