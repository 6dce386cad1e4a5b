// Runs one module command as the client would: "zyxcli <parent> <args>",
// the command under a `parent` group ("query", "tx"), the flags bound into
// the configuration registry as the client's root binds them, `input` as
// standard input (empty unless given), and what the command prints on
// standard output captured.
//
//   auto run = appnode::RunCommand("tx", crisis::client::cli::GetTxCmd(cdc),
//                                  {"crisis", "invariant-broken", "bank", "x", "--generate-only", ...});
//   run.err; run.out;
//
// Settings the test puts into cli::Config() beforehand stay in effect.
#pragma once

#include <string>
#include <vector>

#include "libs/cli/command.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::testutil::appnode {

struct CommandRun {
  errors::Error err;
  std::string out;  // standard output
};

CommandRun RunCommand(const std::string& parent, ::zyx::cli::CommandPtr cmd, std::vector<std::string> args,
                      const std::string& input = "");

}  // namespace zyx::sdk::testutil::appnode
