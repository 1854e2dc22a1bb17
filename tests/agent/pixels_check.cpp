/* Checks the agent's pixel conversion on the machine it runs on (ARM, under qemu-user). */
#include "pixels_reference.h"

int main(void)
{
    int failures = check_pixels();
    printf("%s\n", failures ? "pixel conversion differs" : "pixel conversion ok");
    return failures ? 1 : 0;
}
