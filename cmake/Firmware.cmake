# Supported instrument firmware, read in one place.
#
# VANTLER_MPC_BUILD_ID   GNU build identifier (40 hex digits) of the supported
#                        /usr/bin/MPC; the sequencer reader reads only that build.
#
# The default is the simulated instrument's (sim/), whose application is linked
# with this fixed identifier. To build for a real instrument, pass the value
# taken from its /usr/bin/MPC (readelf -n /usr/bin/MPC), e.g.
#   cmake --preset default -DVANTLER_MPC_BUILD_ID=<40 hex digits>
set(VANTLER_MPC_BUILD_ID "5a51e8c7a0d24f0b9c3e6d1f2b7a8c9d0e1f2a3b"
    CACHE STRING "GNU build identifier of the supported /usr/bin/MPC")

if(NOT VANTLER_MPC_BUILD_ID MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "VANTLER_MPC_BUILD_ID must be 40 lower-case hex digits")
endif()
string(LENGTH "${VANTLER_MPC_BUILD_ID}" _vantler_id_length)
if(NOT _vantler_id_length EQUAL 40)
  message(FATAL_ERROR "VANTLER_MPC_BUILD_ID must be 40 lower-case hex digits")
endif()

set(VANTLER_FIRMWARE_DEFINITIONS VANTLER_MPC_BUILD_ID="${VANTLER_MPC_BUILD_ID}")
