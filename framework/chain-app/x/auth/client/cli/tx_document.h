// What `broadcast` and `encode` share: a transaction document read from a
// file (or the command's input for "-") and turned into its wire form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "libs/cli/command.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::auth::client::cli {

// The StdTx of the document as the codec's length-prefixed binary form.
// Errors: the reader's (unreadable file, not a StdTx document), then the
// codec's.
errors::Result<std::vector<uint8_t>> ReadTxDocumentBytes(
    ::zyx::cli::Command& cmd, const ::zyx::sdk::client::context::CodecPtr& cdc, const std::string& filename);

}  // namespace zyx::sdk::auth::client::cli
