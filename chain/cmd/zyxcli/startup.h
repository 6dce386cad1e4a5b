// Start-up of the client process: every registration the system needs, in
// its fixed order, before any command runs; then the command itself.
#pragma once

#include "chain/cmd/zyxcli/root.h"
#include "libs/cli/setup.h"

namespace zyx::zyxcli {

// Runs each package's registration step in order, then makes the
// application codec the keybase's and the key commands' codec, then sets
// the chain's address prefixes and seals the address configuration.
// Idempotent. A failure ends the process before the first command.
void Startup();

// The process's one application codec (its registrations made by its
// first use, after Startup).
CodecPtr AppCodec();

// The root command as the program runs it: the whole tree on AppCodec(),
// handed to the command-line root with the environment prefix "VL" and the
// home DefaultCLIHome(). Call Startup() first.
cli::Executor PrepareRoot();

// Runs the command line; returns the process exit code.
int Run(int argc, char** argv);

}  // namespace zyx::zyxcli
