#include "touch.h"
#include <stdio.h>
int touch_display_open(void) { fputs("ZQ_TOUCH verified touchscreen unavailable or ambiguous\n", stderr); return -1; }
void touch_display_close(int) {}
void touch_display_read(int, uint64_t) {}
void touch_display_draw(uint8_t *, int, int, uint64_t) {}
void control_reset(void) {}
void control_init(void) {}
int control_tick(int, int) { return 0; }
void control_close(void) {}
