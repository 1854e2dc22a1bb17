# Supported instrument firmware, read in one place.
#
# VANTLER_MPC_BUILD_ID   GNU build identifier (40 hex digits) of the supported
#                        /usr/bin/MPC; the sequencer reader reads only that build.
# VANTLER_MPC_SHA256_A,  SHA-256 digests (64 lower-case hex digits) of the two
# VANTLER_MPC_SHA256_B   supported builds of /usr/bin/MPC; the launch script
#                        refuses any other build.
#
# The defaults are the simulated instrument's (sim/), whose application is
# linked with this fixed identifier; left empty, the two digests are both that
# application's, computed from it when it is built. To build for a real instrument, pass the
# values taken from its /usr/bin/MPC (readelf -n /usr/bin/MPC, sha256sum
# /usr/bin/MPC), e.g.
#   cmake --preset default -DVANTLER_MPC_BUILD_ID=<40 hex digits> \
#         -DVANTLER_MPC_SHA256_A=<64 hex digits> -DVANTLER_MPC_SHA256_B=<64 hex digits>
set(VANTLER_MPC_BUILD_ID "5a51e8c7a0d24f0b9c3e6d1f2b7a8c9d0e1f2a3b"
    CACHE STRING "GNU build identifier of the supported /usr/bin/MPC")

set(VANTLER_MPC_SHA256_A "" CACHE STRING
    "SHA-256 of the first supported /usr/bin/MPC build (empty: the simulated instrument's)")
set(VANTLER_MPC_SHA256_B "" CACHE STRING
    "SHA-256 of the second supported /usr/bin/MPC build (empty: the simulated instrument's)")

function(vantler_require_hex name digits)
  string(LENGTH "${${name}}" _length)
  if(NOT "${${name}}" MATCHES "^[0-9a-f]+$" OR NOT _length EQUAL ${digits})
    message(FATAL_ERROR "${name} must be ${digits} lower-case hex digits")
  endif()
endfunction()
vantler_require_hex(VANTLER_MPC_BUILD_ID 40)
if(VANTLER_MPC_SHA256_A OR VANTLER_MPC_SHA256_B)
  vantler_require_hex(VANTLER_MPC_SHA256_A 64)
  vantler_require_hex(VANTLER_MPC_SHA256_B 64)
endif()

set(VANTLER_FIRMWARE_DEFINITIONS VANTLER_MPC_BUILD_ID="${VANTLER_MPC_BUILD_ID}")
