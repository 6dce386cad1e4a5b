# Link options of the shipped program. Start-up of `zyxcli` is mostly the
# dynamic loader mapping and relocating shared libraries, so the program
# links only what it uses (--as-needed) and the Debian libraries it links
# are few: the gRPC stack (gRPC with Abseil, upb and c-ares: 40-odd
# libraries, about as much start-up as all the rest) is not linked at all
# but opened from the module libzyxcli_grpc.so beside the program by the
# first command that dials (core/abci/grpc/channel.h); libcrypto, libcurl,
# libssl, libzip and libsecret (with GLib, whose D-Bus client the keyring's
# stores use) are opened on first use too (libs/dynlib; libcrypto through
# libs/crypto/libcrypto). What remains is shared, as Debian ships it:
# libsodium, libsecp256k1, RE2, yaml-cpp, toml++, LevelDB with Snappy and
# Boost.Stacktrace. ZYX_SHARED_DEBIAN_LIBS=OFF links the static archives
# of those that ship one instead, for timing both forms side by side.
#
# A target opts in to the static form with the property ZYX_STATIC_DEPS;
# the imported targets choose their form per consuming program through a
# generator expression.

set(ZYX_STATIC_LIB_DIR /usr/lib/x86_64-linux-gnu)

# `out`: the static form of a list of library names: the archive where it
# exists, else the name as a shared library (-l).
function(zyx_static_form out)
  set(libs "")
  foreach(name ${ARGN})
    if(name MATCHES "^(ssl|crypto|z|dl|rt|atomic|m|pthread)$")
      list(APPEND libs "-l${name}")
    elseif(EXISTS ${ZYX_STATIC_LIB_DIR}/lib${name}.a)
      list(APPEND libs ${ZYX_STATIC_LIB_DIR}/lib${name}.a)
    else()
      list(APPEND libs "-l${name}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES libs)
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# Gives the imported target `target` the static form (the archives after
# the target name, in link order; GROUP: searched repeatedly, for archives
# that need each other) for opted-in programs; every other consumer keeps
# what it had.
function(zyx_static_alternative target)
  cmake_parse_arguments(A "GROUP" "" "" ${ARGN})
  get_target_property(shared ${target} INTERFACE_LINK_LIBRARIES)
  if(NOT shared)
    set(shared "")
  endif()
  set(on "$<BOOL:$<TARGET_PROPERTY:ZYX_STATIC_DEPS>>")
  set(static ${A_UNPARSED_ARGUMENTS})
  if(A_GROUP)
    set(static "-Wl$<COMMA>--start-group" ${static} "-Wl$<COMMA>--end-group")
  endif()
  set(items "")
  foreach(lib ${static})
    list(APPEND items "$<${on}:${lib}>")
  endforeach()
  foreach(lib ${shared})
    list(APPEND items "$<$<NOT:${on}>:${lib}>")
  endforeach()
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${items})
endfunction()

if(NOT ZYX_SANITIZE)
  # toml++ ships no archive, but its compiled part is one source.
  add_library(zyx_tomlpp STATIC ${PROJECT_SOURCE_DIR}/cmake/tomlpp_impl.cpp)
  target_compile_options(zyx_tomlpp PRIVATE $<TARGET_PROPERTY:PkgConfig::TOMLPP,INTERFACE_COMPILE_OPTIONS>)
  target_include_directories(zyx_tomlpp SYSTEM PRIVATE $<TARGET_PROPERTY:PkgConfig::TOMLPP,INTERFACE_INCLUDE_DIRECTORIES>)
  zyx_static_alternative(PkgConfig::TOMLPP zyx_tomlpp)
  foreach(pkg SODIUM SECP256K1 RE2 YAMLCPP)
    zyx_static_form(pkg_static ${${pkg}_STATIC_LIBRARIES})
    zyx_static_alternative(PkgConfig::${pkg} ${pkg_static})
  endforeach()
  if(EXISTS ${ZYX_STATIC_LIB_DIR}/libleveldb.a AND EXISTS ${ZYX_STATIC_LIB_DIR}/libsnappy.a)
    zyx_static_alternative(zyx_leveldb ${ZYX_STATIC_LIB_DIR}/libleveldb.a ${ZYX_STATIC_LIB_DIR}/libsnappy.a)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libbacktrace.a
                  OUTPUT_VARIABLE zyx_libbacktrace OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(BOOST_STACKTRACE_BT AND EXISTS ${ZYX_STATIC_LIB_DIR}/libboost_stacktrace_backtrace.a
     AND EXISTS "${zyx_libbacktrace}")
    zyx_static_alternative(zyx_stacktrace ${ZYX_STATIC_LIB_DIR}/libboost_stacktrace_backtrace.a
                           ${zyx_libbacktrace} ${CMAKE_DL_LIBS})
  endif()
endif()

