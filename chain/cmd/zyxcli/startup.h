// Start-up of the client process: every registration the system needs, in
// its fixed order, before any command runs; then the command itself.
#pragma once

namespace zyx::zyxcli {

// Runs each package's registration step in order. A failure ends the process
// before the first command.
void Startup();

// Runs the command line; returns the process exit code.
int Run(int argc, char** argv);

}  // namespace zyx::zyxcli
