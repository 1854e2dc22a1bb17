#pragma once

#include <cstdint>

namespace mpc {

// Seven rows of a 5-dot-wide glyph, bit 4 the leftmost dot. Lower-case letters
// are drawn as capitals; unknown characters as a blank.
const uint8_t *glyph(char c);

}  // namespace mpc
