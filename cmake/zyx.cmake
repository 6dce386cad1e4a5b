# zyx_package([TEST_SUPPORT] [DEPS pkg/path ...] [LIBS target ...] [TEST_LIBS target ...])
#
# Declares the package in the current directory: every *.cpp except *_test.cpp,
# *_fuzz.cpp and main.cpp goes into a static library named after the directory path
# (libs/crypto/ed25519 -> libs_crypto_ed25519); every *_test.cpp goes into one
# GoogleTest program registered with CTest and labelled with the package path.
# DEPS name other packages by path; LIBS name imported targets (cmake/deps.cmake);
# TEST_LIBS what the package's tests link besides. TEST_SUPPORT marks a
# package that only tests link (fixtures, fakes, test nodes): under ASan and
# UBSan it compiles as the test sources do (cmake/test_flags.cmake).
# Unity builds: the sources of one target compile as a few merged units, so
# the shared headers are parsed once per batch rather than once per file.
# Files of one package therefore share one scope: no two may define the same
# file-level name (anonymous namespace or static), leak a `using namespace`
# or leave a macro defined. A file that cannot live with its neighbours sets
# SKIP_UNITY_BUILD_INCLUSION in its package's CMakeLists.txt, with the reason.
include(${CMAKE_CURRENT_LIST_DIR}/test_flags.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/pch.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/header_check.cmake)

option(ZYX_UNITY "compile each target's sources as merged units" ON)
set(ZYX_UNITY_BATCH 8 CACHE STRING "sources per merged unit (0: the whole target)")

function(zyx_unity target)
  if(ZYX_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${ZYX_UNITY_BATCH})
    # In a merged unit every source is an included file, so g++ warns about
    # a class of one file holding a type from that file's anonymous
    # namespace as it would in a header; in a source file that is sound.
    # (clang has no such warning.)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# zyx_unity_units(target UNIT a.cpp b.cpp UNIT c.cpp ...): the merged units
# of a target chosen by hand, for a target whose sources taken in name order
# make a unit over the budget (CONVENTIONS.md, "Build cost budget"). Each
# UNIT names the files (in the target's directory) of one merged unit; pick
# them by what each file costs alone, so the heavy ones are spread out. The
# sources not named are merged in name order, ZYX_UNITY_BATCH at a time, so
# a new file needs no entry here.
function(zyx_unity_units target)
  if(NOT ZYX_UNITY)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(unit -1)
  set(named "")
  foreach(arg ${ARGN})
    if(arg STREQUAL "UNIT")
      math(EXPR unit "${unit} + 1")
      continue()
    endif()
    set(path ${dir}/${arg})
    if(unit LESS 0 OR NOT path IN_LIST srcs)
      message(FATAL_ERROR "zyx_unity_units(${target}): ${arg} is not a source of the target after a UNIT")
    endif()
    set_source_files_properties(${path} PROPERTIES UNITY_GROUP "${target}_${unit}")
    list(APPEND named ${path})
  endforeach()
  set(count 0)
  foreach(s ${srcs})
    get_source_file_property(skip ${s} SKIP_UNITY_BUILD_INCLUSION)
    if(s IN_LIST named OR skip)
      continue()
    endif()
    if(ZYX_UNITY_BATCH GREATER 0)
      math(EXPR batch "${count} / ${ZYX_UNITY_BATCH}")
    else()
      set(batch 0)
    endif()
    set_source_files_properties(${s} PROPERTIES UNITY_GROUP "${target}_rest${batch}")
    math(EXPR count "${count} + 1")
  endforeach()
  # Sources without a group (those that skip merging) compile alone.
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()

function(zyx_target_name out path)
  string(REPLACE "/" "_" name "${path}")
  string(REPLACE "-" "_" name "${name}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# `out`: the target names of package paths.
function(zyx_dep_targets out)
  set(targets "")
  foreach(d ${ARGN})
    zyx_target_name(t ${d})
    list(APPEND targets ${t})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The source tree of the test programs (libs/testsupport/source_dir.h), in
# one generated object rather than a define on every test unit's command
# line, where the clone's path would keep ccache from serving those units to
# another clone (GoogleTest's __FILE__ strings still name it).
if(NOT TARGET zyx_test_source_dir)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/test_source_dir.cpp CONTENT
       "#include \"libs/testsupport/source_dir.h\"\n\nconst char* zyx::testsupport::SourceDir() { return \"${PROJECT_SOURCE_DIR}\"; }\n")
  add_library(zyx_test_source_dir STATIC ${CMAKE_BINARY_DIR}/test_source_dir.cpp)
  target_include_directories(zyx_test_source_dir PUBLIC ${PROJECT_SOURCE_DIR})
