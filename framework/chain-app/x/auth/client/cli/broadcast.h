// `tx broadcast [file_path]`: sends a signed transaction document (made with
// --generate-only and signed with `sign`) to the node in the broadcast mode
// of the settings and prints the node's response. "-" reads the document
// from standard input.
//
//   tx->AddCommand(cli::GetBroadcastCommand(cdc));
#pragma once

#include "framework/chain-app/client/context/context.h"
#include "libs/cli/command.h"

namespace zyx::sdk::auth::client::cli {

using CodecPtr = ::zyx::sdk::client::context::CodecPtr;

// The command with the transaction flag set. The response is printed also
// when the broadcast fails (then it is empty); the broadcast's error is the
// command's error after that.
::zyx::cli::CommandPtr GetBroadcastCommand(const CodecPtr& cdc);

}  // namespace zyx::sdk::auth::client::cli
