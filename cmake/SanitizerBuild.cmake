# Sanitizer builds (presets "asan" and "tsan", tools/check-sanitizers.sh): the
# host code (the agent's host build, the application, vantler-cli) and its
# tests, compiled with the preset's sanitizer flags. No package, benchmarks or
# fuzzers.
#
# The armhf agent that the application uploads and the simulated instrument's
# application, whose digest the launch checks, are not host code: they come
# from the main build, through links in this build folder under the paths the
# rest of the build uses, and stand-in targets under the main build's names.
set(VANTLER_MAIN_BUILD ${CMAKE_SOURCE_DIR}/build/host CACHE PATH
    "The build that a sanitizer build takes the armhf agent and the instrument's programs from")

foreach(folder agent-armhf sim-guest sim)
  file(CREATE_LINK ${VANTLER_MAIN_BUILD}/${folder} ${CMAKE_BINARY_DIR}/${folder} SYMBOLIC)
endforeach()
set(VANTLER_AGENT_ARMHF ${CMAKE_BINARY_DIR}/agent-armhf/vantler-capture)
foreach(program ${VANTLER_AGENT_ARMHF} ${CMAKE_BINARY_DIR}/sim-guest/MPC)
  if(NOT EXISTS ${program})
    message(WARNING "${program} is missing: build the targets agent_armhf and sim_guest in ${VANTLER_MAIN_BUILD} "
                    "first (make check-sanitizers does)")
  endif()
endforeach()
add_custom_target(agent_armhf)
add_custom_target(sim_guest)
add_custom_target(sim_image)

# ThreadSanitizer's report files (the tsan preset's log_path).
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/reports)

# The presets build each target as a unity build (CMAKE_UNITY_BUILD): several
# sources in one translation unit, so the Qt and test headers are parsed, and
# their templates compiled and instrumented, once per batch instead of once per
# file. For that, a helper private to one source (anonymous namespace, static)
# has a name that no other source of its target defines. GCC takes a class in
# an anonymous namespace of an included source for one in a header, hence the
# warning turned off.
if(CMAKE_UNITY_BUILD)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

include(ExternalProject)
add_subdirectory(app)
add_subdirectory(tests)

# The fuzzers are a clang build of their own, already sanitized; the main
# build runs them.
set_target_properties(fuzzers fuzz_seeds PROPERTIES EXCLUDE_FROM_ALL ON)
