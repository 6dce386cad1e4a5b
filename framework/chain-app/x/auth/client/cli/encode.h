// `tx encode [file]`: the wire form of a transaction document (the
// length-prefixed binary StdTx) as standard, padded base64, printed as a
// JSON string (output "json") or a YAML scalar (output "text"). "-" reads
// the document from standard input.
//
//   tx->AddCommand(cli::GetEncodeCommand(cdc));
#pragma once

#include <string>

#include "framework/chain-app/client/context/context.h"
#include "libs/cli/command.h"
#include "libs/record/record.h"

namespace zyx::sdk::auth::client::cli {

using CodecPtr = ::zyx::sdk::client::context::CodecPtr;

// The printed result of `encode`: a text whose text form is itself (a JSON
// string, a YAML scalar).
struct TxEncodeRespStr {
  std::string text;

  ZYX_NEWTYPE(TxEncodeRespStr, "cli.txEncodeRespStr", &TxEncodeRespStr::text)
};

::zyx::cli::CommandPtr GetEncodeCommand(const CodecPtr& cdc);

}  // namespace zyx::sdk::auth::client::cli
