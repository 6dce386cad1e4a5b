// A separator for command listings: a command with an empty name, no help
// and an action that does nothing, shown as a blank line among the
// "Available Commands" of its parent.
//
//   root->AddCommands(statusCmd, client::LineBreak(), queryCmd, txCmd);
#pragma once

#include "libs/cli/command.h"

namespace zyx::sdk::client {

// A new separator each call: a command has one parent, so every list that
// wants a break gets its own.
cli::CommandPtr LineBreak();

}  // namespace zyx::sdk::client
