# zyx_package([DEPS pkg/path ...] [LIBS target ...])
#
# Declares the package in the current directory: every *.cpp except *_test.cpp,
# *_fuzz.cpp and main.cpp goes into a static library named after the directory path
# (libs/crypto/ed25519 -> libs_crypto_ed25519); every *_test.cpp goes into one
# GoogleTest program registered with CTest and labelled with the package path.
# DEPS name other packages by path; LIBS name imported targets (cmake/deps.cmake).
function(zyx_target_name out path)
  string(REPLACE "/" "_" name "${path}")
  string(REPLACE "-" "_" name "${name}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

function(zyx_package)
  cmake_parse_arguments(P "" "" "DEPS;LIBS;TEST_LIBS" ${ARGN})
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

  set(dep_targets "")
  foreach(d ${P_DEPS})
    zyx_target_name(t ${d})
    list(APPEND dep_targets ${t})
  endforeach()

  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${dep_targets} ${P_LIBS} Threads::Threads)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${dep_targets} ${P_LIBS} Threads::Threads)
  endif()

  if(tests)
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} ${P_TEST_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target}_test PRIVATE ZYX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_test(NAME ${rel} COMMAND ${target}_test)
    set_tests_properties(${rel} PROPERTIES LABELS "${rel}" TIMEOUT 600)
  endif()
endfunction()

# zyx_program(NAME name [DEPS ...] [LIBS ...]): an executable from main.cpp
# in the current directory.
function(zyx_program)
  cmake_parse_arguments(P "" "NAME" "DEPS;LIBS" ${ARGN})
  set(dep_targets "")
  foreach(d ${P_DEPS})
    zyx_target_name(t ${d})
    list(APPEND dep_targets ${t})
  endforeach()
  add_executable(${P_NAME} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(${P_NAME} PRIVATE ${dep_targets} ${P_LIBS})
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
  set(dep_targets "")
  foreach(d ${P_DEPS})
    zyx_target_name(t ${d})
    list(APPEND dep_targets ${t})
  endforeach()
  add_executable(${P_NAME} EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/${P_NAME}.cpp)
  target_link_libraries(${P_NAME} PRIVATE ${dep_targets} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${P_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(benchmarks ${P_NAME})
endfunction()
