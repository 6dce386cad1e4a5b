# Precompiled headers (g++ only; CONVENTIONS.md, "Build cost budget").
#
# Every test program reuses one precompiled header, built once per build
# directory by `zyx_test_pch`: GoogleTest, the standard headers most test
# units reach and the project's most included, stable headers. Each merged
# test unit otherwise parses them again (about 3.5 s of CPU per unit).
# Sources keep their own includes: the header check, clang and a build with
# ZYX_PCH=OFF compile them without it.
#
# g++ takes a precompiled header only when the compilation that uses it has
# the same code-relevant flags (optimisation, sanitizers, -g kind) and defines
# every macro the header was built with, the same way, and no macro that its
# headers test. `zyx_test_flags` gives the header's target and every test
# target the same flags; CMake adds -Winvalid-pch, so under -Werror a
# rejected header fails the build instead of silently costing the parse.
#
# clang cannot read g++'s precompiled headers; its builds (the fuzz build,
# CXX=clang++-19) go without.
option(ZYX_PCH "precompiled headers for the test programs (g++ only)" ON)
if(ZYX_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ZYX_USE_PCH ON)
else()
  set(ZYX_USE_PCH OFF)
endif()

# What every test unit gets first. Only headers that nearly every test
# reaches and that seldom change: a change to any of them rebuilds every
# test object.
set(ZYX_TEST_PCH_HEADERS
  <gtest/gtest.h>
  <algorithm> <array> <atomic> <chrono> <cstring> <deque> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set>
  <shared_mutex> <span> <sstream> <string> <string_view> <thread>
  <typeindex> <unordered_map> <unordered_set> <variant> <vector>
  <libs/errors/errors.h> <libs/format/format.h>)

# The flags every test source compiles with; the precompiled header's own
# target takes them too, so that g++ accepts it in every test target. Nothing
# that names the clone's path goes in: ccache hashes the header and would
# miss in every other clone.
function(zyx_test_flags target)
  if(ZYX_TEST_SRC_OPT AND NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${target} PRIVATE ${ZYX_TEST_SRC_OPT})
  endif()
  # The merged units include each test source by its absolute path, so
  # GoogleTest's __FILE__ strings would name the clone and no other clone
  # could reuse the object from ccache (which leaves a prefix map's old path
  # out of its hash). Failure messages then name files from the source root.
  # Libraries keep the full path: the errors package reads its own __FILE__.
  target_compile_options(${target} PRIVATE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  if(ZYX_USE_PCH)
    # Some test targets get these from their dependencies' pkg-config flags
    # (hiredis: _FILE_OFFSET_BITS=64; libsecret, re2: -pthread, which defines
    # _REENTRANT), and glibc's headers test both, so a header built without
    # them is refused there. On 64-bit glibc neither changes anything (off_t
    # is 64 bits; _REENTRANT is implied by _GNU_SOURCE), so every test source
    # takes both.
    target_compile_definitions(${target} PRIVATE _FILE_OFFSET_BITS=64)
    target_compile_options(${target} PRIVATE -pthread)
    # ccache caches a unit that uses a precompiled header only with this
    # sloppiness (it cannot see the defines or time macros behind the header).
    if(CCACHE_PROGRAM)
      set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
        "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CCACHE_PROGRAM}")
    endif()
  endif()
endfunction()

if(ZYX_USE_PCH)
  set(stub ${CMAKE_BINARY_DIR}/pch/test_pch.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "// The translation unit that builds the test programs' precompiled header.\n")
  add_library(zyx_test_pch OBJECT ${stub})
  target_include_directories(zyx_test_pch PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(zyx_test_pch PRIVATE GTest::gtest)
  zyx_test_flags(zyx_test_pch)
  target_precompile_headers(zyx_test_pch PRIVATE ${ZYX_TEST_PCH_HEADERS})
endif()

# A test target takes the shared precompiled header.
function(zyx_use_test_pch target)
  if(ZYX_USE_PCH)
    target_precompile_headers(${target} REUSE_FROM zyx_test_pch)
  endif()
endfunction()
