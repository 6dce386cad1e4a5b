/*
 * Builds a command with only its action set, which reports success.
 */
#include "framework/chain-app/client/line_break.h"

namespace zyx::sdk::client {

cli::CommandPtr LineBreak() {
  return cli::NewCommand({.run = [](cli::Command&, const cli::Args&) { return errors::Error(); }});
}

}  // namespace zyx::sdk::client
