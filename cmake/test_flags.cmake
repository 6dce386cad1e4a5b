# The flags of the test programs' own sources (CONVENTIONS.md, "Build cost
# budget"). In the sanitizer build (ZYX_PLAIN_TEST_SOURCES, CMakeLists.txt)
# they are the plain build's, so that ccache serves the plain build's test
# objects to it: nothing here may name the build directory. Their
# precompiled header (cmake/pch.cmake) is no exception: ccache names it
# relative to the build directory, the same in both, and serves its bytes
# from the cache too, so the units that use it hash the same.
#
# zyx_plain_test_code(target): in that build, the target's sources compile
# without the sanitizers' instrumentation. The test programs' own sources
# take it, and so do the test-support packages (zyx_package's TEST_SUPPORT:
# fixtures, fakes and test nodes that only tests link), which keep the
# library level of optimisation and so the plain build's commands too.
function(zyx_plain_test_code target)
  if(ZYX_PLAIN_TEST_SOURCES)
    get_target_property(opts ${target} COMPILE_OPTIONS)
    if(opts)
      list(REMOVE_ITEM opts ${ZYX_SANITIZE_COMPILE_OPTIONS})
      set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS ${opts})
    endif()
  endif()
endfunction()

function(zyx_test_flags target)
  zyx_plain_test_code(${target})
  if(ZYX_TEST_SRC_OPT AND NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${target} PRIVATE ${ZYX_TEST_SRC_OPT})
  endif()
  # The merged units include each test source by its absolute path, so
  # GoogleTest's __FILE__ strings would name the clone and no other clone
  # could reuse the object from ccache (which leaves a prefix map's old path
  # out of its hash). Failure messages then name files from the source root.
  # Libraries keep the full path: the errors package reads its own __FILE__.
  target_compile_options(${target} PRIVATE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
endfunction()
