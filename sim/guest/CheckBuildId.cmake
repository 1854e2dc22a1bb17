# Fails the build unless FILE carries the GNU build-id note for BUILD_ID at
# file offset 508, where the instrument's sequencer reader looks for it.
file(READ "${FILE}" note OFFSET 508 LIMIT 36 HEX)
set(expected "040000001400000003000000474e5500${BUILD_ID}")
if(NOT note STREQUAL expected)
  message(FATAL_ERROR "${FILE}: build-id note at offset 508 is ${note}, expected ${expected}")
endif()
