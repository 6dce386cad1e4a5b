/*
 * Fixes the version texts when this file is compiled. Each ZYX_CHAIN_ value may be defined by the
 * build and otherwise falls back to zeros or an empty text, so a plain compile still works.
 */
#include "chain/version/version.h"

#ifndef ZYX_CHAIN_VERSION
#define ZYX_CHAIN_VERSION "0000000"
#endif
#ifndef ZYX_CHAIN_BUILD_TIME
#define ZYX_CHAIN_BUILD_TIME ""
#endif
#ifndef ZYX_CHAIN_GIT_BRANCH
#define ZYX_CHAIN_GIT_BRANCH ""
#endif
#ifndef ZYX_CHAIN_COMMIT_SHA1
#define ZYX_CHAIN_COMMIT_SHA1 "0000000000000000000000000000000000000000"
#endif
#ifndef ZYX_CHAIN_GIT_COMMIT
#define ZYX_CHAIN_GIT_COMMIT "0000000"
#endif

// Two steps are needed: # does not expand its operand, so a single macro would give the text
// "__GNUC__" instead of its number.
#define ZYX_CHAIN_STR2(x) #x
#define ZYX_CHAIN_STR(x) ZYX_CHAIN_STR2(x)
#if defined(__clang__)
// Clang is tested first because it defines __GNUC__ too and would otherwise be reported as g++.
#define ZYX_CHAIN_TOOLCHAIN \
  "clang++-" ZYX_CHAIN_STR(__clang_major__) "." ZYX_CHAIN_STR(__clang_minor__) "." ZYX_CHAIN_STR(__clang_patchlevel__)
#elif defined(__GNUC__)
#define ZYX_CHAIN_TOOLCHAIN \
  "g++-" ZYX_CHAIN_STR(__GNUC__) "." ZYX_CHAIN_STR(__GNUC_MINOR__) "." ZYX_CHAIN_STR(__GNUC_PATCHLEVEL__)
#else
#define ZYX_CHAIN_TOOLCHAIN "c++-unknown"
#endif

namespace zyx::chain::version {

const std::string_view VERSION = ZYX_CHAIN_VERSION;
const std::string_view BUILD_TIME = ZYX_CHAIN_BUILD_TIME;
const std::string_view GIT_BRANCH = ZYX_CHAIN_GIT_BRANCH;
const std::string_view COMMIT_SHA1 = ZYX_CHAIN_COMMIT_SHA1;
const std::string_view GitCommit = ZYX_CHAIN_GIT_COMMIT;
const std::string_view TOOLCHAIN_VERSION = ZYX_CHAIN_TOOLCHAIN;

}  // namespace zyx::chain::version

#undef ZYX_CHAIN_TOOLCHAIN
#undef ZYX_CHAIN_STR
#undef ZYX_CHAIN_STR2
