# The header check: every header of a package compiled alone, as the only
# include of a tiny generated source, with the package's include paths and
# dependencies. Outside the default build; the `headers` target (make
# check-headers, run by CI) builds them all. No optimisation and no debug
# information: the check is whether the header parses on its own.
#
# With precompiled headers on (ZYX_PCH), a header whose own includes reach
# every file of a few common standard headers anyway is compiled after a
# precompiled copy of them (scripts/compile-header-check decides, unit by
# unit, from the preprocessor's list of the files the header reaches). Such
# a header sees no declaration it would not see alone; it is spared about
# half a second of parsing the standard library, a third of the median
# header's check. A header that reaches fewer of them compiles alone, as
# without the option, so a header that leaves out a standard include it
# needs still fails.
if(NOT TARGET headers)
  add_custom_target(headers)
endif()

# The standard headers nearly every header reaches (about nine in ten of
# them reach every file of these); more would spare more parsing but fewer
# headers.
set(ZYX_HEADER_CHECK_PCH_HEADERS <cstdint> <type_traits> <string_view> <string> <vector> <tuple> <memory> <optional>)

set(ZYX_HEADER_CHECK_LAUNCHER "")
if(ZYX_PCH)
  # The donor of the precompiled copy, compiled with the check's options.
  zyx_pch_donor(zyx_pch_header_check ${ZYX_HEADER_CHECK_PCH_HEADERS})
  target_compile_options(zyx_pch_header_check PRIVATE -O0 -g0)

  # The files those headers reach, one per line, for the comparison.
  set(list_src ${CMAKE_BINARY_DIR}/pch/header_check_std.cpp)
  set(content "")
  foreach(h ${ZYX_HEADER_CHECK_PCH_HEADERS})
    string(APPEND content "#include ${h}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${list_src} CONTENT "${content}")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -std=c++${CMAKE_CXX_STANDARD} -pthread -D_FILE_OFFSET_BITS=64 -M ${list_src}
                  OUTPUT_VARIABLE deps RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "header check: cannot list the files of ${ZYX_HEADER_CHECK_PCH_HEADERS}")
  endif()
  string(REPLACE "\\\n" " " deps "${deps}")
  separate_arguments(deps UNIX_COMMAND "${deps}")
  list(FILTER deps INCLUDE REGEX "^/")
  list(REMOVE_ITEM deps ${list_src})
  string(JOIN "\n" closure ${deps})
  set(closure_file ${CMAKE_BINARY_DIR}/pch/header_check.closure)
  file(CONFIGURE OUTPUT ${closure_file} CONTENT "${closure}\n")

  set(ZYX_HEADER_CHECK_LAUNCHER bash ${PROJECT_SOURCE_DIR}/scripts/compile-header-check
      ${CMAKE_BINARY_DIR}/CMakeFiles/zyx_pch_header_check.dir/cmake_pch.hxx ${closure_file})
  if(CCACHE_PROGRAM)
    list(APPEND ZYX_HEADER_CHECK_LAUNCHER ${CCACHE_PROGRAM})
  endif()
endif()

# The tree's own include path, as a regular expression.
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" zyx_src_re "${PROJECT_SOURCE_DIR}")
set(ZYX_HEADER_CHECK_OWN_DIR "^${zyx_src_re}$")

function(zyx_header_check target rel)
  file(GLOB hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  # Test helpers are part of their test programs, not of the package.
  list(FILTER hdrs EXCLUDE REGEX "_test\\.h$")
  if(NOT hdrs)
    return()
  endif()
  set(gen "")
  foreach(h ${hdrs})
    get_filename_component(name ${h} NAME_WE)
    set(src ${CMAKE_CURRENT_BINARY_DIR}/header_check/${name}.cpp)
    file(CONFIGURE OUTPUT ${src} CONTENT "#include \"${rel}/${name}.h\"\n")
    list(APPEND gen ${src})
  endforeach()
  add_library(${target}_headers OBJECT EXCLUDE_FROM_ALL ${gen})
  # What a user of the package compiles with (its include paths, its
  # dependencies' too, their definitions and options), without linking it:
  # a link would make the check wait for the libraries its dependencies'
  # generated sources need (the embedding tools and their libraries), and
  # a check only parses headers. The tree's own path is an ordinary one, the
  # others (third-party libraries, Duktape's copy in the build directory)
  # system ones. A property's evaluation expands the closure only once, so
  # the tree's path is named directly rather than filtered out of it.
  target_include_directories(${target}_headers PRIVATE ${PROJECT_SOURCE_DIR})
  target_include_directories(
    ${target}_headers SYSTEM PRIVATE
    "$<FILTER:$<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>,EXCLUDE,${ZYX_HEADER_CHECK_OWN_DIR}>")
  target_compile_definitions(${target}_headers PRIVATE "$<TARGET_PROPERTY:${target},INTERFACE_COMPILE_DEFINITIONS>")
  target_compile_options(${target}_headers PRIVATE -O0 -g0 "$<TARGET_PROPERTY:${target},INTERFACE_COMPILE_OPTIONS>")
  set_target_properties(${target}_headers PROPERTIES UNITY_BUILD OFF)
  if(ZYX_HEADER_CHECK_LAUNCHER)
    set_target_properties(${target}_headers PROPERTIES CXX_COMPILER_LAUNCHER "${ZYX_HEADER_CHECK_LAUNCHER}")
    add_dependencies(${target}_headers zyx_pch_header_check)
  endif()
  add_dependencies(headers ${target}_headers)
endfunction()
