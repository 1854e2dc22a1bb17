# Writes the header with the supported firmware digests from the simulated
# instrument's application (both digests are its own), replacing the header
# only when its content changes.
file(SHA256 ${PROGRAM} digest)
set(content "#define VANTLER_MPC_SHA256_A \"${digest}\"\n#define VANTLER_MPC_SHA256_B \"${digest}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE ${OUTPUT} "${content}")
else()
  file(TOUCH_NOCREATE ${OUTPUT})
endif()
