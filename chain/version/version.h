// The release values of the chain's client, fixed when the program is
// built: the release description (git describe: a tag, the commits since
// it and the abbreviated commit, or the abbreviated commit alone), the
// build's date and time (UTC), the source branch, the full and the
// abbreviated commit hash and the toolchain. A tree without git gives
// zeros of each length ("0000000", 40 zeros).
#pragma once

#include <string_view>

namespace zyx::chain::version {

extern const std::string_view VERSION;
extern const std::string_view BUILD_TIME;
extern const std::string_view GIT_BRANCH;
// 40 hexadecimal digits.
extern const std::string_view COMMIT_SHA1;
// 7 hexadecimal digits, the start of COMMIT_SHA1.
extern const std::string_view GitCommit;
// "g++-" and the compiler's version ("g++-12.2.0"); "clang++-" for clang.
extern const std::string_view TOOLCHAIN_VERSION;

}  // namespace zyx::chain::version
