# Imported targets for the Debian packages the project uses. Packages link
# these by name in their zyx_package(LIBS ...) lists.
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(YAMLCPP REQUIRED IMPORTED_TARGET yaml-cpp)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(SDBUSCPP REQUIRED IMPORTED_TARGET sdbus-c++)
pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++)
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

# Zip archives: the REST server reads its embedded API viewer through libzip.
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
