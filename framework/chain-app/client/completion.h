// `completion`: writes the bash (or, with --zsh, the zsh) completion script
// of the whole command tree to standard output.
#pragma once

#include "libs/cli/command.h"

namespace zyx::sdk::client {

inline constexpr char kFlagZsh[] = "zsh";

// The command for `root`'s tree; `hidden` keeps it out of help listings.
// The `zsh` flag is read through the configuration registry.
cli::CommandPtr NewCompletionCmd(const cli::CommandPtr& root, bool hidden);

}  // namespace zyx::sdk::client
