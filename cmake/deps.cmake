# Imported targets for the Debian packages the project uses. Packages link
# these by name in their zyx_package(LIBS ...) lists.
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)

# grpc++ (PkgConfig::GRPCPP) from two questions to pkg-config, asked once
# per build directory. pkg_check_modules asks it about a dozen, and with the
# hundred Abseil files grpc++ requires each answer takes a second: 20 s of
# every configure of a new build directory.
function(zyx_pkg_config_grpcpp)
  if(NOT DEFINED ZYX_GRPCPP_LINK)
    foreach(question cflags libs)
      execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --${question} grpc++ OUTPUT_VARIABLE answer
                      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "pkg-config cannot find grpc++ (libgrpc++-dev)")
      endif()
      separate_arguments(answer UNIX_COMMAND "${answer}")
      set(${question} ${answer})
    endforeach()
    set(ZYX_GRPCPP_CFLAGS "${cflags}" CACHE INTERNAL "")
    set(ZYX_GRPCPP_LINK "${libs}" CACHE INTERNAL "")
  endif()
  add_library(PkgConfig::GRPCPP INTERFACE IMPORTED GLOBAL)
  set_target_properties(PkgConfig::GRPCPP PROPERTIES INTERFACE_COMPILE_OPTIONS "${ZYX_GRPCPP_CFLAGS}"
                                                     INTERFACE_LINK_LIBRARIES "${ZYX_GRPCPP_LINK}")
endfunction()

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(YAMLCPP REQUIRED IMPORTED_TARGET yaml-cpp)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# sdbus-c++ serves the tests' own KWallet service (libs/keyring/testutil).
pkg_check_modules(SDBUSCPP REQUIRED IMPORTED_TARGET sdbus-c++)
zyx_pkg_config_grpcpp()
pkg_check_modules(DUKTAPE REQUIRED IMPORTED_TARGET duktape)
# libprotobuf serves only as a test oracle for our own protobuf-form codec.
pkg_check_modules(PROTOBUF REQUIRED IMPORTED_TARGET protobuf)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)

find_library(LEVELDB_LIB leveldb REQUIRED)
add_library(zyx_leveldb INTERFACE)
target_link_libraries(zyx_leveldb INTERFACE ${LEVELDB_LIB})

# Boost.Stacktrace with symbol names through libbacktrace when available.
find_library(BOOST_STACKTRACE_BT boost_stacktrace_backtrace)
add_library(zyx_stacktrace INTERFACE)
if(BOOST_STACKTRACE_BT)
  target_compile_definitions(zyx_stacktrace INTERFACE BOOST_STACKTRACE_LINK BOOST_STACKTRACE_USE_BACKTRACE)
  target_link_libraries(zyx_stacktrace INTERFACE ${BOOST_STACKTRACE_BT} ${CMAKE_DL_LIBS})
else()
  target_compile_definitions(zyx_stacktrace INTERFACE BOOST_STACKTRACE_GNU_SOURCE_NOT_REQUIRED)
  target_link_libraries(zyx_stacktrace INTERFACE ${CMAKE_DL_LIBS})
endif()

# Zip archives: the REST server reads its embedded API viewer through libzip,
# opened on first use (framework/chain-app/client/lcd/zipfs.cpp).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# Swagger UI's static files, unpacked by scripts/install-deps (keep the
# version in step with SWAGGER_UI_VERSION there).
set(ZYX_SWAGGER_UI_DIR /usr/local/share/zyx/swagger-ui-dist-5.36.0 CACHE PATH "Swagger UI's static files")
# ethers and its locked dependencies for the gateway's end-to-end test
# (scripts/install-deps; keep the version in step with ETHERS_VERSION there).
set(ZYX_ETHERS_DIR /usr/local/share/zyx/ethers-6.17.0 CACHE PATH "ethers with its node_modules")
find_program(ZYX_NODE node)
find_program(ZYX_ZIP zip REQUIRED)

# zlib: the built-in tracer scripts are stored gzip-compressed.
find_package(ZLIB REQUIRED)
# big-integer's minified file, unpacked by scripts/install-deps (keep the
# version in step with BIG_INTEGER_VERSION there).
set(ZYX_BIG_INTEGER_JS /usr/local/share/zyx/big-integer-1.6.52/BigInteger.min.js CACHE FILEPATH "big-integer's minified script")