# Packed relative relocations (DT_RELR): the program's 27k relative
# relocations (vtables, type information, tables of pointers) take 8 bytes
# in runs of a bitmap word instead of 24 bytes each, so the loader reads
# 5 KB instead of 640 KB and applies them in a tight loop. The C library
# reads them since 2.36; the check links and runs a program so, with the
# reference to the version that asks for it (glibc_dt_relr.c).
if(ZYX_HAVE_LLD)
  set(ZYX_DT_RELR_LINK_OPTIONS "LINKER:--pack-dyn-relocs=relr")
  set(zyx_relr_check_options -fuse-ld=lld -Wl,--pack-dyn-relocs=relr)
else()
  set(ZYX_DT_RELR_LINK_OPTIONS "LINKER:-z,pack-relative-relocs")
  set(zyx_relr_check_options -Wl,-z,pack-relative-relocs)
endif()
include(CheckCSourceRuns)
file(READ ${PROJECT_SOURCE_DIR}/cmake/glibc_dt_relr.c zyx_relr_source)
set(CMAKE_REQUIRED_LINK_OPTIONS ${zyx_relr_check_options})
check_c_source_runs("${zyx_relr_source}
static const char* const names[] = {\"a\", \"b\"};
int main(void) { return names[1][0] == 'b' ? 0 : 1; }" ZYX_HAVE_DT_RELR)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

# The Debian libraries' form in the shipped program: shared (the default,
# as the tests link them) or their static archives. `zyxcli version`,
# Release, CPU time (bench_startup, alternating rounds, medians, 15 cores
# shared): shared 8.56 ms (7.7-8.6) at load 35-42 and 9.01 ms (8.4-9.7) at
# load 52-63; static 6.97 and 6.36 ms in the same rounds; /bin/true 1.2-1.5
# ms. Shared loads 8 more libraries (LevelDB, Snappy, yaml-cpp, toml++,
# libsecp256k1, RE2, libsodium, Boost.Stacktrace): the loader's
# instructions 1.33 M -> 1.92 M and 2,584 symbol relocations instead of
# 1,850; the rest of the difference is the kernel mapping them and their
# page faults (367 -> 444). Before the gRPC stack moved into its module,
# shared cost 18.85 ms (59 libraries) and 9.56 ms with only the gRPC stack
# static. libsecp256k1 is no longer linked but opened by its first call
# (libs/crypto/libsecp256k1): 0.1 ms less CPU in paired runs at load 61-76.
option(ZYX_SHARED_DEBIAN_LIBS "the shipped programs link the Debian libraries shared" ON)

# The programs that ship: static where possible, shared libraries only when
# needed.
function(zyx_lean_link target)
  if(NOT ZYX_SHARED_DEBIAN_LIBS)
    set_property(TARGET ${target} PROPERTY ZYX_STATIC_DEPS ON)
  endif()
  if(NOT ZYX_SANITIZE)
    # The C++ library and the C library first in the program's search
    # list: the loader looks each symbol of a relocation up library by
    # library in that order, and almost all of the start-up's symbol
    # relocations (the C++ library's own, everyone's C calls) end in these
    # two.
    target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed" "-lstdc++" "-l:libc.so.6"
                        "LINKER:--pop-state")
  endif()
  # keep-text-section-prefix: the compiler's start-up code (main and the
  # static initialisers, .text.startup) and its cold paths (.text.unlikely)
  # each in one place rather than spread over the 26 MB of code, so start-up
  # faults in fewer code pages.
  target_link_options(${target} PRIVATE "LINKER:--as-needed" "LINKER:-O1" "LINKER:-z,keep-text-section-prefix")
  if(ZYX_HAVE_DT_RELR)
    target_link_options(${target} PRIVATE ${ZYX_DT_RELR_LINK_OPTIONS})
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/glibc_dt_relr.c)
    # A C source: the precompiled standard headers are C++ ones, and a C
    # unit asked to reuse them stops CMake's generate step.
    set_source_files_properties(${PROJECT_SOURCE_DIR}/cmake/glibc_dt_relr.c TARGET_DIRECTORY ${target}
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

if(TARGET zyxcli)
  zyx_lean_link(zyxcli)
  # The functions `zyxcli version` runs, placed together at the front of the
  # code in the order cmake/zyxcli_startup_symbols.txt lists them
  # (scripts/startup-symbols makes it): the kernel maps code in 64 KB blocks,
  # and those functions spread over 101 blocks of the 21 MB; together, the
  # ones the linker can move (those in sections of their own: inline and
  # template functions) take 53. Names the build does not have are skipped.
  # zyxcli version, Release: 384 -> 357 page faults.
  if(ZYX_HAVE_LLD AND NOT ZYX_SANITIZE)
    set(zyx_startup_symbols ${PROJECT_SOURCE_DIR}/cmake/zyxcli_startup_symbols.txt)
    target_link_options(zyxcli PRIVATE "LINKER:--symbol-ordering-file=${zyx_startup_symbols}"
                        "LINKER:--no-warn-symbol-ordering")
    set_property(TARGET zyxcli APPEND PROPERTY LINK_DEPENDS ${zyx_startup_symbols})
  endif()
endif()