endif()

# The test programs that run longest, with their run time in seconds under
# ASan/UBSan on this tree (the plain run is shorter, in about the same
# order). ctest -j starts the programs of higher COST first: on two cores a
# long program started last would run alone at the end. Programs not listed
# cost 0 and start after these. Once a build directory has run its tests,
# ctest's own record of their times (Testing/Temporary/CTestCostData.txt)
# takes over; this list serves a fresh build directory, as in CI. Keep it to
# the longest programs and update a figure when a program's time moves a lot.
# The fast-sync v0 test is listed by its plain time: its crash rounds run
# for two fixed spans there (about 125 s) and are skipped under the
# sanitizers.
set(ZYX_TEST_COSTS
    core/consensus/vestragraph/consensus/graph/simulator=160
    core/consensus/vestragraph/blockchain/v0=140
    core/consensus/vestragraph/consensus=102
    core/consensus/vestragraph/consensus/graph=65
    libs/evm=50
    chain/cmd/zyxcli=43
    core/abci/client=42
    framework/chain-app/crypto/keys=40
    framework/chain-app/client/lcd=32
    core/consensus/vestragraph/cmd/zyx=30)

function(zyx_package)
  cmake_parse_arguments(P "TEST_SUPPORT" "" "DEPS;LIBS;TEST_LIBS" ${ARGN})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  zyx_target_name(target ${rel})

  file(GLOB all_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Fuzz entry points (*_fuzz.cpp) belong to `make fuzz` alone (fuzz/), never
  # to the package's library or tests.
  list(FILTER all_srcs EXCLUDE REGEX "_fuzz\\.cpp$")
  set(srcs "")
  set(tests "")
  foreach(f ${all_srcs})
    get_filename_component(base ${f} NAME)
    if(base MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(NOT base STREQUAL "main.cpp")
      list(APPEND srcs ${f})
    endif()
  endforeach()

  zyx_dep_targets(dep_targets ${P_DEPS})

  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${dep_targets} ${P_LIBS} Threads::Threads)
    zyx_unity(${target})
    if(P_TEST_SUPPORT)
      zyx_plain_test_code(${target})
      zyx_use_pch(${target} support)
    else()
      zyx_use_pch(${target} lib)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${dep_targets} ${P_LIBS} Threads::Threads)
  endif()
  zyx_header_check(${target} ${rel})

  if(tests)
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} ${P_TEST_LIBS} zyx_test_source_dir GTest::gtest GTest::gmock
                                                  GTest::gtest_main)
    zyx_test_flags(${target}_test)
    zyx_use_pch(${target}_test test)
    zyx_unity(${target}_test)
    add_test(NAME ${rel} COMMAND ${target}_test)
    set_tests_properties(${rel} PROPERTIES LABELS "${rel}" TIMEOUT 600)
    foreach(entry ${ZYX_TEST_COSTS})
      if(entry MATCHES "^(.*)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL rel)
        set_tests_properties(${rel} PROPERTIES COST ${CMAKE_MATCH_2})
      endif()
    endforeach()
  endif()
endfunction()

# zyx_program(NAME name [DEPS ...] [LIBS ...]): an executable from main.cpp
# in the current directory.
function(zyx_program)
  cmake_parse_arguments(P "" "NAME" "DEPS;LIBS" ${ARGN})
  zyx_dep_targets(dep_targets ${P_DEPS})
  add_executable(${P_NAME} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(${P_NAME} PRIVATE ${dep_targets} ${P_LIBS})
  zyx_use_pch(${P_NAME} lib)
  set_target_properties(${P_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# zyx_bench(NAME bench_name DEPS pkg/path ...): a Google Benchmark program from
# bench/<name>.cpp, outside the default build; the `benchmarks` target
# builds them all.
if(NOT TARGET benchmarks)
  add_custom_target(benchmarks)
endif()
function(zyx_bench)
  cmake_parse_arguments(P "" "NAME" "DEPS" ${ARGN})
  zyx_dep_targets(dep_targets ${P_DEPS})
  add_executable(${P_NAME} EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/${P_NAME}.cpp)
  target_link_libraries(${P_NAME} PRIVATE ${dep_targets} benchmark::benchmark benchmark::benchmark_main)
  zyx_use_pch(${P_NAME} lib)
  set_target_properties(${P_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(benchmarks ${P_NAME})
endfunction()
