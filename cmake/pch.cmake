# Precompiled standard headers (CONVENTIONS.md, "Build cost budget").
#
# Nearly every unit parses the same standard headers before any of its own
# code, about a second of CPU each. Each target reuses one precompiled copy
# of them from a donor target here instead (zyx_use_pch). A precompiled
# header is only used by a unit compiled with the options it was made with,
# so there is one donor per kind of unit:
#
#   zyx_pch_lib      library sources (instrumented in a sanitizer build)
#   zyx_pch_support  test-support packages: in the sanitizer build they take
#                    the plain build's commands (zyx_plain_test_code)
#   zyx_pch_test     the test programs' own sources (zyx_test_flags), with
#                    GoogleTest as well
#
# ccache serves these units across clones and from the plain build to the
# sanitizer build (the donor's path is the same below each build directory
# and its precompiled header comes from the cache byte for byte), given the
# sloppiness the Makefile exports. -Winvalid-pch (with -Werror in CI) fails
# a unit whose options stopped matching its donor's.
#
# Every unit also sees -pthread and _FILE_OFFSET_BITS=64, which some
# imported targets add to their users: the standard headers read both, and
# the precompiled copy must match every unit. Both change nothing on this
# platform (64-bit off_t and glibc's reentrant interfaces are the default).
#
# The header check (zyx_header_check) takes no precompiled header: it is
# there to find headers that forget a standard include.
# On by default; the Makefile turns it off for builds of more than four jobs
# (it says why).
option(ZYX_PCH "compile units against precompiled standard headers" ON)

# The standard headers that most units reach (not <iostream>: its static
# initialiser would land in every object).
set(ZYX_PCH_STD_HEADERS
    <algorithm> <any> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint>
    <cstring> <deque> <functional> <limits> <map> <memory> <mutex> <optional> <set>
    <shared_mutex> <span> <sstream> <string> <string_view> <thread> <tuple> <type_traits>
    <typeindex> <unordered_map> <unordered_set> <utility> <variant> <vector>)

if(ZYX_PCH)
  add_compile_options(-pthread)
  add_compile_definitions(_FILE_OFFSET_BITS=64)

  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/pch/donor.cpp CONTENT "// The donor of a precompiled header: no code.\n")
  # zyx_pch_donor(name header...): a target whose precompiled header holds
  # the headers given (the header check's, cmake/header_check.cmake, is one).
  function(zyx_pch_donor name)
    add_library(${name} OBJECT EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/pch/donor.cpp)
    target_precompile_headers(${name} PRIVATE ${ARGN})
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  endfunction()

  zyx_pch_donor(zyx_pch_lib ${ZYX_PCH_STD_HEADERS})
  zyx_pch_donor(zyx_pch_support ${ZYX_PCH_STD_HEADERS})
  zyx_plain_test_code(zyx_pch_support)
  zyx_pch_donor(zyx_pch_test ${ZYX_PCH_STD_HEADERS} <gtest/gtest.h>)
  target_link_libraries(zyx_pch_test PRIVATE GTest::gtest GTest::gmock)
  zyx_test_flags(zyx_pch_test)
endif()

# zyx_use_pch(target kind): the target's units reuse the donor of `kind`
# (lib, support or test).
function(zyx_use_pch target kind)
  if(ZYX_PCH)
    target_precompile_headers(${target} REUSE_FROM zyx_pch_${kind})
  endif()
endfunction()
