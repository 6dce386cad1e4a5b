// zyx: the engine's own program (init, testnet, node, version).
#include <cstdio>
#include <exception>

#include "core/consensus/vestragraph/cmd/zyx/commands/commands.h"
#include "core/consensus/vestragraph/node/startup.h"
#include "libs/cli/setup.h"
#include "libs/errors/errors.h"

int main(int argc, char** argv) {
  namespace c = zyx::vestragraph::cmd::zyx;
  try {
    zyx::vestragraph::node::Startup();
    auto exec = zyx::cli::PrepareBaseCmd(c::commands::RootCmd(), "VL", c::commands::DefaultNodeHome());
    exec.command->SetArgs(zyx::cli::Args(argv + (argc > 0 ? 1 : 0), argv + argc));
    int code = 0;
    exec.exit = [&code](int ec) { code = ec; };
    static_cast<void>(exec.Execute());  // it reports the error and hands its exit code to `exit` above
    return code;
  } catch (const zyx::errors::Panic& p) {
    std::fprintf(stderr, "ERROR: %s\n", p.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERROR: %s\n", e.what());
    return 1;
  }
}
