// The action of a group command (one that only holds sub-commands) when it
// is called without a known sub-command: help when asked for or when no
// sub-command word was given, else an unknown-command error with the
// command layer's suggestions.
//
//   auto query = cli::NewCommand({.use = "query", .aliases = {"q"}, .run = client::ValidateCmd});
#pragma once

#include "libs/cli/command.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::client {

// "--help"/"-h" among the arguments, or no argument that is a word (not a
// flag, not the value of one: cli::CommandWords): shows the command's help. Otherwise the
// error (with a recorded call stack) "unknown command \"<word>\" for
// \"<called as>\"", followed by "\n\nDid you mean this?\n" and "\t<name>\n"
// per suggestion when there are any.
errors::Error ValidateCmd(cli::Command& cmd, const cli::Args& args);

}  // namespace zyx::sdk::client
